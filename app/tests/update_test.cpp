// The updater against a loopback HTTPS feed made by the test: version comparison, manifest
// reading, progress pieces and their totals, HTTP failures, the minisign checks (done with keys
// and signatures from Debian's minisign) and the atomic install of a package.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kardelo_test/test_host_process.h"
#include "support/update_feed.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/semver.h"
#include "update/updater.h"

namespace {

using namespace kardelo_test;
using namespace zelvor_app::update;

// Checks the updater from its parts up to the whole program. Version parsing and manifest reading
// are tested on plain strings, the package checks on folders built in place, and the complete
// update through UpdaterFeedTest, which serves a manifest and a package from a local feed. There a
// test sets the feed's content first, then install() runs check and download and records the
// progress calls. What counts afterwards is both the error text and the disk: a refused update
// must leave version 1.6.0 in place with no temporary folder beside it.
TEST(SemVer, OrderAndParsing) {
  struct Case {
    const char* a;
    const char* b;
    int order;
  };
  // Numbers compare as numbers, so 1.10.0 is above 1.9.0 and pre-release 2 is below 10. A
  // pre-release comes before its release, a longer pre-release after its own prefix (alpha.1 after
  // alpha), and a word after a number (rc.1 after 1). A leading v and the build part after + do
  // not count.
  const Case cases[] = {
      {"1.6.0", "1.6.0", 0},
      {"1.6.1", "1.6.0", 1},
      {"1.7.0", "1.6.9", 1},
      {"2.0.0", "1.99.99", 1},
      {"1.10.0", "1.9.0", 1},
      {"1.6.0-beta", "1.6.0", -1},
      {"1.6.0-alpha", "1.6.0-beta", -1},
      {"1.6.0-alpha.1", "1.6.0-alpha", 1},
      {"1.6.0-2", "1.6.0-10", -1},
      {"1.6.0-rc.1", "1.6.0-1", 1},
      {"v1.6.0", "1.6.0", 0},
      {"1.6.0+build.5", "1.6.0", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    auto a = parse_semver(c.a);
    auto b = parse_semver(c.b);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(compare_semver(*a, *b), c.order);
    // Swapping the sides must turn the sign round, which catches a comparison that is right in one
    // direction only.
    EXPECT_EQ(compare_semver(*b, *a), -c.order);
  }
  // Exactly three numeric parts are required. Leading zeros are refused in the parts (01.6.0) and
  // in a numeric pre-release (1.6.0-01), and a trailing dash needs something after it.
  for (const char* bad : {"", "1.6", "1.6.0.1", "01.6.0", "1.6.x", "1.6.0-", "1.6.0-01", "1..0", "latest"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(parse_semver(bad).ok());
  }
}

TEST(UpdateManifest, ReadsTheLinuxEntry) {
  // The Windows entry comes first and has other values, so taking the first platform instead of
  // the matching one would show.
  auto m = parse_update_manifest(
      R"({"version":"1.7.0","notes":"修正","platforms":{"windows-x86_64":{"url":"x","signature":"y"},
          "linux-x86_64":{"url":"https://h/p.tar.gz","signature":"c2ln"}}})");
  ASSERT_TRUE(m.ok()) << m.message();
  EXPECT_EQ(m->version, "1.7.0");
  EXPECT_EQ(m->notes, std::optional<std::string>("修正"));
  EXPECT_EQ(m->url, "https://h/p.tar.gz");
  EXPECT_EQ(m->signature, "c2ln");
  // Notes are optional: a manifest without them still parses, and the field stays empty.
  auto no_notes =
      parse_update_manifest(R"({"version":"1.7.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})");
  ASSERT_TRUE(no_notes.ok());
  EXPECT_FALSE(no_notes->notes.has_value());

  const struct {
    const char* text;
    const char* error;
  } bad[] = {
      {"not json", "not a JSON object"},
      {R"({"platforms":{}})", "no version"},
      {R"({"version":"1.7.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})", "no linux-x86_64 entry"},
      {R"({"version":"1.7.0","platforms":{"linux-x86_64":{"url":"u"}}})", "needs a url and a signature"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.text);
    auto r = parse_update_manifest(b.text);
    ASSERT_FALSE(r.ok());
    // The message may say more than the listed text; it only has to contain it.
    EXPECT_NE(r.message().find(b.error), std::string::npos) << r.message();
  }
}

// Fixture for updates through the feed. The certificate and the two key pairs are made once and
// shared by the suite, while each test gets a fresh feed, work folder and installed copy at 1.6.0,
// so a test can spoil those without affecting the next one.
class UpdaterFeedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The folder comes first because the certificate and the keys are made inside it.
    dir_ = new TempDir();
    cert_ = new TestCertificate(TestCertificate::make(dir_->path()));
    key_ = new MinisignKeyPair(MinisignKeyPair::make(dir_->path(), "release"));
    other_key_ = new MinisignKeyPair(MinisignKeyPair::make(dir_->path(), "other"));
  }
  static void TearDownTestSuite() {
    // Deleted in the reverse order of creation, with the folder last.
    delete other_key_;
    delete key_;
    delete cert_;
    delete dir_;
  }

  void SetUp() override {
    feed_ = std::make_unique<UpdateFeed>(*cert_);
    prefix_ = work_.path() / "kardelo";
    make_prefix(prefix_, "1.6.0");
  }

  // A working configuration: the feed's address, the release public key, the test certificate as
  // the trusted CA, and 1.6.0 as the running version. Tests that need a broken one build their
  // own.
  UpdaterSettings settings() const {
    return {feed_->base() + "/latest.json", key_->setting, cert_->cert.string(), "1.6.0"};
  }

  Updater updater() const {
    auto u = Updater::obtain(settings());
    // ASSERT macros work only in functions returning void, so a bad configuration is thrown and
    // GoogleTest reports it as a failure of the test.
    if (!u) throw std::runtime_error(u.message());
    return std::move(*u);
  }

  // Serves `bytes` as the package, signed by `signer` (or with the given signature).
  void offer(const std::string& bytes, const std::string& signature) {
    feed_->package = bytes;
    // The notes go in as JSON text, which is why the quotes are part of the string; the literal
    // null stands for no notes.
    feed_->set_manifest("1.7.0", "\"新版\"", signature);
  }

  // Writes the bytes to a file, since the signer works on files, and returns the signature in the
  // form the manifest carries. With `legacy` the signature is made in the older unhashed form,
  // which the updater refuses.
  std::string signed_file(const std::string& bytes, const MinisignKeyPair& signer, bool legacy = false) {
    // The counter keeps the names apart when one test signs several files.
    const fs::path f = work_.path() / ("signed-" + std::to_string(counter_++));
    write_text(f, bytes);
    return signer.sign(f, legacy);
  }

  // One call of the progress callback: the bytes in this piece, not a running sum, and the full
  // size when the server announced it.
  struct Piece {
    std::uint64_t length;
    std::optional<std::uint64_t> total;
  };

  // Runs a whole update against prefix_ and adds a Piece for each progress call. It returns the
  // first failure: that of the check, "no offer" when the feed has nothing newer, or that of the
  // download and install.
  vxr_core::Status install(std::vector<Piece>& pieces) {
    auto u = updater();
    auto offer = u.check();
    if (!offer) return offer.error();
    if (!offer->has_value()) return vxr_core::Error{"no offer"};
    return u.download_and_install(**offer, prefix_, [&](std::uint64_t length, std::optional<std::uint64_t> total) {
      pieces.push_back({length, total});
      // Tells the feed, from inside the callback, how much the client has received.
      feed_->client_took(length);
    });
  }

  // For use after a refused update: the installed version must still be the one SetUp wrote.
  void expect_untouched() {
    EXPECT_EQ(read_text(prefix_ / "share" / "kardelo" / "VERSION"), "1.6.0\n");
    expect_nothing_left_beside();
  }

  // No download or old copy is left beside the installation.
  void expect_nothing_left_beside() {
    for (const auto& e : fs::directory_iterator(work_.path())) {
      // rfind with position 0 looks only at the start of the name, giving 0 when the prefix is
      // there. Other files of the test, such as signed-0, may stay.
      EXPECT_NE(e.path().filename().string().rfind(".kardelo-update-", 0), 0u) << e.path();
    }
  }

  // Repeatable filler from a linear congruential generator: the same seed gives the same bytes on
  // each run. Unsigned arithmetic wraps at 32 bits by definition. With seed 7 the first state is
  // 3429651764; shifted right by 16 that is 52332, whose low byte is 108.
  static std::string random_bytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned v = seed;
    for (auto& c : s) {
      v = v * 1103515245u + 12345u;
      c = static_cast<char>(v >> 16);
    }
    return s;
  }

  static TempDir* dir_;
  static TestCertificate* cert_;
  static MinisignKeyPair* key_;
  static MinisignKeyPair* other_key_;
  // New for each test, unlike the static members above. The installation, the signed files and the
  // updater's temporary folders all lie directly in it, which lets expect_nothing_left_beside find
  // leftovers by listing one folder.
  TempDir work_;
  fs::path prefix_;
  std::unique_ptr<UpdateFeed> feed_;
  int counter_ = 0;
};

TempDir* UpdaterFeedTest::dir_ = nullptr;
TestCertificate* UpdaterFeedTest::cert_ = nullptr;
MinisignKeyPair* UpdaterFeedTest::key_ = nullptr;
MinisignKeyPair* UpdaterFeedTest::other_key_ = nullptr;

TEST_F(UpdaterFeedTest, CheckOffersOnlyANewerVersion) {
  const struct {
    const char* version;
    const char* notes;
    bool offered;
  } cases[] = {{"1.6.0", "null", false},
               {"1.5.9", "null", false},
               {"1.6.0-rc.1", "null", false},
               {"1.6.1", "null", true},
               {"1.7.0", "\"修正錯誤\"", true}};
  // The running version is 1.6.0, so 1.6.0-rc.1 is not offered: a pre-release sorts before its
  // release. Offers are made here although no package was signed, because check() does not verify
  // the signature.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    feed_->set_manifest(c.version, c.notes, "c2ln");
    auto offer = updater().check();
    ASSERT_TRUE(offer.ok()) << offer.message();
    // Having nothing to offer is a success with an empty value, not an error.
    ASSERT_EQ(offer->has_value(), c.offered);
    if (!c.offered) continue;
    EXPECT_EQ((*offer)->version, c.version);
    EXPECT_EQ((*offer)->current_version, "1.6.0");
    EXPECT_EQ((*offer)->notes.has_value(), std::string(c.notes) != "null");
  }
}

TEST_F(UpdaterFeedTest, SettingsAndTransportAreChecked) {
  EXPECT_EQ(Updater::obtain({"", "", "", "1.6.0"}).message(), "this build has no update feed configured");
  // A plain http feed is refused while the settings are read, before any request.
  EXPECT_FALSE(Updater::obtain({"http://127.0.0.1/latest.json", key_->setting, "", "1.6.0"}).ok());
  // The address is good here, so the refusal is about the public key.
  EXPECT_FALSE(Updater::obtain({feed_->base() + "/latest.json", "bm90IGEga2V5", "", "1.6.0"}).ok());
  // The test certificate is trusted only through the setting: without it the peer is refused.
  feed_->set_manifest("1.7.0", "null", "c2ln");
  auto untrusted = Updater::obtain({feed_->base() + "/latest.json", key_->setting, "", "1.6.0"});
  // Leaving out the CA file is a valid setting; the refusal comes when check() connects.
  ASSERT_TRUE(untrusted.ok());
  auto r = untrusted->check();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.message().find("failed"), std::string::npos) << r.message();
  // A package address that is not https is refused before anything is fetched.
  feed_->manifest =
      R"({"version":"1.7.0","platforms":{"linux-x86_64":{"url":"http://127.0.0.1:1/pkg","signature":"c2ln"}}})";
  auto offer = updater().check();
  // The manifest itself is accepted and offered. The address of the package is judged only at the
  // download, unlike that of the feed, which obtain() checks.
  ASSERT_TRUE(offer.ok() && offer->has_value());
  std::vector<Piece> pieces;
  auto done = updater().download_and_install(**offer, prefix_, [&](std::uint64_t l, std::optional<std::uint64_t> t) {
    pieces.push_back({l, t});
  });
  EXPECT_EQ(done.message(), "refused a non-HTTPS update address");
  EXPECT_TRUE(pieces.empty());
  expect_untouched();
}

TEST_F(UpdaterFeedTest, PiecesCarryTheContentLengthOrNone) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked, no Content-Length" : "Content-Length 2500");
    // 2500 bytes, matching the pieces 1000 + 1000 + 500 set below.
    const std::string bytes = random_bytes(2500, 7);
    // Signed with the right key, so the update gets past the signature check and fails at a known
    // later step.
    offer(bytes, signed_file(bytes, *key_));
    feed_->pieces = {1000, 1000, 500};
    feed_->chunked = chunked;
    std::vector<Piece> pieces;
    auto r = install(pieces);
    // The bytes verify but are no package: refused at unpacking, after every piece.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.message(), "the update package could not be unpacked");
    ASSERT_EQ(pieces.size(), 3u);
    const std::uint64_t lengths[] = {1000, 1000, 500};
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(pieces[i].length, lengths[i]);
      // A chunked answer has no Content-Length, so the total is unknown for each piece; otherwise
      // each carries the full 2500, not what remains.
      EXPECT_EQ(pieces[i].total, chunked ? std::nullopt : std::optional<std::uint64_t>(2500));
    }
    expect_untouched();
  }
}

TEST_F(UpdaterFeedTest, HttpFailureSendsNoPiece) {
  offer("whatever", "c2ln");
  // The status is judged before the body: no progress is reported, and the invalid signature never
  // comes into play.
  feed_->package_status = 404;
  std::vector<Piece> pieces;
  auto r = install(pieces);
  EXPECT_EQ(r.message(), "Download request failed with status: 404 Not Found");
  EXPECT_TRUE(pieces.empty());
  expect_untouched();
}

TEST_F(UpdaterFeedTest, BadSignaturesAreRefusedAfterTheDownloadAndInstallNothing) {
  const fs::path next = work_.path() / "next";
  make_prefix(next, "1.7.0");
  const std::string package = make_package(next, work_.path() / "next.tar.gz");
  fs::remove_all(next);
  std::string flipped = package;
  // Flipping the lowest bit of one byte in the middle keeps the size the same, so only the
  // signature can give the change away.
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x01);
  const std::string good_sig = signed_file(package, *key_);

  // The trusted comment altered after signing: the global signature no longer holds.
  const fs::path sig_file = work_.path() / "tampered.minisig";
  {
    const fs::path f = work_.path() / "tampered";
    write_text(f, package);
    key_->sign(f);
    std::string text = read_text(f.string() + ".minisig");
    // The search starts with the newline because the "untrusted comment: " line also contains
    // "trusted comment: ". Adding 1 steps over that newline to the start of the right line.
    const auto at = text.find("\ntrusted comment: ") + 1;
    // Only the case changes. The signature over the package still holds; the global signature,
    // which covers the trusted comment as well, does not.
    text.replace(at, std::string("trusted comment: kardelo").size(), "trusted comment: KARDELO");
    write_text(sig_file, text);
  }
  // Each case breaks one thing and expects its own message, so a refusal for the wrong reason
  // fails the test.
  const struct {
    const char* name;
    std::string served;
    std::string signature;
    const char* error;
  } cases[] = {
      {"a flipped byte", flipped, good_sig, "the update package's signature does not verify"},
      {"another key", package, signed_file(package, *other_key_), "not with the configured key"},
      {"legacy unhashed signature", package, signed_file(package, *key_, true), "algorithm is not ED"},
      {"altered trusted comment", package, base64(read_text(sig_file)), "trusted comment does not verify"},
      {"not a signature", package, base64("garbage"), "not a minisign signature file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    offer(c.served, c.signature);
    feed_->pieces = {4096};
    std::vector<Piece> pieces;
    auto r = install(pieces);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.message().find(c.error), std::string::npos) << r.message();
    std::uint64_t sum = 0;
    for (const auto& p : pieces) sum += p.length;
    // The signature is judged on the complete download: the pieces add up to the served size even
    // when the update is refused.
    EXPECT_EQ(sum, c.served.size()) << "every piece was reported before the refusal";
    expect_untouched();
  }
}

TEST_F(UpdaterFeedTest, AGoodPackageReplacesTheInstallation) {
  const fs::path next = work_.path() / "next";
  make_prefix(next, "1.7.0");
  const std::string package = make_package(next, work_.path() / "next.tar.gz");
  fs::remove_all(next);
  // The feed serves the package from the string in memory, so neither the folder nor the archive
  // is needed any more.
  fs::remove(work_.path() / "next.tar.gz");
  offer(package, signed_file(package, *key_));
  feed_->pieces = {1000, 1000, 1000, 1000};
  std::vector<Piece> pieces;
  auto r = install(pieces);
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(read_text(prefix_ / "share" / "kardelo" / "VERSION"), "1.7.0\n");
  // The program has to be replaced too, not just the VERSION file; its content ends with the
  // version it was made for.
  EXPECT_EQ(read_text(prefix_ / "bin" / "kardelo"), elf_image(ET_DYN, true) + "kardelo 1.7.0\n");
  std::uint64_t sum = 0;
  for (const auto& p : pieces) {
    sum += p.length;
    // The total stays the size of the whole package from the first piece to the last.
    EXPECT_EQ(p.total, std::optional<std::uint64_t>(package.size()));
  }
  EXPECT_EQ(sum, package.size());
  expect_nothing_left_beside();
}

// A package is swapped in only when it holds what the program needs to start; any other is
// refused before the swap, with the installed copy untouched and nothing left beside it.
TEST(InstallPackage, RefusesAPackageThatCouldNotStart) {
  Elf64_Ehdr own{};
  const std::string own_image = elf_image(ET_DYN, true);
  // An image made without naming a machine shows which one elf_image uses by default. The header
  // is copied out because the string's bytes need not be aligned for the struct.
  std::memcpy(&own, own_image.data(), sizeof own);
  // Picks a machine that differs from the default: AArch64 when that is x86-64, otherwise x86-64.
  const std::uint16_t other_machine = own.e_machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
  const fs::path program = "bin/kardelo";
  const fs::path library = "lib/kardelo/libkardelo_program.so";
  const fs::path shared = "share/kardelo";
  // Each change is applied to a complete 1.7.0 tree before it is packed, so the package differs
  // from a good one in that respect alone. The expected error is compared in full.
  const struct {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::string error;  // empty: installed
  } cases[] = {
      {"complete", [](const fs::path&) {}, ""},
      {"the library a link inside the package",
       [&](const fs::path& next) {
         fs::rename(next / library, next / "lib/kardelo/libkardelo_program.so.1");
         // A relative target counts from the folder of the link, so this one stays in lib/kardelo
         // and the package is accepted.
         fs::create_symlink("libkardelo_program.so.1", next / library);
       },
       ""},
      {"only bin/kardelo and share/kardelo", [&](const fs::path& next) { fs::remove_all(next / "lib"); },
       "the update package holds no program library lib/kardelo/libkardelo_program.so"},
      {"bin/kardelo a shell script",
       [&](const fs::path& next) { write_text(next / program, "#!/bin/sh\necho 1.7.0\n"); },
       "the update package's bin/kardelo cannot run on this computer: it is not a compiled program (a script or "
       "another kind of file)"},
      {"bin/kardelo for another machine",
       [&](const fs::path& next) { write_text(next / program, elf_image(ET_DYN, true, other_machine)); },
       "the update package's bin/kardelo cannot run on this computer: it is built for another kind of machine"},
      {"bin/kardelo a library", [&](const fs::path& next) { write_text(next / program, elf_image(ET_DYN, false)); },
       "the update package's bin/kardelo cannot run on this computer: it is not an executable program"},
      {"bin/kardelo not executable",
       [&](const fs::path& next) { fs::permissions(next / program, fs::perms::owner_read | fs::perms::owner_write); },
       "the update package holds no bin/kardelo program"},
      {"bin/kardelo a link to a system program",
       [&](const fs::path& next) {
         // The program must go first, as create_symlink fails when the name is taken.
         fs::remove(next / program);
         fs::create_symlink("/bin/true", next / program);
       },
       "the update package holds a link that leaves it: bin/kardelo -> /bin/true"},
      {"the library a text file", [&](const fs::path& next) { write_text(next / library, "INPUT(-lc)\n"); },
       "the update package's lib/kardelo/libkardelo_program.so cannot run on this computer: it is not a compiled "
       "library"},
      {"the library for another machine",
       [&](const fs::path& next) { write_text(next / library, elf_image(ET_DYN, false, other_machine)); },
       "the update package's lib/kardelo/libkardelo_program.so cannot run on this computer: it is built for another "
       "kind of machine"},
      {"the library a fixed-address program",
       [&](const fs::path& next) { write_text(next / library, elf_image(ET_EXEC, true)); },
       "the update package's lib/kardelo/libkardelo_program.so cannot run on this computer: it is not a shared "
       "library"},
      {"share/kardelo a link to /etc",
       [&](const fs::path& next) {
         fs::remove_all(next / shared);
         fs::create_symlink("/etc", next / shared);
       },
       "the update package holds a link that leaves it: share/kardelo -> /etc"},
      {"a link climbing out of the package",
       [&](const fs::path& next) { fs::create_symlink("../../../etc/passwd", next / shared / "passwd"); },
       "the update package holds a link that leaves it: share/kardelo/passwd -> ../../../etc/passwd"},
      // Written out, self/../../.. stays inside; followed, self is share/kardelo itself and the
      // third ".." leaves.
      {"a link out through another link",
       [&](const fs::path& next) {
         fs::create_symlink(".", next / shared / "self");
         fs::create_symlink("self/../../..", next / shared / "escape");
       },
       "the update package holds a link that leaves it: share/kardelo/escape -> self/../../.."},
      {"share/kardelo missing", [&](const fs::path& next) { fs::remove_all(next / "share"); },
       "the update package holds no share/kardelo folder"},
      {"share/kardelo a file",
       [&](const fs::path& next) {
         fs::remove_all(next / shared);
         // Something does exist at that path, but it is not a folder, so the message is the same
         // as when it is missing.
         write_text(next / shared, "");
       },
       "the update package holds no share/kardelo folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so an earlier install cannot influence a later one.
    TempDir dir;
    const fs::path prefix = dir.path() / "kardelo";
    make_prefix(prefix, "1.6.0");
    const fs::path next = dir.path() / "next";
    make_prefix(next, "1.7.0");
    c.change(next);
    make_package(next, dir.path() / "next.tar.gz");
    // Removed so that the listing at the end can name exactly what may remain.
    fs::remove_all(next);
    {
      // `work` is destroyed at the end of this block, before the folder is listed. Widening its
      // scope would make the listing run while the work folder is still in use.
      auto work = UpdateWorkDir::create(prefix);
      ASSERT_TRUE(work.ok()) << work.message();
      auto installed = install_package(dir.path() / "next.tar.gz", *work, prefix);
      if (c.error.empty()) {
        ASSERT_TRUE(installed.ok()) << installed.message();
      } else {
        ASSERT_FALSE(installed.ok());
        EXPECT_EQ(installed.message(), c.error);
      }
    }
    EXPECT_EQ(read_text(prefix / "share" / "kardelo" / "VERSION"), c.error.empty() ? "1.7.0\n" : "1.6.0\n");
    std::vector<std::string> beside;
    for (const auto& e : fs::directory_iterator(dir.path())) beside.push_back(e.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before the comparison.
    std::sort(beside.begin(), beside.end());
    EXPECT_EQ(beside, (std::vector<std::string>{"kardelo", "next.tar.gz"}));
  }
}

// The package of a failed install as the issue found it, through the whole update: refused after
// the download and the signature check, and the running copy stays.
TEST_F(UpdaterFeedTest, APackageWithoutTheProgramLibraryIsRefused) {
  const fs::path next = work_.path() / "next";
  make_prefix(next, "1.7.0");
  // Only the library is taken away, and the package is then signed with the right key: the
  // signature holds, and the refusal comes from the look at the content.
  fs::remove_all(next / "lib");
  const std::string package = make_package(next, work_.path() / "next.tar.gz");
  fs::remove_all(next);
  fs::remove(work_.path() / "next.tar.gz");
  offer(package, signed_file(package, *key_));
  feed_->pieces = {4096};
  std::vector<Piece> pieces;
  auto r = install(pieces);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.message(), "the update package holds no program library lib/kardelo/libkardelo_program.so");
  expect_untouched();
}

TEST(InstallPrefix, OnlyAKardeloPrefixIsReplaced) {
  TempDir dir;
  make_prefix(dir.path() / "ok", "1.6.0");
  EXPECT_TRUE(check_install_prefix(dir.path() / "ok").ok());
  fs::create_directories(dir.path() / "shared" / "bin");
  fs::create_directories(dir.path() / "shared" / "share" / "kardelo");
  // The prefix has both bin/kardelo and share/kardelo, but another program lives in its bin
  // folder. Replacing the whole prefix would remove that program too, so the prefix is refused.
  write_text(dir.path() / "shared" / "bin" / "ls", "");
  write_text(dir.path() / "shared" / "bin" / "kardelo", "");
  EXPECT_FALSE(check_install_prefix(dir.path() / "shared").ok());
  // A bin folder alone, without the program or its share folder, does not make an installation.
  fs::create_directories(dir.path() / "bare" / "bin");
  EXPECT_FALSE(check_install_prefix(dir.path() / "bare").ok());
  EXPECT_FALSE(check_install_prefix("/").ok());
}

// The commands of the real program against the loopback feed: no newer version gives null and
// the install refuses with the fixed text, sending no progress event.
TEST_F(UpdaterFeedTest, CommandsOfTheProgramWithNoNewerVersion) {
  feed_->set_manifest("1.6.0", "null", "c2ln");
  TempDir data;
  // The feed address, public key and CA file that settings() hands to the library reach the
  // program as NAME=value entries.
  TestHostProcess host(data.path(),
                       {"KARDELO_UPDATE_ENDPOINT=" + feed_->base() + "/latest.json",
                        "KARDELO_UPDATE_PUBKEY=" + key_->setting, "KARDELO_UPDATE_CA_FILE=" + cert_->cert.string()});
  auto check = host.invoke("check_for_update");
  ASSERT_TRUE(check.ok) << check.raw;
  EXPECT_TRUE(check.value.is_null());
  auto install = host.invoke("download_and_install_update");
  ASSERT_FALSE(install.ok);
  EXPECT_EQ(install.value, "目前已是最新版本，無更新可安裝。");

  // The same process is asked again after the feed has changed, so the earlier "nothing newer"
  // must not be remembered.
  feed_->set_manifest("1.7.0", "null", "c2ln");
  check = host.invoke("check_for_update");
  ASSERT_TRUE(check.ok) << check.raw;
  // Missing notes appear as an explicit null, and the key stays in the answer.
  EXPECT_EQ(check.raw, R"({"ok":true,"value":{"version":"1.7.0","current_version":"1.6.0","notes":null}})");
}

}  // namespace
