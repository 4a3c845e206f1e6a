// Photo import, result deletion with its photos, the image view, and many imports and edits of
// one project at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/atomic_file.h"
#include "common/log.h"
#include "common/sha256.h"
#include "kardelo_test/log_capture.h"
#include "project/image_view.h"
#include "project/photo_import.h"
#include "project/project_lock.h"
#include "project/result_deletion.h"
#include "project/result_table.h"
#include "project/scrambled_store.h"
#include "store_test_util.h"

namespace {

using namespace vxr_core::project;
using store_test::names_in;
using store_test::slurp;
using store_test::spit;
using store_test::TempDir;
using vxr_core::sha256_hex;
namespace fs = std::filesystem;
namespace io = vxr_core::io;

// The bytes sit behind a callback, as an import expects them. They are captured by value, so the
// callback outlives the argument and gives the same answer on each call. nullopt plays a photo
// that could not be read.
PendingPhoto photo(std::string ext, std::optional<std::string> bytes) {
  return {std::move(ext), [bytes] { return bytes; }};
}

class ImportTest : public ::testing::Test {
 protected:
  // Gives each test a project "p" with an empty result table in a directory of its own. The images
  // folder is deliberately not made here, since creating it belongs to the import; tests that put
  // files there beforehand create it themselves.
  void SetUp() override {
    fs::create_directories(root() / "p");
    ASSERT_TRUE(write_project_rows(root(), "p", {}).ok());
  }
  fs::path root() const { return dir.path(); }
  fs::path images() const { return images_dir(root(), "p"); }
  fs::path hashes() const { return images() / ".hashes"; }
  // Lists everything in the images folder except .hashes, or nothing when the folder is missing.
  // Working images, temporary files and the import marker would show up too, so a check on this
  // list also proves that none of them was left behind.
  std::vector<std::string> stored() const {
    std::vector<std::string> out;
    if (!fs::exists(images())) return out;
    for (auto& n : names_in(images())) {
      if (n != ".hashes") out.push_back(n);
    }
    return out;
  }
  // Returns a value, so it cannot use the ASSERT macros, which need a void function. A failed
  // import is reported through EXPECT, and a zero outcome is returned instead of reading a result
  // that is not there.
  UploadOutcome run(std::vector<PendingPhoto> photos, RandomSource random = system_random()) {
    auto r = import_photos(root(), "p", std::move(photos), random);
    EXPECT_TRUE(r.ok()) << r.message();
    return r.ok() ? *r : UploadOutcome{};
  }
  TempDir dir;
};

TEST_F(ImportTest, StoresNewPhotosScrambledAndSkipsDuplicates) {
  // Five photos go in and three are counted. "AAA" and "BBB" are stored, and the second "AAA" is
  // skipped as a duplicate within the same batch. The unreadable photo and the empty one count
  // neither as uploaded nor as skipped.
  auto out = run(
      {photo("jpg", "AAA"), photo("png", "BBB"), photo("jpg", "AAA"), photo("jpg", std::nullopt), photo("jpg", "")});
  EXPECT_EQ(out.uploaded, 2u);
  EXPECT_EQ(out.skipped, 1u);
  auto names = stored();
  ASSERT_EQ(names.size(), 2u);
  std::set<std::string> contents;
  for (const auto& n : names) {
    // Eight drawn characters, a dot and a three-letter extension make 12.
    ASSERT_EQ(n.size(), 12u) << n;
    contents.insert(*read_encrypted(images() / n));
    // The bytes on disk must differ from the decoded ones, which shows that the photo is not
    // stored in plain form.
    EXPECT_NE(slurp(images() / n), *read_encrypted(images() / n));
    // Read and write for the owner and nothing else, that is mode 0600. The mask drops bits
    // outside the nine permission bits before comparing.
    EXPECT_EQ(fs::status(images() / n).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_EQ(contents, (std::set<std::string>{"AAA", "BBB"}));
  // Hashes are of the plain bytes and follow the order of the batch, one per line with a closing
  // line feed. The duplicate adds no second line.
  EXPECT_EQ(slurp(hashes()), sha256_hex("AAA") + "\n" + sha256_hex("BBB") + "\n");
}

TEST_F(ImportTest, AllDuplicatesLeaveHashesByteForByte) {
  fs::create_directories(images());
  // A list with a CRLF, a blank line and a repeated hash. It must still be understood well enough
  // to skip both photos, yet stay as it is, because the file is rewritten only when there is
  // something to record. No photo lies in the folder, so the hash alone decides what is a
  // duplicate.
  const std::string listed = sha256_hex("AAA") + "\r\n\r\n" + sha256_hex("AAA") + "\n";
  spit(hashes(), listed);
  auto out = run({photo("jpg", "AAA"), photo("jpg", "AAA")});
  EXPECT_EQ(out.uploaded, 0u);
  EXPECT_EQ(out.skipped, 2u);
  EXPECT_TRUE(stored().empty());
  EXPECT_EQ(slurp(hashes()), listed);
}

TEST_F(ImportTest, EmptyBatchCreatesImagesButNoHashes) {
  // The folder is created even when there is nothing to put into it, whereas the hash list appears
  // only once there is a hash to write.
  auto out = run({});
  EXPECT_EQ(out.uploaded + out.skipped, 0u);
  EXPECT_TRUE(fs::is_directory(images()));
  EXPECT_FALSE(fs::exists(hashes()));
}

TEST_F(ImportTest, HashesFileIsNormalisedWhenAPhotoIsStored) {
  fs::create_directories(images());
  // The listed lines are AAA, a blank, BBB and AAA again. Storing CCC rewrites the file: line ends
  // become bare line feeds, the blank and the repeat go, the order of first appearance stays, and
  // CCC is added at the end.
  spit(hashes(), sha256_hex("AAA") + "\r\n\r\n" + sha256_hex("BBB") + "\n" + sha256_hex("AAA") + "\n");
  auto out = run({photo("jpg", "BBB"), photo("jpg", "CCC")});
  EXPECT_EQ(out.uploaded, 1u);
  EXPECT_EQ(out.skipped, 1u);
  EXPECT_EQ(slurp(hashes()), sha256_hex("AAA") + "\n" + sha256_hex("BBB") + "\n" + sha256_hex("CCC") + "\n");
}

TEST_F(ImportTest, ProjectNotFound) {
  // A project exists only if its folder does. The import must refuse before creating anything, or
  // a mistyped id would leave a new folder behind.
  auto r = import_photos(root(), "missing", {photo("jpg", "A")}, system_random());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "Project not found");
  EXPECT_FALSE(fs::exists(root() / "missing"));
}

// A drawn name that is already taken is drawn again: a stored photo is never replaced.
TEST_F(ImportTest, NameClashDrawsANewName) {
  fs::create_directories(images());
  ASSERT_TRUE(write_encrypted(images() / "01111111.jpg", "OLD").ok());
  // The counter is shared because the source is copied on its way into the import. Copies of the
  // function then continue one count instead of each starting at zero.
  auto calls = std::make_shared<int>(0);
  RandomSource clash = [calls] {
    std::array<std::uint8_t, 16> b{};
    b.fill(0x11);
    // The first four bytes, written in hex, become the name. Calls 0 and 1 give 01 11 11 11, which
    // is taken, and from call 2 on it is 02 11 11 11. The import thus has to draw three times
    // before it finds the free name 02111111.
    b[0] = (*calls)++ < 2 ? 0x01 : 0x02;
    return b;
  };
  auto out = run({photo("jpg", "NEW")}, clash);
  EXPECT_EQ(out.uploaded, 1u);
  EXPECT_EQ(*read_encrypted(images() / "01111111.jpg"), "OLD");
  EXPECT_EQ(*read_encrypted(images() / "02111111.jpg"), "NEW");
}

// A photo whose write fails is not stored, counts nowhere, and leaves no hash, so a later import
// of it stores it.
TEST_F(ImportTest, FailedWriteKeepsNoHash) {
  // Counts only writes to .png files, because the conditions in the hook are tested from left to
  // right. The first such write fails, while the later one and the .jpg go through.
  int writes = 0;
  kardelo_test::LogCapture logged;
  // The lambda bounds the life of the fault hook: it is gone before the checks below touch any
  // files.
  auto out = [&] {
    io::ScopedFaultHook fault([&](io::FaultPoint p, const fs::path& path) {
      return p == io::FaultPoint::Write && path.extension() == ".png" && ++writes == 1;
    });
    return run({photo("png", "FAILS"), photo("jpg", "OK"), photo("png", "FAILS")});
  }();
  const std::string err = logged.take();
  EXPECT_EQ(out.uploaded, 2u);  // the second copy of the failed photo is stored
  // The failed first copy must not have entered the set of known hashes, or the second copy would
  // be counted here as a duplicate and the photo would be lost.
  EXPECT_EQ(out.skipped, 0u);
  EXPECT_NE(err.find("write_encrypted failed for " + images().string()), std::string::npos) << err;

  TempDir other;
  fs::create_directories(other.path() / "q");
  kardelo_test::LogCapture logged2;
  // The same rule for a failure one step later: the photo's data is written, but moving it to its
  // final name fails. A fresh project keeps the counts apart from the first half. Its bare folder
  // is enough for an import, even without a result table.
  auto r = [&] {
    io::ScopedFaultHook fault([](io::FaultPoint p, const fs::path& path) {
      return p == io::FaultPoint::Rename && path.extension() == ".png";
    });
    return import_photos(other.path(), "q", {photo("png", "FAILS"), photo("jpg", "OK")}, system_random());
  }();
  logged2.take();
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->uploaded, 1u);
  EXPECT_EQ(slurp(other.path() / "q" / "images" / ".hashes"), sha256_hex("OK") + "\n");
  EXPECT_EQ(names_in(other.path() / "q" / "images").size(), 2u);  // .hashes and the one photo
}

// An import ended by a kill after storing a photo but before recording its hash: the next
// import finds the photo (by the marker the import left, or, for folders from before the marker,
// because photos outnumber hashes) and records it, so the same photo is not stored twice.
TEST_F(ImportTest, APhotoAnInterruptedImportLeftUnrecordedIsFoundByTheNextImport) {
  for (const bool with_marker : {true, false}) {
    SCOPED_TRACE(with_marker ? "marker left" : "no marker");
    TempDir other;
    fs::create_directories(other.path() / "q");
    // A complete import first, so that .hashes exists with one line. Adding a photo directly
    // afterwards gives two photos against one hash, which is the imbalance the case without a
    // marker depends on.
    ASSERT_TRUE(import_photos(other.path(), "q", {photo("jpg", "EARLIER")}, system_random()).ok());
    const fs::path imgs = images_dir(other.path(), "q");
    // What the kill left: the photo stored, its hash missing, perhaps the marker.
    ASSERT_TRUE(create_encrypted_exclusive(imgs / "abcdef12.jpg", "KILLED").ok());
    if (with_marker) spit(imgs / IMPORT_MARKER_NAME, "");
    std::vector<std::string> lines;
    // Installed after the preparing import, so the collected lines come from the recovering import
    // alone.
    vxr_core::ScopedLogSink sink([&](vxr_core::LogLevel, std::string_view line) { lines.emplace_back(line); });
    auto r = import_photos(other.path(), "q", {photo("jpg", "KILLED"), photo("jpg", "NEW")}, system_random());
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_EQ(r->uploaded, 1u);
    // The recovered photo is recorded before the batch is judged, so "KILLED" counts as a
    // duplicate and only "NEW" is uploaded.
    EXPECT_EQ(r->skipped, 1u);
    // The recovered hash stands after the earlier one and before the hash of the new photo.
    EXPECT_EQ(slurp(imgs / ".hashes"),
              sha256_hex("EARLIER") + "\n" + sha256_hex("KILLED") + "\n" + sha256_hex("NEW") + "\n");
    EXPECT_FALSE(fs::exists(imgs / IMPORT_MARKER_NAME));
    EXPECT_EQ(names_in(imgs).size(), 4u);  // .hashes and three photos, each once
    // One recovered photo gives one log line, and a normal new photo adds none. This is asserted
    // because the next check reads the first line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("abcdef12.jpg"), std::string::npos) << lines[0];
  }
}

// .hashes that cannot be written after photos were stored: the photos stay (the import answers
// them as uploaded), the marker stays, and the next import records them.
TEST_F(ImportTest, AnUnrecordedImportIsRecordedByTheNext) {
  std::vector<std::string> lines;
  vxr_core::ScopedLogSink sink([&](vxr_core::LogLevel, std::string_view line) { lines.emplace_back(line); });
  auto first = [&] {
    // Fails only the step that puts the new .hashes in place. The photos pass through the same
    // hook but have other names, so they are stored normally.
    io::ScopedFaultHook fault([&](io::FaultPoint p, const fs::path& path) {
      return p == io::FaultPoint::Rename && path.filename() == ".hashes";
    });
    return run({photo("jpg", "A"), photo("jpg", "B")});
  }();
  EXPECT_EQ(first.uploaded, 2u);
  EXPECT_FALSE(fs::exists(hashes()));
  EXPECT_TRUE(fs::exists(images() / IMPORT_MARKER_NAME));
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("cannot record photo hashes"), std::string::npos) << lines[0];
  // Sent in the opposite order, to show that recognition rests on content and not on position.
  // Both are skipped only if the unrecorded photos are hashed before the batch is compared.
  auto again = run({photo("jpg", "B"), photo("jpg", "A")});
  EXPECT_EQ(again.uploaded, 0u);
  EXPECT_EQ(again.skipped, 2u);
  // Only the number of hashes is checked. The photos have random names, so the order in which the
  // recovery finds them is not fixed.
  EXPECT_EQ(hash_lines(slurp(hashes())).size(), 2u);
  EXPECT_FALSE(fs::exists(images() / IMPORT_MARKER_NAME));
  EXPECT_EQ(stored().size(), 2u);
}

TEST(StoredPhotoNames, OnlyTheFormTheStoreDraws) {
  // Accepted are eight lowercase hex digits, a dot and an extension, which may be empty and in
  // either case. A second dot is refused, which keeps working images such as "abcdef12.pp.jpg"
  // out, and so are path separators and colons. "abcdefgh.jpg" has the right length but fails
  // because g and h are not hex digits.
  const std::pair<const char*, bool> cases[] = {
      {"abcdef12.jpg", true},     {"0123abcd.JPG", true},     {"0123abcd.", true},        {"0123abcd.heic", true},
      {".hashes", false},         {".import-pending", false}, {"abcdef12.pp.jpg", false}, {"abcdef12.tmp.jpg", false},
      {"ABCDEF12.jpg", false},    {"abcdef1.jpg", false},     {"abcdef123.jpg", false},   {"abcdef12jpg", false},
      {"abcdef12", false},        {"abcdef12.a/b", false},    {"abcdef12.a\\b", false},   {"abcdef12.a:b", false},
      {"../abcdef12.jpg", false}, {"data.csv", false},        {"abcdefgh.jpg", false},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(is_stored_photo_name(name), expected);
  }
  // The explicit length keeps the NUL inside the string. Built from the literal alone, it would
  // end at "abcdef12.j", which is a valid name.
  EXPECT_FALSE(is_stored_photo_name(std::string("abcdef12.j\0g", 12)));
  EXPECT_FALSE(is_stored_photo_name("abcdef12.\xff"));
}

// The extension is what follows the last dot of the file name, with its case kept. No dot means
// "jpg", but a trailing dot gives an empty extension. A dot that starts the name does not count,
// nor does one in a folder name, as "/x.d/a" shows.
TEST(ImportExtensions, Desktop) {
  struct Case {
    const char* path;
    const char* ext;
  } cases[] = {
      {"/x/a.JPG", "JPG"},   {"/x/a", "jpg"},       {"/x/a.", ""},
      {"/x/.hidden", "jpg"}, {"/x/a.b.png", "png"}, {"/x.d/a", "jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(desktop_extension(c.path), c.ext);
  }
}

// Here the extension is sent by a client and is held to a known set. Surrounding white space,
// including the wide space U+3000, and leading dots are removed and the rest is lowercased: "
// .JPEG " becomes "jpeg". What is then empty or not accepted, such as "HEIC" or "../x", falls back
// to "jpg".
TEST(ImportExtensions, Lan) {
  struct Case {
    const char* given;
    const char* ext;
  } cases[] = {
      {" .JPEG ", "jpeg"}, {"PNG", "png"}, {"HEIC", "jpg"},          {"", "jpg"},
      {"...", "jpg"},      {"jpg", "jpg"}, {"\u3000..png\t", "png"}, {"../x", "jpg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(lan_extension(c.given), c.ext);
  }
}

// The part after the last dot is replaced by the new suffix, so "a.b.PNG" keeps "a.b". A dot at
// the start belongs to the name, and without an extension the suffix is simply added.
TEST(WorkingImages, Names) {
  struct Case {
    const char* name;
    const char* pp;
  } cases[] = {{"a1b2c3d4.jpg", "a1b2c3d4.pp.jpg"},
               {"abc", "abc.pp.jpg"},
               {"abc.", "abc.pp.jpg"},
               {".abc", ".abc.pp.jpg"},
               {"a.b.PNG", "a.b.pp.jpg"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(working_image_name(c.name, "pp.jpg"), c.pp);
  }
}

class DeleteResultTest : public ImportTest {
 protected:
  // Imports `contents` and answers their stored names, in order.
  std::vector<std::string> import_named(const std::vector<std::string>& contents) {
    std::vector<std::string> names;
    for (const auto& c : contents) {
      // Stored names are random, so each photo is imported alone and its name found by comparing
      // the folder before and after. Content that is already stored adds no name and would shift
      // the indices of those that follow, which is why contents should differ within a call.
      auto before = stored();
      run({photo("jpg", c)});
      for (const auto& n : stored()) {
        if (std::find(before.begin(), before.end(), n) == before.end()) names.push_back(n);
      }
    }
    return names;
  }
};

TEST_F(DeleteResultTest, RemovesPhotosWorkingImagesAndTheirHashes) {
  auto names = import_named({"P1", "P2", "KEEP"});
  ASSERT_EQ(names.size(), 3u);
  // Only the two photos about to be deleted get working images. They are written as plain files,
  // since just their presence matters.
  for (int i = 0; i < 2; ++i) {
    spit(images() / working_image_name(names[i], "pp.jpg"), "pp");
    spit(images() / working_image_name(names[i], "tmp.jpg"), "tmp");
  }
  // .hashes with CRLF and blank lines becomes bare LFs without them.
  std::string listed = slurp(hashes());
  std::string crlf;
  for (const auto& h : hash_lines(listed)) crlf += h + "\r\n\r\n";
  spit(hashes(), crlf);
  // Names are separated by "|". The spaces around the first bar and the empty piece after the last
  // one are there on purpose: they must be trimmed or ignored without a log line, as the check on
  // the captured log shows.
  ASSERT_TRUE(write_project_rows(root(), "p",
                                 {{{"row_id", "r1"}, {"source_files", names[0] + " | " + names[1] + "|"}},
                                  {{"row_id", "r2"}, {"source_files", names[2]}}})
                  .ok());
  kardelo_test::LogCapture logged3;
  EXPECT_TRUE(delete_result_files(root(), "p", "r1"));
  EXPECT_EQ(logged3.take(), "");
  // The list would include leftover working images, so this equality covers the .pp and .tmp files
  // as well as the two photos.
  EXPECT_EQ(stored(), std::vector<std::string>{names[2]});
  EXPECT_EQ(slurp(hashes()), sha256_hex("KEEP") + "\n");
  ASSERT_EQ(read_project_rows(root(), "p").size(), 1u);

  // The same photos import again instead of being skipped.
  auto out = run({photo("jpg", "P1"), photo("jpg", "P2"), photo("jpg", "KEEP")});
  // A hash left behind would make the import skip a photo that no longer exists. P1 and P2 count
  // as new because their lines went with them, while KEEP is still known.
  EXPECT_EQ(out.uploaded, 2u);
  EXPECT_EQ(out.skipped, 1u);
}

TEST_F(DeleteResultTest, MissingPhotoKeepsItsHashLine) {
  auto names = import_named({"GONE"});
  // With the file gone there are no bytes to hash, so nothing tells which line belonged to it. The
  // row is still deleted without complaint and the line stays.
  fs::remove(images() / names[0]);
  ASSERT_TRUE(write_project_rows(root(), "p", {{{"row_id", "r1"}, {"source_files", names[0]}}}).ok());
  kardelo_test::LogCapture logged4;
  EXPECT_TRUE(delete_result_files(root(), "p", "r1"));
  EXPECT_EQ(logged4.take(), "");
  EXPECT_EQ(slurp(hashes()), sha256_hex("GONE") + "\n");
}

TEST_F(DeleteResultTest, UnknownRowChangesNothing) {
  ASSERT_TRUE(write_project_rows(root(), "p", {{{"row_id", "r1"}}}).ok());
  const std::string before = slurp(data_csv_path(root(), "p"));
  // An unknown id is answered with false, and the table must remain identical byte for byte, not
  // merely hold the same rows.
  EXPECT_FALSE(delete_result_files(root(), "p", "zz"));
  EXPECT_EQ(slurp(data_csv_path(root(), "p")), before);
}

// Names in source_files are outside input: one that leaves the images folder is skipped.
TEST_F(DeleteResultTest, PathTraversalLeavesOutsideFilesUntouched) {
  // The folder has to exist for "../x" to resolve from it to p/x. Without it the files outside
  // would survive merely because the path leads nowhere.
  fs::create_directories(images());
  ASSERT_TRUE(write_encrypted(root() / "p" / "x", "outside").ok());
  ASSERT_TRUE(write_encrypted(root() / "victim.jpg", "outside2").ok());
  // The working image that would belong to "../x". It must survive too, so the name has to be
  // refused before any working name is derived from it.
  spit(root() / "p" / "x.pp.jpg", "pp");
  ASSERT_TRUE(
      write_project_rows(root(), "p", {{{"row_id", "r1"}, {"source_files", "../x|..|../../victim.jpg|a\\b|c:d"}}})
          .ok());
  // Refused names do not stop the deletion: the answer is true and the row is gone, although no
  // file was removed.
  EXPECT_TRUE(delete_result_files(root(), "p", "r1"));
  EXPECT_EQ(*read_encrypted(root() / "p" / "x"), "outside");
  EXPECT_EQ(*read_encrypted(root() / "victim.jpg"), "outside2");
  EXPECT_TRUE(fs::exists(root() / "p" / "x.pp.jpg"));
  EXPECT_TRUE(fs::exists(root() / "p" / "data.csv"));
  EXPECT_TRUE(read_project_rows(root(), "p").empty());
}

// A row can name only stored photos for deletion: the store's own files stay, whatever the row
// says.
TEST_F(DeleteResultTest, TheStoresOwnFilesAreNeverDeleted) {
  auto names = import_named({"P1"});
  ASSERT_EQ(names.size(), 1u);
  spit(images() / working_image_name(names[0], "pp.jpg"), "pp");
  spit(images() / IMPORT_MARKER_NAME, "");
  // The real photo stands last, so the three refused names before it must be passed over without
  // ending the loop.
  ASSERT_TRUE(write_project_rows(root(), "p",
                                 {{{"row_id", "r1"},
                                   {"source_files", ".hashes|" + working_image_name(names[0], "pp.jpg") +
                                                        "|.import-pending|" + names[0]}}})
                  .ok());
  EXPECT_TRUE(delete_result_files(root(), "p", "r1"));
  EXPECT_TRUE(fs::exists(hashes()));
  EXPECT_TRUE(fs::exists(images() / IMPORT_MARKER_NAME));
  EXPECT_FALSE(fs::exists(images() / names[0]));  // the photo itself, and its working image, go
  EXPECT_FALSE(fs::exists(images() / working_image_name(names[0], "pp.jpg")));
  // The list is emptied but not removed, since the only hash in it belonged to the deleted photo.
  EXPECT_EQ(slurp(hashes()), "");
}

TEST_F(ImportTest, ImageView) {
  fs::create_directories(images());
  // The 0x89 byte is not valid text by itself, so the expected iVBORw== shows that raw bytes reach
  // the Base64 step unchanged.
  ASSERT_TRUE(write_encrypted(images() / "aaaa0001.png", std::string("\x89PNG", 4)).ok());
  ASSERT_TRUE(write_encrypted(images() / "aaaa0002.png", "stored").ok());
  // A plain, unscrambled working image beside a stored photo. It is served in place of that photo,
  // so asking for aaaa0002.png answers "work" with the type jpg instead of "stored" with png.
  spit(images() / "aaaa0002.pp.jpg", "work");
  ASSERT_TRUE(write_encrypted(images() / "noext", "a").ok());
  ASSERT_TRUE(write_encrypted(images() / "up.JPG", "ab").ok());
  ASSERT_TRUE(write_encrypted(images() / "dot.", "abc").ok());
  ASSERT_TRUE(write_encrypted(images() / "empty.jpeg", "").ok());
  // The store's own files beside the photos, each readable: only the name rule keeps them out.
  spit(images() / ".hashes", "0123abcd\n");
  spit(images() / ".skipped", "aaaa0001.png\n");
  spit(images() / IMPORT_MARKER_NAME, "");
  spit(images() / ".aaaa0001.png.tmp.42", "partial");
  spit(images() / "aaaa0001.tmp.jpg", "working copy");
  // The media type is the extension as written, so "up.JPG" gives image/JPG and "dot." gives an
  // empty subtype; a name without an extension counts as jpg. The name check is looser than the
  // one for deletion, as "noext" is served. A refused name answers "Invalid path" even if the file
  // exists, while an acceptable name without a file gives the system's error.
  struct Case {
    const char* id;
    const char* file;
    bool ok;
    std::string answer;
  } cases[] = {
      {"p", "aaaa0001.png", true, "data:image/png;base64,iVBORw=="},
      {"p", "aaaa0002.png", true, "data:image/jpg;base64,d29yaw=="},
      {"p", "noext", true, "data:image/jpg;base64,YQ=="},
      {"p", "up.JPG", true, "data:image/JPG;base64,YWI="},
      {"p", "dot.", true, "data:image/;base64,YWJj"},
      {"p", "empty.jpeg", true, "data:image/jpeg;base64,"},
      {"", "aaaa0001.png", false, "Invalid path"},
      {"p", "..", false, "Invalid path"},
      {"p", "../data.csv", false, "Invalid path"},
      {"p", "a\\b", false, "Invalid path"},
      {"p", "a:b", false, "Invalid path"},
      {"p", "missing.jpg", false, "No such file or directory (os error 2)"},
      {"p", ".hashes", false, "Invalid path"},
      {"p", ".skipped", false, "Invalid path"},
      {"p", IMPORT_MARKER_NAME, false, "Invalid path"},
      {"p", ".aaaa0001.png.tmp.42", false, "Invalid path"},
      {"p", "aaaa0002.pp.jpg", false, "Invalid path"},
      {"p", "AAAA0002.PP.JPG", false, "Invalid path"},
      {"p", "aaaa0001.tmp.jpg", false, "Invalid path"},
      {"nope", "aaaa0001.png", false, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.id) + "/" + c.file);
    auto r = image_data_url(root(), c.id, c.file);
    // Stops on a mismatch, because the next line reads either the value or the message depending
    // on the expected outcome.
    ASSERT_EQ(r.ok(), c.ok);
    EXPECT_EQ(c.ok ? *r : r.message(), c.answer);
  }
}

// Many imports, edits and a recognition-style merge on one project at the same time: every hash,
// every photo, every edit and every merged row survives.
TEST_F(ImportTest, ConcurrentImportsEditsAndMergesLoseNothing) {
  // Six importers with eight photos each make 48 different photos. Since each is sent twice, 96
  // photos are offered and half of them must be found to be duplicates.
  constexpr int IMPORTERS = 6, PHOTOS_EACH = 8, ROWS = 12;
  std::vector<ResultRow> rows;
  for (int i = 0; i < ROWS; ++i) rows.push_back({{"row_id", "r" + std::to_string(i)}});
  ASSERT_TRUE(write_project_rows(root(), "p", rows).ok());

  std::vector<std::thread> threads;
  for (int t = 0; t < IMPORTERS; ++t) {
    // The index is captured by value: the loop changes its variable while the threads are already
    // running. Everything else is captured by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int k = 0; k < PHOTOS_EACH; ++k) {
        // Every photo is sent twice, by two importers, so duplicates race as well.
        const std::string a = "photo-" + std::to_string(t) + "-" + std::to_string(k);
        // The neighbour's photo, wrapping round at the end: importer 5 sends photo-5-k together
        // with photo-0-k.
        const std::string b = "photo-" + std::to_string((t + 1) % IMPORTERS) + "-" + std::to_string(k);
        auto r = import_photos(root(), "p", {photo("jpg", a), photo("jpg", b)}, system_random());
        EXPECT_TRUE(r.ok());
      }
    });
  }
  for (int i = 0; i < ROWS; ++i) {
    threads.emplace_back([&, i] {
      auto r = apply_row_update(root(), "p", "r" + std::to_string(i), {{"chinese_name", "edit" + std::to_string(i)}});
      EXPECT_TRUE(r.ok() && *r);
    });
  }
  threads.emplace_back([&] {
    for (int m = 0; m < 10; ++m) {
      // One lock spans the read and the write. Released between them, it would let an edit slip in
      // and then be overwritten by the older rows. It is given up after each round, so edits and
      // imports can run between merges.
      auto guard = project_lock(root(), "p");
      auto current = read_project_rows(root(), "p");
      current.push_back({{"row_id", "m" + std::to_string(m)}});
      EXPECT_TRUE(write_project_rows(root(), "p", current).ok());
    }
  });
  // The checks below may start only when all threads have ended, since they read the files without
  // taking the lock.
  for (auto& t : threads) t.join();

  const auto listed = hash_lines(slurp(hashes()));
  EXPECT_EQ(listed.size(), static_cast<std::size_t>(IMPORTERS * PHOTOS_EACH));
  // A set drops repeats, so equal sizes mean that no hash was recorded twice.
  EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size());
  // One file for each distinct photo. A leftover marker or temporary file would raise the count.
  EXPECT_EQ(stored().size(), static_cast<std::size_t>(IMPORTERS * PHOTOS_EACH));
  auto final_rows = read_project_rows(root(), "p");
  ASSERT_EQ(final_rows.size(), static_cast<std::size_t>(ROWS + 10));
  // Reads by position: edits leave rows in place and merges append, so r0 to r11 are still the
  // first twelve of the 22 rows. The size asserted above keeps the index in range.
  for (int i = 0; i < ROWS; ++i) EXPECT_EQ(final_rows[i]["chinese_name"], "edit" + std::to_string(i));
}

}  // namespace
