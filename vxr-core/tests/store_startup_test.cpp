// What the store settles at start-up: one program per data folder, the project-file key checked
// against the folder's projects, the leftovers of interrupted work removed; and project creation
// that never leaves a half-made project behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <set>

#include "common/atomic_file.h"
#include "project/file_key.h"
#include "project/project_folders.h"
#include "project/project_list.h"
#include "project/random_source.h"
#include "project/result_table.h"
#include "project/scrambled_store.h"
#include "project/store_startup.h"
#include "store_test_util.h"
#include "text/ascii.h"

namespace {

using namespace vxr_core::project;
using store_test::names_in;
using store_test::slurp;
using store_test::spit;
using store_test::TempDir;
namespace fs = std::filesystem;
namespace io = vxr_core::io;

ProjectFileKey key_of(std::uint8_t first) {
  ProjectFileKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(first + i);
  return k;
}

// Every regular file under `dir` with its content.
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = slurp(e.path());
  }
  return files;
}

// Restores the process-wide key when a test ends.
class KeyTest : public ::testing::Test {
 protected:
  void TearDown() override { set_project_file_key(builtin_project_file_key()); }
  fs::path data() const { return dir.path(); }
  fs::path projects() const { return dir.path() / "projects"; }
  // A project written under `key`, with one row.
  std::string make_project(const ProjectFileKey& key, const std::string& name) {
    set_project_file_key(key);
    auto info = create_project_folder(projects(), name, system_clock_source(), system_random());
    EXPECT_TRUE(info.ok());
    EXPECT_TRUE(write_project_rows(projects(), info->id, {{{"row_id", "r1"}, {"english_name", "WANG"}}}).ok());
    return info->id;
  }
  TempDir dir;
};

TEST(DataFolderLock, OneHolderAtATime) {
  TempDir dir;
  auto first = lock_data_folder(dir.path());
  ASSERT_TRUE(first.ok()) << first.message();
  auto second = lock_data_folder(dir.path());
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(second.error().code, EWOULDBLOCK);
  EXPECT_NE(second.message().find(dir.path().string()), std::string::npos) << second.message();
  struct stat st {};
  ASSERT_EQ(::stat((dir.path() / DATA_FOLDER_LOCK_NAME).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  first->reset();
  EXPECT_TRUE(lock_data_folder(dir.path()).ok());
}

TEST_F(KeyTest, FirstUseRecordsTheCheckValueWithoutTheKey) {
  fs::create_directories(projects());
  ASSERT_TRUE(check_project_file_key(data(), projects(), key_of(1), true).ok());
  const std::string stored = slurp(data() / KEY_CHECK_NAME);
  EXPECT_EQ(stored, "kcv1 " + key_check_value(key_of(1)) + "\n");
  const auto key = key_of(1);
  const std::string key_hex = vxr_core::text::hex_encode(key.data(), key.size());
  EXPECT_EQ(stored.find(key_hex), std::string::npos);
  EXPECT_NE(key_check_value(key_of(1)), key_check_value(key_of(2)));
  // The same key again is accepted; another one is refused, naming the setting.
  EXPECT_TRUE(check_project_file_key(data(), projects(), key_of(1), true).ok());
  for (const bool is_set : {true, false}) {
    SCOPED_TRACE(is_set);
    auto refused = check_project_file_key(data(), projects(), key_of(2), is_set);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.message().find("VXR_PROJECT_FILE_KEY"), std::string::npos) << refused.message();
    EXPECT_EQ(refused.message().find("未設定") != std::string::npos, !is_set) << refused.message();
    EXPECT_EQ(slurp(data() / KEY_CHECK_NAME), stored);
  }
}

// A folder from before the check value: its projects' tables decide.
TEST_F(KeyTest, WithoutACheckValueTheProjectsDecide) {
  const std::string id = make_project(key_of(1), "舊團");
  const auto before = snapshot(data());
  auto refused = check_project_file_key(data(), projects(), key_of(2), true);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find(data().string()), std::string::npos);
  EXPECT_EQ(snapshot(data()), before);  // nothing written, nothing removed

  // An empty table (or none) says nothing about the key: another project with one does not
  // stop the right key.
  fs::create_directories(projects() / "empty");
  spit(projects() / "empty" / "data.csv", "");
  ASSERT_TRUE(check_project_file_key(data(), projects(), key_of(1), true).ok());
  EXPECT_TRUE(fs::exists(data() / KEY_CHECK_NAME));
  set_project_file_key(key_of(1));
  EXPECT_EQ(read_project_rows(projects(), id).size(), 1u);
}

TEST_F(KeyTest, AFolderWithoutTablesTakesAnyKey) {
  fs::create_directories(projects() / "empty");
  spit(projects() / "empty" / "data.csv", "");
  EXPECT_TRUE(check_project_file_key(data(), projects(), key_of(7), false).ok());
  EXPECT_TRUE(fs::exists(data() / KEY_CHECK_NAME));
}

TEST_F(KeyTest, ACheckFileThatHoldsNoCheckValueStopsStartUp) {
  fs::create_directories(projects());
  for (const std::string bad : {std::string(""), std::string("kcv1 abc\n"), std::string("x").append(69, '0')}) {
    SCOPED_TRACE(bad);
    spit(data() / KEY_CHECK_NAME, bad);
    auto r = check_project_file_key(data(), projects(), key_of(1), true);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.message().find(KEY_CHECK_NAME), std::string::npos) << r.message();
    EXPECT_EQ(slurp(data() / KEY_CHECK_NAME), bad);
  }
}

TEST(StoreTempNames, OnlyTheWritersOwnForms) {
  const std::pair<const char*, bool> cases[] = {
      {".data.csv.tmp.1234", true},
      {".meta.txt.tmp.7", true},
      {".abcdef12.jpg.tmp.99", true},
      {".hashes.tmp-12-0-3345", true},
      {".vlm_config.json.tmp-1-22-333", true},
      {"data.csv.tmp.1234", false},  // not hidden
      {".data.csv.tmp.", false},     // no process id
      {".data.csv.tmp.12a", false},
      {".hashes.tmp-12-0", false},  // two parts
      {".hashes.tmp-12-0-x", false},
      {".tmp.12", false},  // no name
      {".import-pending", false},
      {".hashes", false},
      {"abcdef12.tmp.jpg", false},  // a working copy, handled apart
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_store_temp_name(name), expected);
  }
}

TEST(StoreLeftovers, InterruptedWorkIsRemovedAndNothingElse) {
  TempDir dir;
  const fs::path projects = dir.path() / "projects";
  const fs::path images = projects / "20240101_000000_abcdef" / "images";
  fs::create_directories(images);
  fs::create_directories(projects / ".creating-20240101_000001_123456" / "images");
  spit(projects / ".creating-20240101_000001_123456" / "data.csv", "x");
  const std::vector<fs::path> stale = {
      dir.path() / ".vlm_config.json.tmp-5-0-77",
      projects / "20240101_000000_abcdef" / ".data.csv.tmp.4321",
      images / ".abcdef12.jpg.tmp.4321",
      images / ".hashes.tmp-4321-3-99",
      images / "abcdef12.tmp.jpg",
      images / "ABCDEF13.TMP.JPG",
  };
  const std::vector<fs::path> kept = {
      dir.path() / "vlm_config.json",
      dir.path() / ".pin_hash",
      projects / "20240101_000000_abcdef" / "data.csv",
      projects / "20240101_000000_abcdef" / "notes.tmp.jpg",  // working copies only in images
      images / "abcdef12.jpg",
      images / "abcdef12.pp.jpg",
      images / ".hashes",
      images / ".import-pending",
  };
  for (const auto& p : stale) spit(p, "stale");
  for (const auto& p : kept) spit(p, "keep");
  fs::create_directories(images / ".folder.tmp.12");  // a folder of a temporary name is not ours
  EXPECT_EQ(remove_store_leftovers(dir.path(), projects), stale.size() + 1);
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_directory(images / ".folder.tmp.12"));
  EXPECT_FALSE(fs::exists(projects / ".creating-20240101_000001_123456"));
}

// A creation that fails part way leaves nothing; one interrupted (the building folder left
// behind) is never listed and is removed at start-up.
TEST(ProjectCreation, AnInterruptedCreationLeavesNoProject) {
  for (const char* failing : {"data.csv", "meta.txt"}) {
    SCOPED_TRACE(failing);
    TempDir dir;
    auto info = [&] {
      io::ScopedFaultHook fault([&](io::FaultPoint p, const fs::path& path) {
        return p == io::FaultPoint::Write && path.filename() == failing;
      });
      return create_project_folder(dir.path(), "團", system_clock_source(), system_random());
    }();
    ASSERT_FALSE(info.ok());
    EXPECT_NE(info.message().find("write encrypted temp file"), std::string::npos) << info.message();
    EXPECT_TRUE(names_in(dir.path()).empty());
    EXPECT_TRUE(read_project_list(dir.path()).empty());
  }
  TempDir dir;
  const fs::path building = dir.path() / ".creating-20240101_000000_abcdef";
  fs::create_directories(building / "images");
  ASSERT_TRUE(write_encrypted(building / "data.csv", rows_to_csv({})).ok());
  EXPECT_TRUE(read_project_list(dir.path()).empty());
  auto info = create_project_folder(dir.path(), "新團", system_clock_source(), system_random());
  ASSERT_TRUE(info.ok());
  ASSERT_EQ(read_project_list(dir.path()).size(), 1u);
  EXPECT_EQ(read_project_list(dir.path())[0].name, "新團");
  EXPECT_EQ(names_in(dir.path() / info->id), (std::vector<std::string>{"data.csv", "images", "meta.txt"}));
  remove_store_leftovers(dir.path(), dir.path());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{info->id});
}

// Only the folder flush after the project is in place fails: it exists, so it is answered.
TEST(ProjectCreation, AFailedFlushAfterTheRenameStillAnswersTheProject) {
  TempDir dir;
  auto info = [&] {
    io::ScopedFaultHook fault([](io::FaultPoint p, const fs::path&) { return p == io::FaultPoint::SyncDir; });
    return create_project_folder(dir.path(), "團", system_clock_source(), system_random());
  }();
  ASSERT_TRUE(info.ok()) << info.message();
  ASSERT_EQ(read_project_list(dir.path()).size(), 1u);
  EXPECT_EQ(read_project_list(dir.path())[0].name, "團");
}

// An entry of the projects root that cannot be listed is skipped; the others are still listed.
TEST(ProjectListing, AnEntryThatCannotBeListedIsSkipped) {
  TempDir dir;
  std::vector<std::string> ids;
  for (const char* name : {"a", "b", "c"}) {
    auto info = create_project_folder(dir.path(), name, system_clock_source(), system_random());
    ASSERT_TRUE(info.ok());
    ids.push_back(info->id);
  }
  auto list = [&] {
    io::ScopedFaultHook fault(
        [&](io::FaultPoint p, const fs::path& path) { return p == io::FaultPoint::List && path.filename() == ids[1]; });
    return read_project_list(dir.path());
  }();
  std::set<std::string> names;
  for (const auto& info : list) names.insert(info.name);
  EXPECT_EQ(names, (std::set<std::string>{"a", "c"}));
}

}  // namespace
