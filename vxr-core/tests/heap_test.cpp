// The start-up settings of malloc: working images come from the heap while full-size photos are
// mappings of their own; and image buffers of that size are mappings of their own with huge
// pages, aligned to them and given back when the last image using them goes.
#include <malloc.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "common/heap.h"

namespace {

// Under AddressSanitizer its own allocator replaces glibc's, which then has no blocks to count.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool GLIBC_ALLOCATES = false;
#else
constexpr bool GLIBC_ALLOCATES = true;
#endif

TEST(MallocForPhotos, WorkingImagesComeFromTheHeapAndFullSizePhotosAreMappedAlone) {
  if (!GLIBC_ALLOCATES) GTEST_SKIP() << "the sanitizer's allocator replaces glibc's";
  ASSERT_TRUE(vxr_core::tune_malloc_for_photos());
  const std::size_t mapped = mallinfo2().hblks;
  auto* working = static_cast<volatile char*>(std::malloc(vxr_core::LARGE_BLOCK_BYTES / 2));
  ASSERT_NE(working, nullptr);
  working[0] = 1;
  EXPECT_EQ(mallinfo2().hblks, mapped);
  auto* photo = static_cast<volatile char*>(std::malloc(vxr_core::LARGE_BLOCK_BYTES));
  ASSERT_NE(photo, nullptr);
  photo[0] = 1;
  EXPECT_EQ(mallinfo2().hblks, mapped + 1);
  std::free(const_cast<char*>(photo));
  EXPECT_EQ(mallinfo2().hblks, mapped);  // given back at once
  std::free(const_cast<char*>(working));
}

// The mapping of /proc/self/smaps that holds `address`: its first line and its VmFlags; empty
// when no mapping holds it.
struct Mapping {
  std::uintptr_t start = 0, end = 0;
  std::string flags;
};

Mapping mapping_of(const void* address) {
  const auto a = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  Mapping current;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t start = 0, end = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> start >> dash >> end && dash == '-' && line.find(':') > line.find(' ')) {
      inside = a >= start && a < end;
      if (inside) current = Mapping{start, end, ""};
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) {
      current.flags = line.substr(8);
      return current;
    }
  }
  return {};
}

bool advised_huge(const Mapping& m) { return (" " + m.flags + " ").find(" hg ") != std::string::npos; }

// Without transparent huge pages in the kernel there is no advice to see.
bool kernel_has_huge_pages() { return std::ifstream("/sys/kernel/mm/transparent_hugepage/enabled").good(); }

TEST(LargeImageBuffers, ImagesOfTheThresholdAreHugePageMappingsOfTheirOwnGivenBackWithTheLastImage) {
  if (!kernel_has_huge_pages()) GTEST_SKIP() << "the kernel has no transparent huge pages";
  vxr_core::use_huge_pages_for_large_images();
  struct Case {
    const char* name;
    int rows, cols, type;
    bool own_mapping;
  };
  // 32 MiB = 4096 × 2731 × 3 bytes + 1024 over; rows just under it stay on the heap.
  const Case cases[] = {
      {"one byte row short of the threshold, colour", 4096, 2730, CV_8UC3, false},
      {"a 12 MP photo, colour", 3024, 4032, CV_8UC3, true},
      {"exactly the threshold, one channel", 4096, 8192, CV_8UC1, true},
      {"float planes of a large photo", 3000, 4000, CV_32FC1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t bytes = static_cast<std::size_t>(c.rows) * c.cols * CV_ELEM_SIZE(c.type);
    ASSERT_EQ(bytes >= vxr_core::LARGE_BLOCK_BYTES, c.own_mapping);
    cv::Mat image(c.rows, c.cols, c.type);
    image.setTo(cv::Scalar::all(7));
    EXPECT_TRUE(image.isContinuous());
    EXPECT_EQ(image.step[0], static_cast<std::size_t>(c.cols) * CV_ELEM_SIZE(c.type));
    const Mapping m = mapping_of(image.data);
    ASSERT_NE(m.start, 0u);
    const auto data = reinterpret_cast<std::uintptr_t>(image.data);
    if (!c.own_mapping) {
      EXPECT_FALSE(data % vxr_core::HUGE_PAGE_BYTES == 0 && advised_huge(m)) << m.flags;
      continue;
    }
    EXPECT_EQ(data % vxr_core::HUGE_PAGE_BYTES, 0u);
    EXPECT_TRUE(advised_huge(m)) << m.flags;
    // The mapping is the image's alone: it starts at its first byte and ends within a huge page
    // past its last.
    EXPECT_EQ(m.start, data);
    EXPECT_GE(m.end, data + bytes);
    EXPECT_LT(m.end, data + bytes + vxr_core::HUGE_PAGE_BYTES);
    // A second header on the same buffer keeps it; the last one gives it back.
    const std::uint8_t* before = image.data;
    const cv::Mat first = image(cv::Rect(0, 0, 8, 8)).clone();
    cv::Mat view = image(cv::Rect(0, 0, 8, 8));
    image.release();
    EXPECT_EQ(cv::norm(view, first, cv::NORM_INF), 0.0);
    EXPECT_EQ(mapping_of(before).start, m.start);
    view.release();
    EXPECT_NE(mapping_of(before).start, m.start);
  }
}

TEST(LargeImageBuffers, ImagesOverTheCallersMemoryAndCopiesKeepTheirContent) {
  vxr_core::use_huge_pages_for_large_images();
  // A header over memory the caller owns takes no buffer of its own, however large.
  std::vector<std::uint8_t> owned(vxr_core::LARGE_BLOCK_BYTES + 4096, 5);
  {
    cv::Mat over(1, static_cast<int>(owned.size()), CV_8UC1, owned.data());
    EXPECT_EQ(over.data, owned.data());
    cv::Mat copy = over.clone();  // a copy of that size is a mapping of its own
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copy.data) % vxr_core::HUGE_PAGE_BYTES, 0u);
    EXPECT_EQ(cv::countNonZero(copy != 5), 0);
  }
  EXPECT_EQ(owned.back(), 5);
}

}  // namespace
