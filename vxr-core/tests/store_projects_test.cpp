// Project folders and the project list: ids, meta.txt, created_at/updated_at texts, ordering,
// rename and removal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cstdlib>

#include "project/project_folders.h"
#include "project/project_list.h"
#include "project/result_table.h"
#include "project/scrambled_store.h"
#include "store_test_util.h"

namespace {

using namespace vxr_core::project;
using store_test::names_in;
using store_test::TempDir;
namespace fs = std::filesystem;
using std::chrono::system_clock;

// Local time in these tests is a fixed zone eight hours east of UTC.
class LocalZone : public ::testing::Environment {
 public:
  // The sign in a POSIX TZ text is reversed: CST-8 lies eight hours ahead of UTC. tzset makes the
  // C library take up the changed variable.
  void SetUp() override {
    ::setenv("TZ", "CST-8", 1);
    ::tzset();
  }
};
// Registered while globals are initialised, so gtest runs SetUp before the first test; gtest owns
// the object and deletes it.
const auto* const ZONE = ::testing::AddGlobalTestEnvironment(new LocalZone);

// Both parts are added before the cast, so the fraction survives as far as the clock's own
// precision allows.
system_clock::time_point at(std::time_t secs, long nanos = 0) {
  return system_clock::time_point(
      std::chrono::duration_cast<system_clock::duration>(std::chrono::seconds(secs) + std::chrono::nanoseconds(nanos)));
}

// 2024-05-01 09:30:15 in UTC+8.
constexpr std::time_t MAY1 = 1714527015;

// Call n answers firsts[n] followed by fifteen bytes 0x11; past the end the last value repeats, so
// a single value means the same draw for ever. The counter is shared, so copies of the source
// count on together. `firsts` must not be empty, as size() - 1 is the last index.
RandomSource fixed_random(std::vector<std::uint8_t> firsts) {
  auto i = std::make_shared<std::size_t>(0);
  return [firsts, i] {
    std::array<std::uint8_t, 16> b{};
    b.fill(0x11);
    b[0] = firsts[std::min(*i, firsts.size() - 1)];
    ++*i;
    return b;
  };
}

// Sets access and modification time alike. A failed ASSERT leaves this helper only; the calling
// test goes on.
void set_mtime(const fs::path& p, std::time_t secs, long nanos) {
  timespec times[2] = {{secs, nanos}, {secs, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// One instant in several zones and with several fractions. The fraction takes 3, 6 or 9 digits,
// the shortest that loses nothing, and is left out at zero: 10000000 ns gives .010. The zone is
// process-wide, so the fixed one is put back at the end for the tests that follow.
TEST(DateTimeText, Rfc3339LocalWithOffset) {
  struct Case {
    const char* tz;
    long nanos;
    const char* text;
  } cases[] = {
      {"CST-8", 0, "2024-05-01T09:30:15+08:00"},
      {"CST-8", 500000000, "2024-05-01T09:30:15.500+08:00"},
      {"CST-8", 123456000, "2024-05-01T09:30:15.123456+08:00"},
      {"CST-8", 1, "2024-05-01T09:30:15.000000001+08:00"},
      {"UTC0", 0, "2024-05-01T01:30:15+00:00"},
      {"EST5", 10000000, "2024-04-30T20:30:15.010-05:00"},
      {"IST-5:30", 0, "2024-05-01T07:00:15+05:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz);
    ::setenv("TZ", c.tz, 1);
    ::tzset();
    EXPECT_EQ(rfc3339_local(at(MAY1, c.nanos)), c.text);
  }
  ::setenv("TZ", "CST-8", 1);
  ::tzset();
}

TEST(ProjectFolders, CreateMakesTheThreeEntriesAndAnswersWithoutReadingBack) {
  TempDir dir;
  const fs::path root = dir.path() / "projects";  // created on the way
  // The id is the clock's local time and the first three bytes of the draw: 0xab, 0x11, 0x11 give
  // ab1111. The quarter second shows in created_at but not in the id.
  auto info = create_project_folder(
      root, "  旅行團 A ", [] { return at(MAY1, 250000000); }, fixed_random({0xab}));
  ASSERT_TRUE(info.ok()) << info.message();
  EXPECT_EQ(info->id, "20240501_093015_ab1111");
  EXPECT_EQ(info->name, "  旅行團 A ");
  EXPECT_EQ(info->created_at, "2024-05-01T09:30:15.250+08:00");
  // The files themselves get today's file times, so a time of 2024 here can only come from the
  // clock passed in.
  EXPECT_EQ(info->updated_at, info->created_at);
  EXPECT_EQ(info->record_count, 0u);
  EXPECT_EQ(
      project_info_json(*info).dump(),
      "{\"id\":\"20240501_093015_ab1111\",\"name\":\"  旅行團 A \",\"created_at\":\"2024-05-01T09:30:15.250+08:00\","
      "\"updated_at\":\"2024-05-01T09:30:15.250+08:00\",\"record_count\":0}");

  const fs::path folder = root / info->id;
  EXPECT_EQ(names_in(folder), (std::vector<std::string>{"data.csv", "images", "meta.txt"}));
  EXPECT_TRUE(fs::is_empty(folder / "images"));
  EXPECT_EQ(*read_encrypted(folder / "data.csv"), rows_to_csv({}));
  EXPECT_EQ(*read_encrypted(folder / "meta.txt"), "  旅行團 A \n2024-05-01T09:30:15.250+08:00");
  EXPECT_NE(store_test::slurp(folder / "meta.txt"), *read_encrypted(folder / "meta.txt"));
}

TEST(ProjectFolders, IdClashDrawsAgainAndNeverWritesOverAProject) {
  TempDir dir;
  const auto clock = [] { return at(MAY1); };
  auto first = create_project_folder(dir.path(), "first", clock, fixed_random({0x01}));
  ASSERT_TRUE(first.ok());
  // The same second and the same draw: the second project must get another id.
  auto second = create_project_folder(dir.path(), "second", clock, fixed_random({0x01, 0x01, 0x02}));
  ASSERT_TRUE(second.ok());
  // The draws 0x01 and 0x01 meet the first project; the third, 0x02, is free.
  EXPECT_EQ(second->id, "20240501_093015_021111");
  EXPECT_EQ(*read_encrypted(dir.path() / first->id / "meta.txt"), "first\n" + first->created_at);

  // Here each draw clashes, so the creation must give up with an error rather than loop for ever,
  // and leave no third folder.
  auto stuck = create_project_folder(dir.path(), "third", clock, fixed_random({0x01}));
  ASSERT_FALSE(stuck.ok());
  EXPECT_EQ(names_in(dir.path()).size(), 2u);
}

TEST(ProjectFolders, IdForm) {
  TempDir dir;
  for (int i = 0; i < 5; ++i) {
    auto info = create_project_folder(dir.path(), "x", system_clock_source(), system_random());
    ASSERT_TRUE(info.ok());
    // "%Y%m%d_%H%M%S", "_", six lower-case hex digits: 22 characters.
    const std::string& id = info->id;
    ASSERT_EQ(id.size(), 22u) << id;
    // Indexes 0 to 7 are the date, 9 to 14 the time of day and 16 to 21 the random part; 8 and 15
    // are the separators.
    for (std::size_t k = 0; k < id.size(); ++k) {
      if (k == 8 || k == 15) {
        EXPECT_EQ(id[k], '_') << id;
      } else if (k < 15) {
        EXPECT_TRUE(id[k] >= '0' && id[k] <= '9') << id;
      } else {
        EXPECT_NE(std::string("0123456789abcdef").find(id[k]), std::string::npos) << id;
      }
    }
  }
}

TEST(ProjectList, MissingRootIsEmpty) {
  TempDir dir;
  EXPECT_TRUE(read_project_list(dir.path() / "none").empty());
}

// The folder name stands in for the project name when meta.txt is missing, empty or not UTF-8. A
// lone line end is different: its first line is there but empty, and the empty name is kept. The
// second line is taken as it stands, so B passes as created_at.
TEST(ProjectList, FallbacksOfMetaAndFolders) {
  struct Case {
    const char* folder;
    std::optional<std::string> meta;  // none: no meta.txt
    std::string name;
    std::string created_at;
  } cases[] = {
      {"no_meta", std::nullopt, "no_meta", ""},
      {"empty_meta", "", "empty_meta", ""},
      {"lf_only", "\n", "", ""},
      {"crlf", "Name\r\n2024-01-01T00:00:00+08:00\r\nignored", "Name", "2024-01-01T00:00:00+08:00"},
      {"name_with_lf", "A\nB\n2024-01-01T00:00:00+08:00", "A", "B"},
      {"not_utf8", "\xff\xfe\n2024", "not_utf8", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    TempDir dir;
    const fs::path folder = dir.path() / c.folder;
    fs::create_directories(folder / "images");
    ASSERT_TRUE(write_encrypted(folder / "data.csv", rows_to_csv({{{"row_id", "a"}}, {{"row_id", "b"}}})).ok());
    if (c.meta) {
      ASSERT_TRUE(write_encrypted(folder / "meta.txt", *c.meta).ok());
    }
    // Neither may appear in the list: a folder with no data.csv and no meta.txt, and a plain file.
    fs::create_directories(dir.path() / "only_images" / "images");
    store_test::spit(dir.path() / "loose_file", "x");
    set_mtime(folder / "data.csv", MAY1, 0);
    auto list = read_project_list(dir.path());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, c.folder);
    EXPECT_EQ(list[0].name, c.name);
    EXPECT_EQ(list[0].created_at, c.created_at);
    EXPECT_EQ(list[0].record_count, 2u);
    // Where meta.txt exists it was written a moment ago, and its later file time would win; only
    // without it does the stamped data.csv decide.
    if (!c.meta) {
      EXPECT_EQ(list[0].updated_at, "2024-05-01T09:30:15+08:00");
    }
  }
}

TEST(ProjectList, UpdatedAtIsTheLaterFileTimeAndOrdersTheList) {
  TempDir dir;
  auto make = [&](const std::string& id) {
    fs::create_directories(dir.path() / id);
    EXPECT_TRUE(write_encrypted(dir.path() / id / "data.csv", rows_to_csv({})).ok());
    EXPECT_TRUE(write_encrypted(dir.path() / id / "meta.txt", id + "\n").ok());
  };
  for (const char* id : {"old", "meta_newer", "fraction", "whole", "tie1", "tie2"}) make(id);
  auto stamp = [&](const std::string& id, std::time_t data_s, long data_ns, std::time_t meta_s, long meta_ns) {
    set_mtime(dir.path() / id / "data.csv", data_s, data_ns);
    set_mtime(dir.path() / id / "meta.txt", meta_s, meta_ns);
  };
  // The later of the two times counts: meta_newer ranks by its meta.txt at MAY1 + 10, old by its
  // data.csv at MAY1 - 100, behind the ties at MAY1 - 70. fraction and whole share a second, so
  // their order shows that parts of a second count.
  stamp("old", MAY1 - 100, 0, MAY1 - 200, 0);
  stamp("meta_newer", MAY1 - 50, 0, MAY1 + 10, 0);
  stamp("fraction", MAY1, 500000000, MAY1 - 300, 0);
  stamp("whole", MAY1, 0, MAY1 - 300, 0);
  stamp("tie1", MAY1 - 70, 0, MAY1 - 70, 0);
  stamp("tie2", MAY1 - 70, 0, MAY1 - 70, 0);

  // Equal times keep the order in which the folder is iterated. That order belongs to the file
  // system, so the test reads it instead of assuming one.
  std::vector<std::string> listing;
  for (const auto& e : fs::directory_iterator(dir.path())) listing.push_back(e.path().filename().string());
  const auto pos = [&](const std::string& id) {
    return std::find(listing.begin(), listing.end(), id) - listing.begin();
  };
  std::vector<std::string> ties = {"tie1", "tie2"};
  if (pos("tie2") < pos("tie1")) std::swap(ties[0], ties[1]);

  auto list = read_project_list(dir.path());
  std::vector<std::string> order;
  for (const auto& p : list) order.push_back(p.id);
  EXPECT_EQ(order, (std::vector<std::string>{"meta_newer", "fraction", "whole", ties[0], ties[1], "old"}));
  EXPECT_EQ(list[0].updated_at, "2024-05-01T09:30:25+08:00");
  EXPECT_EQ(list[1].updated_at, "2024-05-01T09:30:15.500+08:00");
}

// The new name replaces the first line, the second stays and the rest is dropped. A CR goes only
// as part of a CRLF, so one at the very end stays with its line. Text that is not UTF-8 leaves no
// second line to keep.
TEST(ProjectFolders, RenameKeepsTheSecondLineOnly) {
  struct Case {
    const char* what;
    std::optional<std::string> before;
    bool ok;
    std::string after;
  } cases[] = {
      {"name and created_at", "Old\n2024-05-01T09:30:15+08:00", true, "New\n2024-05-01T09:30:15+08:00"},
      {"CRLF lines and a third line", "Old\r\nC1\r\nmore\n", true, "New\nC1"},
      {"only a name", "Old", true, "New\n"},
      {"CR at the very end kept", "Old\nC1\r", true, "New\nC1\r"},
      {"unreadable text counts as empty", "\xff\n\xfe", true, "New\n"},
      {"no meta.txt", std::nullopt, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    fs::create_directories(dir.path() / "p");
    if (c.before) {
      ASSERT_TRUE(write_encrypted(meta_path(dir.path(), "p"), *c.before).ok());
    }
    EXPECT_EQ(rename_project_meta(dir.path(), "p", "New"), c.ok);
    if (c.ok) {
      EXPECT_EQ(*read_encrypted(meta_path(dir.path(), "p")), c.after);
    } else {
      EXPECT_FALSE(fs::exists(meta_path(dir.path(), "p")));
    }
  }
  TempDir dir;
  EXPECT_FALSE(rename_project_meta(dir.path(), "missing_folder", "New"));
}

TEST(ProjectFolders, RemoveFolder) {
  TempDir dir;
  auto info = create_project_folder(dir.path(), "x", system_clock_source(), system_random());
  ASSERT_TRUE(info.ok());
  store_test::spit(dir.path() / info->id / "images" / "a.jpg", "x");
  // Removal takes the folder with its contents; the second call finds nothing and answers false.
  EXPECT_TRUE(remove_project_folder(dir.path(), info->id));
  EXPECT_FALSE(fs::exists(dir.path() / info->id));
  EXPECT_FALSE(remove_project_folder(dir.path(), info->id));
}

}  // namespace
