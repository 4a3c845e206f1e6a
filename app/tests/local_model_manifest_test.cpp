// The model manifest, the SHA-256 check of a model file, and the settings file's reading and
// exact written form.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "common/atomic_file.h"
#include "common/sha256.h"
#include "kardelo_test/temp_dir.h"
#include "local_model/catalogue.h"
#include "local_model/manifest.h"
#include "local_model/settings.h"

namespace zelvor_app {
namespace {

namespace fs = std::filesystem;
using kardelo_test::TempDir;

// Exercises the catalogue lookup, the manifest, the digest check and the settings file, with the
// file tests each in their own temporary folder. Tables of raw text fix what the two readers
// accept, and exact string comparisons fix what is written. Both readers turn unusable content
// into an empty or default value rather than an error, so the tables compare values, while saving
// returns a status. Disk failures come from a scoped fault hook that lives only inside a lambda,
// so the reads after it see the real file.
void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream o(p, std::ios::binary | std::ios::trunc);
  o << bytes;
}

std::string slurp(const fs::path& p) { return vxr_core::io::read_file(p).value(); }

TEST(Catalogue, OneModelWithItsFilesInDownloadOrder) {
  ASSERT_EQ(local_model_catalogue().size(), 1u);
  const LocalModelSpec* spec = find_catalogue_model("qwen3-vl-2b-q8");
  ASSERT_NE(spec, nullptr);
  // Comparing addresses shows that the lookup returns a pointer into the catalogue itself, not to
  // a copy.
  EXPECT_EQ(spec, &local_model_catalogue()[0]);
  ASSERT_EQ(spec->files.size(), 2u);
  std::uint64_t total = 0;
  for (const auto& f : spec->files) {
    SCOPED_TRACE(f.file_name);
    EXPECT_EQ(f.repo, "ggml-org/Qwen3-VL-2B-Instruct-GGUF");
    EXPECT_EQ(f.sha256.size(), 64u);
    // Lower case matters because the file check compares digests letter by letter, as the
    // FileCheck test below shows.
    EXPECT_EQ(f.sha256.find_first_not_of("0123456789abcdef"), std::string::npos);
    total += f.size_bytes;
  }
  // The stored total has to be changed together with the file sizes: 1834427296 + 445053056 =
  // 2279480352, which is already too large for a signed 32-bit integer.
  EXPECT_EQ(total, spec->total_size_bytes);
  EXPECT_EQ(spec->files[1].file_name.find("mmproj"), 0u);
  // The published files: names, sizes and digests (a placeholder digest would refuse every download).
  const struct {
    const char* name;
    std::uint64_t size;
    const char* sha256;
  } published[] = {
      {"Qwen3-VL-2B-Instruct-Q8_0.gguf", 1834427296ULL,
       "b7802e29f71a9e5b5e3f83f613df898a2204342dcea71a231ea501d481813c39"},
      {"mmproj-Qwen3-VL-2B-Instruct-Q8_0.gguf", 445053056ULL,
       "69066c8f279ec85ff48ab4059f6ebba0d2932ca57667f2bbdac7d9805bca9e7b"},
  };
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(published[i].name);
    EXPECT_EQ(spec->files[i].file_name, published[i].name);
    EXPECT_EQ(spec->files[i].size_bytes, published[i].size);
    EXPECT_EQ(spec->files[i].sha256, published[i].sha256);
  }
  // The lookup neither folds case nor trims spaces, and an id outside the catalogue gives a null
  // pointer that callers must test for.
  for (const char* id : {"Qwen3-VL-2B-Q8", " qwen3-vl-2b-q8", "qwen3-vl-2b-q8 ", "ppocr-v6", ""}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(find_catalogue_model(id), nullptr);
  }
  EXPECT_EQ(model_file_path("/m", "qwen3-vl-2b-q8", "a.gguf"), fs::path("/m/qwen3-vl-2b-q8/a.gguf"));
}

TEST(Manifest, DefectiveFilesReadAsEmpty) {
  struct Case {
    const char* name;
    std::string text;
    Manifest expected;
  };
  const ModelStatus ok = ModelStatus::downloaded();
  // Reading is all or nothing: one unknown status word also drops the valid entry beside it.
  // Unknown top-level keys are merely skipped. Duplicates depend on the level: a repeated id keeps
  // its later value, but a repeated "models" key makes the whole file count as empty.
  const Case cases[] = {
      {"valid",
       R"({"models":{"a":"Downloaded","b":"Downloading","c":"NotDownloaded","d":{"Error":"x"}}})",
       {{"a", ok},
        {"b", ModelStatus::downloading()},
        {"c", ModelStatus::not_downloaded()},
        {"d", ModelStatus::failed("x")}}},
      {"other top-level keys skipped",
       R"({"version":[1,{"models":2}],"models":{"a":"Downloaded"},"z":null})",
       {{"a", ok}}},
      {"an id twice: the later counts", R"({"models":{"a":"Downloading","a":"Downloaded"}})", {{"a", ok}}},
      {"white space around", " \r\n\t{\"models\":{}} \n", {}},
      {"not JSON", "{models", {}},
      {"empty", "", {}},
      {"not UTF-8", "{\"models\":{\"\xff\":\"Downloaded\"}}", {}},
      {"no models key", R"({"a":"Downloaded"})", {}},
      {"models twice", R"({"models":{"a":"Downloaded"},"models":{"b":"Downloaded"}})", {}},
      {"unknown status word", R"({"models":{"a":"Done","b":"Downloaded"}})", {}},
      {"Error as a plain string", R"({"models":{"a":"Error"}})", {}},
      {"Error with a second key", R"({"models":{"a":{"Error":"x","y":1}}})", {}},
      {"models not an object", R"({"models":["a"]})", {}},
      {"trailing text", R"({"models":{"a":"Downloaded"}} x)", {}},
      {"top level an array", R"([{"models":{}}])", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir.path() / "manifest.json", c.text);
    // read_manifest takes the folder and adds the file name itself.
    EXPECT_EQ(read_manifest(dir.path()), c.expected);
  }
}

TEST(Manifest, UpdatesCreateTheFolderAndWriteThePrettyForm) {
  TempDir dir;
  const fs::path models = dir.path() / "a" / "b" / "local_models";
  // Neither folder nor manifest exists yet, and an id without an entry counts as not downloaded.
  EXPECT_EQ(model_status(models, "qwen3-vl-2b-q8"), ModelStatus::not_downloaded());
  ASSERT_TRUE(set_model_status(models, "qwen3-vl-2b-q8", ModelStatus::downloaded()).ok());
  EXPECT_EQ(slurp(models / "manifest.json"), "{\n  \"models\": {\n    \"qwen3-vl-2b-q8\": \"Downloaded\"\n  }\n}");

  const std::string text = "say \"hi\" \\ now\nline\t\x01 錯誤";
  ASSERT_TRUE(set_model_status(models, "m2", ModelStatus::failed(text)).ok());
  // "m2" was added second but is written first: ids come out in sorted order, not in order of
  // insertion.
  EXPECT_EQ(
      slurp(models / "manifest.json"),
      "{\n  \"models\": {\n    \"m2\": {\n      \"Error\": \"say \\\"hi\\\" \\\\ now\\nline\\t\\u0001 錯誤\"\n    },\n"
      "    \"qwen3-vl-2b-q8\": \"Downloaded\"\n  }\n}");
  EXPECT_EQ(model_status(models, "m2"), ModelStatus::failed(text));
  EXPECT_EQ(serialise_manifest({}), "{\n  \"models\": {}\n}");

  // A malformed manifest is replaced by one holding only the updated id.
  write_file(models / "manifest.json", R"({"models":{"x":"Downloaded"},"extra":1,"models":{}})");
  ASSERT_TRUE(set_model_status(models, "y", ModelStatus::downloading()).ok());
  EXPECT_EQ(read_manifest(models), (Manifest{{"y", ModelStatus::downloading()}}));
}

// An update has to read the whole manifest, change one id and write it all back. If two updates
// overlapped, the later write would drop the other's id, so 8 threads with 10 distinct ids each
// must leave exactly 80 entries.
TEST(Manifest, ConcurrentUpdatesAreNotLost) {
  TempDir dir;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The thread number is captured by value because the loop changes t while earlier threads are
    // still running.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        // Inside the lambda a failed ASSERT only returns from that thread's function; the other
        // threads carry on.
        ASSERT_TRUE(
            set_model_status(dir.path(), "m" + std::to_string(t) + "-" + std::to_string(i), ModelStatus::downloaded())
                .ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(read_manifest(dir.path()).size(), 80u);
}

TEST(Manifest, AFailedWriteKeepsThePreviousFile) {
  TempDir dir;
  ASSERT_TRUE(set_model_status(dir.path(), "a", ModelStatus::downloaded()).ok());
  const std::string before = slurp(dir.path() / "manifest.json");
  auto r = [&] {
    // Failing the rename stops the update at its last step, after the new text was written under
    // another name. The old manifest must still be there byte for byte.
    vxr_core::io::ScopedFaultHook fault(
        [](vxr_core::io::FaultPoint p, const fs::path&) { return p == vxr_core::io::FaultPoint::Rename; });
    return set_model_status(dir.path(), "a", ModelStatus::failed("x"));
  }();
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(slurp(dir.path() / "manifest.json"), before);
}

TEST(FileCheck, DigestsCompareExactly) {
  TempDir dir;
  const fs::path file = dir.path() / "model.gguf";
  const std::string content(20000, 'q');  // more than two read blocks
  write_file(file, content);
  const std::string digest = vxr_core::sha256_hex(content);
  // The check returns an error or nothing, so a false value means that the digest matches.
  EXPECT_FALSE(verify_file_sha256(file, digest));

  std::string upper = digest;
  // std::toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The same digest in capitals is refused, and the message shows both spellings unchanged.
  auto mismatch = verify_file_sha256(file, upper);
  ASSERT_TRUE(mismatch);
  EXPECT_EQ(mismatch->message(), "hash mismatch: expected " + upper + ", got " + digest);

  write_file(dir.path() / "empty", "");
  // An empty file is hashed like any other, and this is the SHA-256 of zero bytes.
  EXPECT_FALSE(
      verify_file_sha256(dir.path() / "empty", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));

  auto missing = verify_file_sha256(dir.path() / "none.gguf", digest);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->message(), "file not found: " + (dir.path() / "none.gguf").string());

  auto unreadable = [&] {
    // The file exists and opens, but reading it fails. This must surface as an IO error, not as a
    // mismatch over the bytes read so far.
    vxr_core::io::ScopedFaultHook fault(
        [](vxr_core::io::FaultPoint p, const fs::path&) { return p == vxr_core::io::FaultPoint::Read; });
    return verify_file_sha256(file, digest);
  }();
  ASSERT_TRUE(unreadable);
  EXPECT_EQ(unreadable->message(), "IO error: cannot read " + file.string() + ": Input/output error");
}

TEST(VlmConfigFile, ReadingFallsBackToDefaultsAndWritingIsExact) {
  TempDir dir;
  const fs::path path = dir.path() / "vlm_config.json";
  struct Case {
    const char* name;
    std::optional<std::string> text;  // none: no file
    std::optional<std::string> active;
    bool escalation;
  };
  // As with the manifest, one bad member discards the good ones too. An array is read by position,
  // model first and flag second, and a missing flag stays false. The model id is not checked
  // against the catalogue: "ppocr-v6" is returned as written.
  const Case cases[] = {
      {"missing", std::nullopt, std::nullopt, false},
      {"empty", "", std::nullopt, false},
      {"not JSON", "active_local_model=x", std::nullopt, false},
      {"wrong type spoils the whole file", R"({"active_local_model":"qwen3-vl-2b-q8","escalation_enabled":"true"})",
       std::nullopt, false},
      {"a member twice", R"({"escalation_enabled":true,"escalation_enabled":true})", std::nullopt, false},
      {"trailing text", R"({"escalation_enabled":true}])", std::nullopt, false},
      {"two-value array", R"(["qwen3-vl-2b-q8",true])", "qwen3-vl-2b-q8", true},
      {"one-value array", R"(["qwen3-vl-2b-q8"])", "qwen3-vl-2b-q8", false},
      {"valid object", R"({"active_local_model":"ppocr-v6","escalation_enabled":true,"x":1})", "ppocr-v6", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file of the previous case, so that "missing" and any reordered case see only
    // their own text. Removing a file that is not there is no error.
    fs::remove(path);
    // No text means no file, while an empty string still creates a file of zero bytes; the table
    // covers both.
    if (c.text) write_file(path, *c.text);
    VLMConfig config = read_vlm_config(path);
    EXPECT_EQ(config.active_local_model, c.active);
    EXPECT_EQ(config.escalation_enabled, c.escalation);
  }

  // Neither "x" nor "y" exists, so saving has to create the folders itself.
  const fs::path nested = dir.path() / "x" / "y" / "vlm_config.json";
  ASSERT_TRUE(save_vlm_config(nested, VLMConfig{"qwen3-vl-2b-q8", true}).ok());
  EXPECT_EQ(slurp(nested), "{\n  \"active_local_model\": \"qwen3-vl-2b-q8\",\n  \"escalation_enabled\": true\n}");
  // Saves over the earlier file. An unset model is written as null rather than left out, and the
  // read below turns null back into no value.
  ASSERT_TRUE(save_vlm_config(nested, VLMConfig{}).ok());
  EXPECT_EQ(slurp(nested), "{\n  \"active_local_model\": null,\n  \"escalation_enabled\": false\n}");
  const VLMConfig back = read_vlm_config(nested);
  EXPECT_EQ(back.active_local_model, std::nullopt);
  EXPECT_FALSE(back.escalation_enabled);
}

}  // namespace
}  // namespace zelvor_app
