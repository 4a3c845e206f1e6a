// The atomic writer: whole replacement or nothing, no temporary left behind, private files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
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

}  // namespace
}  // namespace vxr_core::io
