// The atomic writer: whole replacement or nothing, no temporary left behind, private files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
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

// The exports' writer replaces the target in one step: whichever step fails, the earlier export
// stays whole, no temporary file is left, and the error names the step and the target (never the
// hidden temporary file), with the errno.
TEST_F(AtomicFile, ExportWriterLeavesTheEarlierFileWholeWhenAStepFails) {
  const fs::path target = dir_ / "export.csv";
  const std::string earlier(300000, 'o');
  ASSERT_TRUE(write_export_file(target, earlier).ok());
  const struct {
    FaultPoint point;
    const char* step;
  } cases[] = {{FaultPoint::Open, "cannot create "},
               {FaultPoint::Write, "cannot write "},
               {FaultPoint::Sync, "cannot flush "},
               {FaultPoint::Rename, "cannot replace "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    auto r = [&] {
      ScopedFaultHook fault([&](FaultPoint p, const fs::path& at) { return p == c.point && at == target; });
      return write_export_file(target, "new,content\n");
    }();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, EIO);
    EXPECT_EQ(r.message(), c.step + target.string() + ": " + std::strerror(EIO));
    EXPECT_EQ(read_file(target).value(), earlier);
    EXPECT_EQ(entries(), 1u);
  }
  ASSERT_TRUE(write_export_file(target, "short").ok());
  EXPECT_EQ(read_file(target).value(), "short");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(entries(), 1u);

  // Real failures: a missing folder, and a folder standing at the path (left as it was).
  auto missing = write_export_file(dir_ / "no-such-folder" / "x.csv", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, ENOENT);
  EXPECT_EQ(missing.message().rfind("cannot create " + (dir_ / "no-such-folder" / "x.csv").string() + ": ", 0), 0u);
  fs::create_directory(dir_ / "folder");
  auto folder = write_export_file(dir_ / "folder", "x");
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().code, EISDIR);
  EXPECT_TRUE(fs::is_directory(dir_ / "folder"));
  EXPECT_EQ(entries(), 2u);
}

// A path with a NUL byte would be cut short by the system (the file would land at "a"): refused
// before anything is created.
TEST_F(AtomicFile, ExportWriterRefusesAPathHoldingNul) {
  const std::string cut = (dir_ / "a").string();
  auto r = write_export_file(fs::path(cut + std::string("\0b.csv", 6)), "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, EINVAL);
  EXPECT_EQ(entries(), 0u);
}

// Killed at any moment while it writes over an earlier export (an 8 MiB one),
// the writer leaves the earlier file or the new one, whole, never an empty or partial file.
TEST_F(AtomicFile, ExportKilledMidwayLeavesTheOldOrTheNewFileWhole) {
  const fs::path target = dir_ / "big.csv";
  const std::string earlier(8u << 20, 'o');
  const std::string newer((8u << 20) + 7, 'n');
  ASSERT_TRUE(write_export_file(target, earlier).ok());
  for (int attempt = 0; attempt < 6; ++attempt) {
    SCOPED_TRACE(attempt);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const bool ok = write_export_file(target, newer).ok();
      ::_exit(ok ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1 + 3 * attempt));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string now = read_file(target).value();
    ASSERT_TRUE(now == earlier || now == newer) << "size " << now.size();
    // Put the earlier export back (and clear a temporary the killed writer left) for the next try.
    for (const auto& e : fs::directory_iterator(dir_)) {
      if (e.path() != target) fs::remove(e.path());
    }
    ASSERT_TRUE(write_export_file(target, earlier).ok());
  }
}

// The names in `dir` the writers give temporary files.
std::vector<std::string> temp_names(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (is_writer_temp_name(e.path().filename().string())) names.push_back(e.path().filename().string());
  }
  return names;
}

// An export killed while it writes leaves its temporary file (the rows, in plain text) beside the
// operator's file. While its writer lives, another export to the folder leaves it alone; once the
// writer is dead, the next export there removes it.
TEST_F(AtomicFile, AKilledExportsTemporaryGoesWithTheNextExportThere) {
  const fs::path target = dir_ / "名單.csv";
  const fs::path other = dir_ / "other.csv";
  const std::string earlier = "earlier\n";
  const std::string rows = "\xEF\xBB\xBF\"#\",\"中文姓名\"\n1,\"王小明\"";
  ASSERT_TRUE(write_export_file(target, earlier).ok());

  kardelo_test::StoppedChild child =
      kardelo_test::fork_stopped_at(FaultPoint::Sync, target, [&] { (void)write_export_file(target, rows); });
  ASSERT_TRUE(child.stopped());
  const auto live = temp_names(dir_);
  ASSERT_EQ(live.size(), 1u);
  EXPECT_EQ(live[0].rfind(".名單.csv.tmp-" + std::to_string(child.pid()) + "-", 0), 0u) << live[0];
  // A live export's file is never taken for a leftover.
  ASSERT_TRUE(write_export_file(other, "a").ok());
  EXPECT_EQ(remove_abandoned_temp_files(dir_), 0u);
  EXPECT_EQ(temp_names(dir_), live);

  ASSERT_TRUE(child.kill());
  const fs::path leftover = dir_ / live[0];
  EXPECT_EQ(read_file(leftover).value(), rows);
  struct stat st {};
  ASSERT_EQ(::stat(leftover.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(target).value(), earlier);

  ASSERT_TRUE(write_export_file(other, "b").ok());
  EXPECT_TRUE(temp_names(dir_).empty());
  EXPECT_EQ(entries(), 2u);
  EXPECT_EQ(read_file(target).value(), earlier);
  EXPECT_EQ(read_file(other).value(), "b");
}

// The clean-up takes only the writers' own temporary files whose writer is gone: files of other
// names, other kinds or other owners, and a file whose writer holds its lock, all stay.
TEST_F(AtomicFile, CleanUpRemovesOnlyAbandonedTemporaryFilesOfTheWriters) {
  const std::string unlocked_body = "rows of a killed export";
  const std::vector<std::string> abandoned = {".名單.csv.tmp-4242-0-123456", ".a.xlsx.tmp-1-2-3", ".x.tmp-1.tmp-9-9-9"};
  for (const auto& name : abandoned) {
    std::ofstream(dir_ / name) << unlocked_body;
  }
  const std::vector<std::string> operator_files = {
      "名單.csv",           ".名單.csv.tmp-4242-0", ".名單.csv.tmp-4242-0-12a", ".tmp-1-2-3",
      "名單.csv.tmp-1-2-3", ".名單.csv.tmp.4242",   ".名單.csv.TMP-1-2-3",      ".名單.csv.tmp-1-2-3-4"};
  for (const auto& name : operator_files) std::ofstream(dir_ / name) << "the operator's";
  fs::create_directory(dir_ / ".folder.tmp-1-2-3");
  fs::create_symlink(dir_ / "名單.csv", dir_ / ".link.tmp-1-2-3");
  ASSERT_EQ(::mkfifo((dir_ / ".pipe.tmp-1-2-3").c_str(), 0600), 0);
  // A writer of this process in the middle of its write: its file is locked.
  std::ofstream(dir_ / ".live.csv.tmp-7-7-7") << "being written";
  const int live = ::open((dir_ / ".live.csv.tmp-7-7-7").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(live, 0);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);
  // Another user's file (only root can make one).
  const bool as_root = ::geteuid() == 0;
  if (as_root) {
    std::ofstream(dir_ / ".theirs.csv.tmp-1-2-3") << "theirs";
    ASSERT_EQ(::chown((dir_ / ".theirs.csv.tmp-1-2-3").c_str(), 4321, 4321), 0);
  }

  EXPECT_EQ(remove_abandoned_temp_files(dir_), abandoned.size());
  for (const auto& name : abandoned) EXPECT_FALSE(fs::exists(dir_ / name)) << name;
  for (const auto& name : operator_files) EXPECT_EQ(read_file(dir_ / name).value(), "the operator's") << name;
  EXPECT_TRUE(fs::is_directory(dir_ / ".folder.tmp-1-2-3"));
  EXPECT_TRUE(fs::is_symlink(dir_ / ".link.tmp-1-2-3"));
  EXPECT_TRUE(fs::is_fifo(dir_ / ".pipe.tmp-1-2-3"));
  EXPECT_TRUE(fs::exists(dir_ / ".live.csv.tmp-7-7-7"));
  EXPECT_EQ(fs::exists(dir_ / ".theirs.csv.tmp-1-2-3"), as_root);

  // Once its writer lets go, it is a leftover like any other.
  ::close(live);
  EXPECT_EQ(remove_abandoned_temp_files(dir_), 1u);
  EXPECT_FALSE(fs::exists(dir_ / ".live.csv.tmp-7-7-7"));
  EXPECT_EQ(remove_abandoned_temp_files(dir_ / "no-such-folder"), 0u);
}

// A target whose name is near the system's limit of 255 bytes still gets a temporary name that
// fits, and the export goes through.
TEST_F(AtomicFile, ExportOfALongNameFits) {
  std::string name;
  for (int i = 0; i < 80; ++i) name += "團";  // 240 bytes
  name += ".csv";
  ASSERT_TRUE(write_export_file(dir_ / name, "x").ok());
  EXPECT_EQ(read_file(dir_ / name).value(), "x");
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace vxr_core::io
