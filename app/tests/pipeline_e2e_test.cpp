// Whole recognition runs of the real program with the real PP-OCR models, driven over HTTP as
// the pages drive it: photos in, merged rows out.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "kardelo_test/test_host_process.h"
#include "support/documents.h"

namespace {

using kardelo_test::TempDir;
using kardelo_test::TestHostProcess;
using Json = nlohmann::ordered_json;

std::string write_photo(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
  const auto path = dir / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

std::string create_project(const TestHostProcess& host) {
  auto created = host.invoke("create_project", Json{{"name", "護照批次"}});
  EXPECT_TRUE(created.ok) << created.raw;
  return created.value["id"].get<std::string>();
}

Json wait_until_done(const TestHostProcess& host, const std::string& id) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  for (;;) {
    auto status = host.invoke("get_status", Json{{"projectId", id}});
    EXPECT_TRUE(status.ok);
    if (status.value["status"] == "done" || std::chrono::steady_clock::now() > deadline) return status.value;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

TEST(RecognitionRun, RenderedPassportsBecomeMergedRows) {
  TempDir xdg, photos;
  const kardelo_test::Person lin{"LIN", "MEI LING", "林美玲", "312345678", "850715", 'F', "320308", "A123456789"};
  const kardelo_test::Person chen{"CHEN", "YI TING", "陳怡婷", "398765432", "920101", 'F', "301231", "B223456789"};
  const std::vector<std::string> files = {
      write_photo(photos.path(), "lin1.jpg", kardelo_test::jpeg_of(kardelo_test::passport_page_of(lin))),
      write_photo(photos.path(), "lin2.jpg", kardelo_test::jpeg_of(kardelo_test::passport_page_of(lin, 12))),
      write_photo(photos.path(), "chen.jpg", kardelo_test::jpeg_of(kardelo_test::passport_page_of(chen))),
  };
  TestHostProcess host(xdg.path());
  const std::string id = create_project(host);
  auto uploaded = host.invoke("upload_files", Json{{"projectId", id}, {"filePaths", files}});
  ASSERT_TRUE(uploaded.ok) << uploaded.raw;
  EXPECT_EQ(uploaded.value["uploaded"], 3);
  EXPECT_EQ(host.invoke("count_pending_images", Json{{"projectId", id}}).value, 3);

  auto started = host.invoke("start_processing", Json{{"projectId", id}});
  ASSERT_TRUE(started.ok) << started.raw;
  EXPECT_EQ(started.raw, R"({"ok":true,"value":{"total":3}})");
  auto again = host.invoke("start_processing", Json{{"projectId", id}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value, "此專案正在辨識中，請等待目前批次完成後再試");

  const Json status = wait_until_done(host, id);
  ASSERT_EQ(status["status"], "done") << status.dump();
  EXPECT_EQ(status["total"], 3);
  EXPECT_EQ(status["preprocessed"], 3);
  EXPECT_EQ(status["processed"], 3);
  EXPECT_EQ(status["failed"], 0) << status.dump();
  EXPECT_EQ(status["skipped"], 0) << status.dump();

  auto results = host.invoke("get_results", Json{{"projectId", id}});
  ASSERT_TRUE(results.ok) << results.raw;
  ASSERT_EQ(results.value.size(), 2u) << results.value.dump(1);
  std::map<std::string, Json> by_number;
  for (const auto& row : results.value) by_number[row.value("passport_number", "")] = row;
  ASSERT_TRUE(by_number.count("312345678")) << results.value.dump(1);
  ASSERT_TRUE(by_number.count("398765432")) << results.value.dump(1);
  const Json& merged = by_number["312345678"];
  EXPECT_EQ(merged["mrz_validated"], "true");
  EXPECT_EQ(merged["date_of_birth"], "1985.07.15");
  EXPECT_EQ(merged["sex"], "女");
  // The name line of the zone is the hardest line for the recogniser (long runs of "<"); the
  // checked second line carries the identity, so only a name is required here.
  EXPECT_FALSE(merged["english_name"].get<std::string>().empty());
  EXPECT_NE(merged["source_files"].get<std::string>().find('|'), std::string::npos) << merged.dump();
  EXPECT_EQ(host.invoke("count_pending_images", Json{{"projectId", id}}).value, 0);

  // The working images stay beside the photos; the plain working copies are gone.
  const auto images = xdg.path() / "com.zelvor.desktop" / "projects" / id / "images";
  int working = 0;
  for (const auto& e : std::filesystem::directory_iterator(images)) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".tmp.jpg"), std::string::npos) << name;
    if (name.size() > 7 && name.compare(name.size() - 7, 7, ".pp.jpg") == 0) ++working;
  }
  EXPECT_EQ(working, 3);
  // A second start finds nothing pending.
  EXPECT_EQ(host.invoke("start_processing", Json{{"projectId", id}}).raw, R"({"ok":true,"value":{"total":0}})");
}

TEST(RecognitionRun, MissingModelFilesAndRuntimeAreRefusedByName) {
  TempDir xdg, photos, models;
  const std::filesystem::path real = std::getenv("VXR_PPOCR_DIR");
  const std::string photo =
      write_photo(photos.path(), "p.jpg", kardelo_test::jpeg_of(cv::Mat(300, 400, CV_8UC3, cv::Scalar(200, 200, 200))));
  struct Case {
    std::vector<std::string> present;
    std::string ort;
    std::string expected;
  };
  const std::string tail_assets = "（OCR 模型未隨應用程式打包）。請重新安裝完整版本。";
  const Case cases[] = {
      {{},
       std::getenv("ORT_DYLIB_PATH"),
       "PP-OCRv6 資產缺失：找不到 " + (models.path() / "det.onnx").string() + tail_assets},
      {{"det.onnx", "rec.onnx"},
       std::getenv("ORT_DYLIB_PATH"),
       "PP-OCRv6 資產缺失：找不到 " + (models.path() / "dict.json").string() + tail_assets},
      {{"det.onnx", "rec.onnx", "dict.json"},
       "/nonexistent/libonnxruntime.so.1",
       "PP-OCRv6 執行庫缺失：找不到 libonnxruntime.so.1（ONNX Runtime 未隨應用程式打包）。請重新安裝完整版本。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    for (const auto& f : c.present)
      std::filesystem::copy_file(real / f, models.path() / f, std::filesystem::copy_options::overwrite_existing);
    TestHostProcess host(xdg.path(), {"VXR_PPOCR_DIR=" + models.path().string(), "ORT_DYLIB_PATH=" + c.ort});
    const std::string id = create_project(host);
    ASSERT_TRUE(host.invoke("upload_files", Json{{"projectId", id}, {"filePaths", {photo}}}).ok);
    auto started = host.invoke("start_processing", Json{{"projectId", id}});
    EXPECT_FALSE(started.ok);
    EXPECT_EQ(started.value, c.expected);
    EXPECT_EQ(host.invoke("get_status", Json{{"projectId", id}}).value["status"], "idle");
  }
}

}  // namespace
