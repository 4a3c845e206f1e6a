// The atomic writer: whole replacement or nothing, no temporary left behind, private files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <thread>

#include "common/atomic_file.h"
#include "kardelo_test/faults.h"
#include "kardelo_test/log_capture.h"

namespace vxr_core::io {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) / ("atomic-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {})); }
  fs::path dir_;
};

// Failing the 1st, 2nd, 3rd… step in turn: the old file or the new one, whole, and no temporary.
TEST_F(AtomicFile, EachFailedStepInTurnLeavesTheOldOrTheNewFileWhole) {
  const fs::path target = dir_ / "settings.json";
  const std::string old_content(5000, 'o');
  const std::string new_content = "{\"new\": true}";
  kardelo_test::LogCapture logged;  // a failed folder flush is a warning line
  const int steps = kardelo_test::for_each_fault([&] { ASSERT_TRUE(write_file_atomic(target, old_content).ok()); },
                                                 [&] { (void)write_file_atomic(target, new_content); },
                                                 [&](const kardelo_test::InjectedFault& f) {
                                                   SCOPED_TRACE(f.step);
                                                   const std::string now = read_file(target).value();
                                                   EXPECT_TRUE(now == old_content || now == new_content);
                                                   if (f.step == 0) EXPECT_EQ(now, new_content);
                                                   EXPECT_EQ(entries(), 1u);
                                                 });
  EXPECT_EQ(steps, 5);  // open, write, sync, rename, folder sync
}

TEST_F(AtomicFile, EveryFailedStepLeavesTheOldContentAndNoTemporary) {
  const fs::path target = dir_ / "data.csv";
  ASSERT_TRUE(write_file_atomic(target, "old").ok());
  for (FaultPoint point : {FaultPoint::Open, FaultPoint::Write, FaultPoint::Sync, FaultPoint::Rename}) {
    SCOPED_TRACE(static_cast<int>(point));
    ScopedFaultHook fault([point](FaultPoint p, const fs::path&) { return p == point; });
    auto r = write_file_atomic(target, "new content");
    EXPECT_FALSE(r.ok());
    EXPECT_NE(r.message().find(target.parent_path().string()), std::string::npos) << r.message();
    EXPECT_EQ(read_file(target).value(), "old");
    EXPECT_EQ(entries(), 1u);
  }
  ASSERT_TRUE(write_file_atomic(target, "new content").ok());
  EXPECT_EQ(read_file(target).value(), "new content");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicFile, ConcurrentWritersOfOneTargetNeverMixTheirBytes) {
  const fs::path target = dir_ / "meta.txt";
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      const std::string body(100000, static_cast<char>('a' + i));
      for (int k = 0; k < 10; ++k) ASSERT_TRUE(write_file_atomic(target, body).ok());
    });
  }
  for (auto& t : writers) t.join();
  const std::string result = read_file(target).value();
  ASSERT_EQ(result.size(), 100000u);
  EXPECT_EQ(result.find_first_not_of(result[0]), std::string::npos);
  EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFile, ExclusiveCreateRefusesAnExistingName) {
  const fs::path photo = dir_ / "abc.jpg";
  ASSERT_TRUE(create_file_exclusive(photo, "one").ok());
  auto again = create_file_exclusive(photo, "two");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, EEXIST);
  EXPECT_EQ(read_file(photo).value(), "one");
  auto missing = read_file(dir_ / "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.message().find("No such file or directory"), std::string::npos);
  EXPECT_NE(missing.message().find((dir_ / "nope").string()), std::string::npos);
  EXPECT_EQ(missing.error().code, ENOENT);
}

// The plain writer replaces the content in place (0600), and each failing step answers its
// errno with the step and the path, through the same fault hook as the atomic writer.
TEST_F(AtomicFile, PlainWriterTruncatesAndReportsEachFailedStep) {
  const fs::path target = dir_ / "export.csv";
  ASSERT_TRUE(write_file_plain(target, "a much longer first content").ok());
  ASSERT_TRUE(write_file_plain(target, "short").ok());
  EXPECT_EQ(read_file(target).value(), "short");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_TRUE(write_file_plain(target, "").ok());
  EXPECT_EQ(read_file(target).value(), "");

  const struct {
    FaultPoint point;
    const char* step;
  } cases[] = {{FaultPoint::Open, "cannot create "}, {FaultPoint::Write, "cannot write "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    ScopedFaultHook fault([&c](FaultPoint p, const fs::path&) { return p == c.point; });
    auto r = write_file_plain(target, "new");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, EIO);
    EXPECT_EQ(r.message(), c.step + target.string() + ": " + std::strerror(EIO));
  }

  auto missing = write_file_plain(dir_ / "no-such-folder" / "x.csv", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(missing.message().rfind("cannot create " + (dir_ / "no-such-folder" / "x.csv").string() + ": ", 0), 0u);
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace vxr_core::io
