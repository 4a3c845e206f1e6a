// Whole recognition runs of the real program with the real PP-OCR models, driven over HTTP as
// the pages drive it: photos in, merged rows out.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

#include "kardelo_test/test_host_process.h"
#include "support/documents.h"

namespace {

using kardelo_test::TempDir;
using kardelo_test::TestHostProcess;
using Json = nlohmann::ordered_json;

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before the path is handed to the program.
std::string write_photo(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
  const auto path = dir / name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path.string();
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a refused
// call, reading the id throws and ends the test there.
std::string create_project(const TestHostProcess& host) {
  auto created = host.invoke("create_project", Json{{"name", "護照批次"}});
  EXPECT_TRUE(created.ok) << created.raw;
  return created.value["id"].get<std::string>();
}

// Gives up after ten minutes and returns the last status instead of failing, so a caller that
// depends on the end of the run must check `status` itself.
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
  // Two of the photos show the same person, the second rendered with a different last argument, so
  // three photos must end as two rows.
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
  // The start answers with the total while the run goes on in the background, which is why the
  // rest of the test has to poll.
  EXPECT_EQ(started.raw, R"({"ok":true,"value":{"total":3}})");
  // This has to follow the first start directly: it is refused just as long as that run is active,
  // and after the wait below it would succeed with a total of 0.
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
  // Rows are looked up by passport number, so the test does not depend on their order. A row
  // without a number goes under the empty key, and the count checks below then fail with the full
  // results printed.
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
  // The `|` separates file names, so finding one shows that more than one photo fed this row.
  EXPECT_NE(merged["source_files"].get<std::string>().find('|'), std::string::npos) << merged.dump();
  EXPECT_EQ(host.invoke("count_pending_images", Json{{"projectId", id}}).value, 0);

  // The working images stay beside the photos; the plain working copies are gone.
  const auto images = xdg.path() / "com.zelvor.desktop" / "projects" / id / "images";
  int working = 0;
  for (const auto& e : std::filesystem::directory_iterator(images)) {
    const std::string name = e.path().filename().string();
    EXPECT_EQ(name.find(".tmp.jpg"), std::string::npos) << name;
    // The suffix is 7 characters long. Asking for more than 7 keeps the unsigned subtraction from
    // wrapping on short names and requires something before the suffix.
    if (name.size() > 7 && name.compare(name.size() - 7, 7, ".pp.jpg") == 0) ++working;
  }
  EXPECT_EQ(working, 3);
  // A second start finds nothing pending.
  EXPECT_EQ(host.invoke("start_processing", Json{{"projectId", id}}).raw, R"({"ok":true,"value":{"total":0}})");
}

// A photo of something else (a shop receipt): words, but no passport or travel permit.
cv::Mat receipt_photo() {
  cv::Mat img(900, 1200, CV_8UC3, cv::Scalar(235, 240, 245));
  int y = 140;
  for (const char* line : {"CORNER GROCERY", "MILK 2 x 45", "BREAD 1 x 60", "TOTAL 150", "THANK YOU"}) {
    cv::putText(img, line, {120, y}, cv::FONT_HERSHEY_SIMPLEX, 2.0, cv::Scalar(30, 30, 30), 4);
    y += 150;
  }
  return img;
}

// A stored photo has an 8 character stem and `.jpg`, 12 in total. A working image such as
// abcdefgh.pp.jpg has 15 and is left out. Sorting is needed because directory order is
// unspecified.
std::vector<std::string> stored_photos(const std::filesystem::path& images) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(images)) {
    const std::string name = e.path().filename().string();
    if (name.size() == 12 && name.compare(8, 4, ".jpg") == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A photo that is no document is remembered as such by its run: it is no longer pending, joins
// no later run (also after the program starts again), is listed for the operator, and can be
// read again on purpose or removed.
TEST(RecognitionRun, APhotoThatIsNoDocumentLeavesThePendingSet) {
  TempDir xdg, photos;
  const kardelo_test::Person lin{"LIN", "MEI LING", "林美玲", "312345678", "850715", 'F', "320308", "A123456789"};
  const kardelo_test::Person chen{"CHEN", "YI TING", "陳怡婷", "398765432", "920101", 'F', "301231", "B223456789"};
  const std::string receipt = write_photo(photos.path(), "receipt.jpg", kardelo_test::jpeg_of(receipt_photo()));
  const std::string passport =
      write_photo(photos.path(), "lin.jpg", kardelo_test::jpeg_of(kardelo_test::passport_page_of(lin)));
  const auto images = [&](const std::string& id) {
    return xdg.path() / "com.zelvor.desktop" / "projects" / id / "images";
  };
  // Both names live outside the block below because the second program run needs the project and
  // the skipped photo of the first.
  std::string id;
  std::string skipped_name;
  {
    // The inner block ends this host before another is started over the same data folder, so what
    // the second one knows must come from disk.
    TestHostProcess host(xdg.path());
    id = create_project(host);
    // The receipt goes up alone, while it is the single photo in the folder. Stored names differ
    // from the uploaded ones, so after the second upload the test could not tell which file is
    // which.
    ASSERT_TRUE(host.invoke("upload_files", Json{{"projectId", id}, {"filePaths", {receipt}}}).ok);
    const auto receipt_stored = stored_photos(images(id));
    ASSERT_EQ(receipt_stored.size(), 1u);
    skipped_name = receipt_stored[0];
    ASSERT_TRUE(host.invoke("upload_files", Json{{"projectId", id}, {"filePaths", {passport}}}).ok);
    EXPECT_EQ(host.invoke("count_pending_images", Json{{"projectId", id}}).value, 2);
    EXPECT_EQ(host.invoke("list_skipped_images", Json{{"projectId", id}}).value, Json::array());

    ASSERT_TRUE(host.invoke("start_processing", Json{{"projectId", id}}).ok);
    const Json status = wait_until_done(host, id);
    ASSERT_EQ(status["skipped"], 1) << status.dump();
    EXPECT_EQ(status["failed"], 0) << status.dump();
    // Two pending photos become one row and one skipped name, and both leave the pending count.
    EXPECT_EQ(host.invoke("get_results", Json{{"projectId", id}}).value.size(), 1u);
    EXPECT_EQ(host.invoke("count_pending_images", Json{{"projectId", id}}).value, 0);
    EXPECT_EQ(host.invoke("list_skipped_images", Json{{"projectId", id}}).value, Json::array({skipped_name}));
    EXPECT_EQ(host.invoke("start_processing", Json{{"projectId", id}}).raw, R"({"ok":true,"value":{"total":0}})");
  }

  TestHostProcess host(xdg.path());  // the program started again over the same data
  EXPECT_EQ(host.invoke("count_pending_images", Json{{"projectId", id}}).value, 0);
  EXPECT_EQ(host.invoke("list_skipped_images", Json{{"projectId", id}}).value, Json::array({skipped_name}));
  // A new photo starts a run of that photo alone.
  const std::string second =
      write_photo(photos.path(), "chen.jpg", kardelo_test::jpeg_of(kardelo_test::passport_page_of(chen)));
  ASSERT_TRUE(host.invoke("upload_files", Json{{"projectId", id}, {"filePaths", {second}}}).ok);
  EXPECT_EQ(host.invoke("start_processing", Json{{"projectId", id}}).raw, R"({"ok":true,"value":{"total":1}})");
  // The figure belongs to the latest run: the receipt skipped earlier is still listed but does not
  // count here.
  ASSERT_EQ(wait_until_done(host, id)["skipped"], 0);

  // Read again on purpose: pending once more, and skipped once more by its run.
  EXPECT_EQ(host.invoke("reread_skipped_image", Json{{"projectId", id}, {"filename", skipped_name}}).value, true);
  EXPECT_EQ(host.invoke("list_skipped_images", Json{{"projectId", id}}).value, Json::array());
  EXPECT_EQ(host.invoke("count_pending_images", Json{{"projectId", id}}).value, 1);
  EXPECT_EQ(host.invoke("start_processing", Json{{"projectId", id}}).raw, R"({"ok":true,"value":{"total":1}})");
  ASSERT_EQ(wait_until_done(host, id)["skipped"], 1);
  EXPECT_EQ(host.invoke("list_skipped_images", Json{{"projectId", id}}).value, Json::array({skipped_name}));

  // Removed: the photo and its working image are gone, and the same photo can be added again.
  EXPECT_EQ(host.invoke("delete_skipped_image", Json{{"projectId", id}, {"filename", "nothere1.jpg"}}).value, false);
  EXPECT_EQ(host.invoke("delete_skipped_image", Json{{"projectId", id}, {"filename", skipped_name}}).value, true);
  EXPECT_FALSE(std::filesystem::exists(images(id) / skipped_name));
  // Taking the first 8 characters drops `.jpg`, so abcdefgh.jpg leads to its working image
  // abcdefgh.pp.jpg.
  EXPECT_FALSE(std::filesystem::exists(images(id) / (skipped_name.substr(0, 8) + ".pp.jpg")));
  EXPECT_EQ(host.invoke("list_skipped_images", Json{{"projectId", id}}).value, Json::array());
  EXPECT_EQ(host.invoke("count_pending_images", Json{{"projectId", id}}).value, 0);
  // Deleting the skipped photo leaves the rows of the two passports alone.
  EXPECT_EQ(host.invoke("get_results", Json{{"projectId", id}}).value.size(), 2u);
  auto again = host.invoke("upload_files", Json{{"projectId", id}, {"filePaths", {receipt}}});
  EXPECT_EQ(again.value["uploaded"], 1) << again.raw;
}

TEST(RecognitionRun, MissingModelFilesAndRuntimeAreRefusedByName) {
  TempDir xdg, photos, models;
  // VXR_PPOCR_DIR and ORT_DYLIB_PATH must both be set for this test: getenv returns null for an
  // unset name, and neither a path nor a string may be built from null.
  const std::filesystem::path real = std::getenv("VXR_PPOCR_DIR");
  // A plain grey picture is enough, because the start is refused before a photo is read; it just
  // gives the project something pending.
  const std::string photo =
      write_photo(photos.path(), "p.jpg", kardelo_test::jpeg_of(cv::Mat(300, 400, CV_8UC3, cv::Scalar(200, 200, 200))));
  struct Case {
    std::vector<std::string> present;
    std::string ort;
    std::string expected;
  };
  const std::string tail_assets = "（OCR 模型未隨應用程式打包）。請重新安裝完整版本。";
  // The rows build on each other, since the models folder is shared and files copied for one stay
  // for the next. With nothing there det.onnx is named, with both .onnx files dict.json is, and
  // with the full set the check reaches the runtime library. Models are reported by full path, the
  // library by file name alone.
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
    // The settings are passed to the new process, so each round needs its own host. The data
    // folder is shared, hence the fresh project per round.
    TestHostProcess host(xdg.path(), {"VXR_PPOCR_DIR=" + models.path().string(), "ORT_DYLIB_PATH=" + c.ort});
    const std::string id = create_project(host);
    ASSERT_TRUE(host.invoke("upload_files", Json{{"projectId", id}, {"filePaths", {photo}}}).ok);
    auto started = host.invoke("start_processing", Json{{"projectId", id}});
    EXPECT_FALSE(started.ok);
    EXPECT_EQ(started.value, c.expected);
    // A refused start must leave the project idle; if it stayed marked as running, a later start
    // would be turned away as already in progress.
    EXPECT_EQ(host.invoke("get_status", Json{{"projectId", id}}).value["status"], "idle");
  }
}

}  // namespace
