// The scrambled atomic file store: byte format, temporary files, step failures and the key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/atomic_file.h"
#include "common/log.h"
#include "kardelo_test/faults.h"
#include "kardelo_test/log_capture.h"
#include "project/file_key.h"
#include "project/scrambled_store.h"
#include "store_test_util.h"

namespace {

using namespace vxr_core::project;
using store_test::names_in;
using store_test::slurp;
using store_test::spit;
using store_test::TempDir;
namespace fs = std::filesystem;
namespace io = vxr_core::io;

// Byte i is (i * 37 + 11) mod 256: 11, 48, 85 and so on. As 37 is odd, the values repeat only
// after 256 bytes, so a short piece that is lost, doubled or shifted shows in a comparison.
std::string pattern(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>((i * 37 + 11) & 0xff);
  return s;
}

TEST(ScrambledStore, FileIsContentXorKeyRestartingAtEveryFile) {
  TempDir dir;
  const auto key = project_file_key();
  // An empty file, the first few bytes, and the lengths on both sides of the 32-byte key, where
  // the key starts over: byte 33 takes key[1].
  for (std::size_t len : {0u, 1u, 2u, 3u, 31u, 32u, 33u, 64u, 1000u}) {
    SCOPED_TRACE("length " + std::to_string(len));
    const std::string content = pattern(len);
    const fs::path a = dir.path() / "a.bin";
    const fs::path b = dir.path() / "b.bin";
    ASSERT_TRUE(write_encrypted(a, content).ok());
    ASSERT_TRUE(write_encrypted(b, content).ok());
    const std::string on_disk = slurp(a);
    ASSERT_EQ(on_disk.size(), len);
    EXPECT_EQ(on_disk, slurp(b));
    for (std::size_t i = 0; i < len; ++i) {
      ASSERT_EQ(static_cast<std::uint8_t>(on_disk[i]),
                static_cast<std::uint8_t>(static_cast<std::uint8_t>(content[i]) ^ key[i % 32]))
          << "byte " << i;
    }
    auto back = read_encrypted(a);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, content);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a.bin", "b.bin"}));
  }
}

TEST(ScrambledStore, ReadingAPlainFileUnscramblesWithoutError) {
  TempDir dir;
  spit(dir.path() / "plain", "hello");
  auto r = read_encrypted(dir.path() / "plain");
  ASSERT_TRUE(r.ok());
  // The same XOR scrambles and unscrambles, and the file has no mark that tells plain from
  // scrambled, so reading cannot notice the difference and answers scrambled text.
  EXPECT_EQ(*r, scramble("hello"));
  EXPECT_NE(*r, "hello");
}

TEST(ScrambledStore, TemporaryFileName) {
  const std::string pid = std::to_string(::getpid());
  // The temporary file lies in the target's own folder, so the rename stays within one file
  // system. A target without a folder gets ./, and a file name that is empty or not UTF-8 is
  // replaced by the word encrypted.
  struct Case {
    fs::path target;
    fs::path expected;
  } cases[] = {
      {"/p/x/data.csv", "/p/x/.data.csv.tmp." + pid},
      {"meta.txt", "./.meta.txt.tmp." + pid},
      {std::string("/p/bad\xff\xfe"), "/p/.encrypted.tmp." + pid},
      {"/p/x/", "/p/x/.encrypted.tmp." + pid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.string());
    EXPECT_EQ(encrypted_temp_path(c.target), c.expected);
  }
}

TEST(ScrambledStore, NonUtf8TargetIsWrittenThroughTheFallbackTemporaryName) {
  TempDir dir;
  const fs::path target = dir.path() / std::string("photo\xff.jpg");
  bool saw_temp = false;
  // The hook is called before the step it names, so at Rename the temporary file must still be
  // there; answering false lets the step go ahead.
  io::ScopedFaultHook fault([&](io::FaultPoint p, const fs::path&) {
    if (p == io::FaultPoint::Rename)
      saw_temp = fs::exists(dir.path() / (".encrypted.tmp." + std::to_string(::getpid())));
    return false;
  });
  ASSERT_TRUE(write_encrypted(target, "abc").ok());
  EXPECT_TRUE(saw_temp);
  EXPECT_EQ(*read_encrypted(target), "abc");
}

TEST(ScrambledStore, MissingFolderFailsAtOpenWithNotFoundAndNoStderrLine) {
  TempDir dir;
  const fs::path target = dir.path() / "missing" / "data.csv";
  kardelo_test::LogCapture logged;
  auto r = write_encrypted(target, "x");
  const std::string err = logged.take();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, ENOENT);
  // rfind with position 0 matches only at the start, so this checks a prefix and leaves the text
  // after it open. A failure at open names the temporary path, not the target.
  EXPECT_EQ(r.message().rfind("open encrypted temp file " + encrypted_temp_path(target).string() + ": ", 0), 0u)
      << r.message();
  EXPECT_EQ(err, "");
}

TEST(ScrambledStore, TargetThatIsAFolderFailsAtRenameAndLeavesNoTemp) {
  TempDir dir;
  const fs::path target = dir.path() / "folder";
  fs::create_directory(target);
  spit(target / "inside", "keep");
  // The temporary file beside the folder can be opened and written, but a file cannot be renamed
  // onto a folder, so only the last step fails, and its message names the target.
  auto r = write_encrypted(target, "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message().rfind("rename encrypted temp file " + target.string() + ": ", 0), 0u) << r.message();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder"});
  EXPECT_EQ(slurp(target / "inside"), "keep");
}

// Every step of a write can fail; the target then holds exactly its old content (or, after the
// rename, exactly the new one) and no temporary file remains.
TEST(ScrambledStore, FailedStepsLeaveOldOrNewContentNeverAMix) {
  struct Case {
    io::FaultPoint point;
    const char* context;
    // Which content the target must hold afterwards. The four steps end with the rename, so a
    // failure in each of them leaves the old content.
    bool new_content;
  } cases[] = {
      {io::FaultPoint::Open, "open encrypted temp file", false},
      {io::FaultPoint::Write, "write encrypted temp file", false},
      {io::FaultPoint::Sync, "flush encrypted temp file", false},
      {io::FaultPoint::Rename, "rename encrypted temp file", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.context);
    TempDir dir;
    const fs::path target = dir.path() / "data.csv";
    const std::string old_content = pattern(100);
    // 293 bytes that differ from the old 100 in length and in the very first byte, so a mix of
    // both equals neither.
    const std::string new_content = pattern(300).substr(7);
    ASSERT_TRUE(write_encrypted(target, old_content).ok());
    // The hook lives only inside this lambda, so the checks that follow run without faults.
    auto r = [&] {
      io::ScopedFaultHook fault([&](io::FaultPoint p, const fs::path&) { return p == c.point; });
      return write_encrypted(target, new_content);
    }();
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, EIO);
    EXPECT_NE(r.message().find(c.context), std::string::npos) << r.message();
    EXPECT_EQ(*read_encrypted(target), c.new_content ? new_content : old_content);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"data.csv"});
  }
}

// Failing the 1st, 2nd, 3rd… write step of a replacement and of an exclusive creation in turn:
// after each the target is the old file or the new one, whole, and no temporary file remains.
TEST(ScrambledStore, EachFailedStepInTurnLeavesTheOldOrTheNewFileWhole) {
  TempDir dir;
  const fs::path target = dir.path() / "data.csv";
  const std::string old_content = pattern(100);
  const std::string new_content = pattern(300).substr(7);
  kardelo_test::LogCapture logged;  // a failed folder flush is a warning line
  // The three functions prepare, act and check, in this order. Preparing writes the old content
  // again, as the run before may have replaced it.
  const int steps =
      kardelo_test::for_each_fault([&] { ASSERT_TRUE(write_encrypted(target, old_content).ok()); },
                                   [&] { (void)write_encrypted(target, new_content); },
                                   [&](const kardelo_test::InjectedFault& f) {
                                     SCOPED_TRACE(f.step);
                                     const std::string now = *read_encrypted(target);
                                     EXPECT_TRUE(now == old_content || now == new_content);
                                     // For step 0 only the new content will do; a failed step may
                                     // leave either.
                                     if (f.step == 0) EXPECT_EQ(now, new_content);
                                     EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"data.csv"});
                                   });
  EXPECT_EQ(steps, 5);  // open, write, flush, rename, folder flush

  const fs::path created = dir.path() / "created.csv";
  const int creation_steps = kardelo_test::for_each_fault(
      [&] {
        // Each run must start without the file, or the creation would be refused because the name
        // is taken; the error_code form does not throw.
        std::error_code ec;
        fs::remove(created, ec);
      },
      [&] { (void)create_encrypted_exclusive(created, new_content); },
      [&](const kardelo_test::InjectedFault& f) {
        SCOPED_TRACE(f.step);
        if (fs::exists(created)) EXPECT_EQ(*read_encrypted(created), new_content);
        if (f.step == 0) EXPECT_TRUE(fs::exists(created));
        // The new file whole, or none; never a temporary file.
        const std::vector<std::string> want = fs::exists(created) ? std::vector<std::string>{"created.csv", "data.csv"}
                                                                  : std::vector<std::string>{"data.csv"};
        EXPECT_EQ(names_in(dir.path()), want);
      });
  EXPECT_EQ(creation_steps, 5);
}

// A folder flush that fails after the rename: the change has happened, so the write (and an
// exclusive creation) is reported as done, with one warning line naming the file.
TEST(ScrambledStore, FailedFolderFlushAfterTheRenameIsLoggedNotAnswered) {
  for (const bool exclusive : {false, true}) {
    SCOPED_TRACE(exclusive ? "create_encrypted_exclusive" : "write_encrypted");
    TempDir dir;
    const fs::path target = dir.path() / (exclusive ? "abcd1234.jpg" : "data.csv");
    // A replacement starts from an old file, so reading "new" proves that it took place; an
    // exclusive creation needs a free name.
    if (!exclusive) ASSERT_TRUE(write_encrypted(target, "old").ok());
    std::vector<std::string> lines;
    vxr_core::ScopedLogSink sink([&](vxr_core::LogLevel, std::string_view line) { lines.emplace_back(line); });
    auto r = [&] {
      io::ScopedFaultHook fault([&](io::FaultPoint p, const fs::path&) { return p == io::FaultPoint::SyncDir; });
      return exclusive ? create_encrypted_exclusive(target, "new") : write_encrypted(target, "new");
    }();
    EXPECT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(*read_encrypted(target), "new");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("flush folder of encrypted file " + target.string() + ": ", 0), 0u) << lines[0];
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{target.filename().string()});
  }
}

TEST(ScrambledStore, ExclusiveCreationRefusesAnExistingFile) {
  TempDir dir;
  const fs::path target = dir.path() / "abcd1234.jpg";
  ASSERT_TRUE(create_encrypted_exclusive(target, "first").ok());
  // The refused attempt must neither touch the first content nor leave its temporary file.
  auto again = create_encrypted_exclusive(target, "second");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, EEXIST);
  EXPECT_EQ(*read_encrypted(target), "first");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"abcd1234.jpg"});
}

// Writers of one target in one process must not share the temporary file: every reader sees
// one complete version.
TEST(ScrambledStore, ConcurrentWritersOfOneTargetNeverMix) {
  TempDir dir;
  const fs::path target = dir.path() / "data.csv";
  std::vector<std::string> versions;
  // Each version is one letter repeated, 20000 to 27000 bytes long, so a cut or mixed file equals
  // none of the eight.
  for (int i = 0; i < 8; ++i) versions.push_back(std::string(20000 + i * 1000, static_cast<char>('a' + i)));
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      // The temporary name comes from the target and the process id, so these threads all get the
      // same one and the store has to keep them apart. Otherwise one writer's rename could take
      // the file from under another, which `failures` would count.
      for (int k = 0; k < 20; ++k) {
        if (!write_encrypted(target, versions[i]).ok()) ++failures;
      }
    });
  }
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      auto r = read_encrypted(target);
      // A read may fail before the first write is in place; only a successful read that matches no
      // version counts as torn.
      if (r.ok() && std::find(versions.begin(), versions.end(), *r) == versions.end()) ++torn;
    }
  });
  for (auto& t : threads) t.join();
  stop = true;
  reader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"data.csv"});
}

// Exactly 64 digits, in upper or lower case. Two cases have the right length but a wrong character
// near the end, so the length alone does not decide.
TEST(ProjectFileKey, SettingIsSixtyFourHexDigits) {
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {std::string(64, '0'), true},
      {"00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF", true},
      {std::string(63, 'a'), false},
      {std::string(65, 'a'), false},
      {std::string(62, 'a') + "g0", false},
      {std::string(62, 'a') + " 0", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto k = parse_project_file_key(c.text);
    EXPECT_EQ(k.ok(), c.ok);
    if (!c.ok) {
      EXPECT_NE(k.message().find("VXR_PROJECT_FILE_KEY"), std::string::npos);
    }
  }
  auto k = parse_project_file_key("00112233445566778899aabbccddeeff00112233445566778899AABBCCDDEEFF");
  // Two digits make a byte: digits 30 and 31 give byte 15, and the last two, in capitals, give
  // byte 31.
  EXPECT_EQ((*k)[0], 0x00);
  EXPECT_EQ((*k)[15], 0xff);
  EXPECT_EQ((*k)[31], 0xff);
}

TEST(ProjectFileKey, EnvironmentSettingReplacesTheBuiltInKeyAndMalformedIsAnError) {
  // Kept to compare with and to put back, as the key is process-wide and other tests use it.
  const ProjectFileKey builtin = builtin_project_file_key();
  ASSERT_EQ(project_file_key(), builtin);

  ::setenv(PROJECT_FILE_KEY_ENV, "zz", 1);
  EXPECT_FALSE(load_project_file_key_from_env().ok());
  EXPECT_EQ(project_file_key(), builtin);

  ::setenv(PROJECT_FILE_KEY_ENV, std::string(64, 'f').c_str(), 1);
  ASSERT_TRUE(load_project_file_key_from_env().ok());
  // Under a key of 0xff bytes each bit flips: 00 becomes ff and 0f becomes f0. The length is given
  // because the text starts with a zero byte.
  EXPECT_EQ(scramble(std::string("\x00\x0f", 2)), std::string("\xff\xf0", 2));

  ::unsetenv(PROJECT_FILE_KEY_ENV);
  // Unsetting the variable does not by itself change the key in force, so the built-in one is put
  // back for later tests; loading without a setting then succeeds and keeps it.
  set_project_file_key(builtin);
  ASSERT_TRUE(load_project_file_key_from_env().ok());
  EXPECT_EQ(project_file_key(), builtin);
}

}  // namespace
