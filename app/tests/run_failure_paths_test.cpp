// The failure paths of a recognition run with the real pieces: a start refused for a missing
// ONNX Runtime library works once the library is back, without a restart; a preprocessing task
// that fails by an exception leaves no plain copy of the photo behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/atomic_file.h"
#include "kardelo_test/temp_dir.h"
#include "kardelo_test/wait.h"
#include "processing/preprocess_task.h"
#include "processing/start.h"
#include "project/photo_import.h"
#include "project/project_folders.h"
#include "project/random_source.h"
#include "project/scrambled_store.h"

namespace zelvor_app {
namespace {

namespace fs = std::filesystem;
namespace core = vxr_core::project;

std::string drawn_jpeg() {
  cv::Mat img(200, 300, CV_8UC3, cv::Scalar(235, 235, 235));
  cv::putText(img, "KARDELO", {20, 110}, cv::FONT_HERSHEY_SIMPLEX, 1.5, cv::Scalar(0, 0, 0), 3);
  std::vector<uchar> buf;
  cv::imencode(".jpg", img, buf);
  return std::string(buf.begin(), buf.end());
}

// The start looks the runtime library up again after a failure: restoring the library is
// enough, no restart needed.
TEST(RunStart, ARestoredRuntimeLibraryIsFoundByTheNextStart) {
  const char* models = std::getenv("VXR_PPOCR_DIR");
  const char* library = std::getenv("ORT_DYLIB_PATH");
  if (!models || !library) GTEST_SKIP() << "VXR_PPOCR_DIR and ORT_DYLIB_PATH name the real models and runtime";
  const fs::path real_models = models, real_library = library;
  kardelo_test::TempDir tmp;
  const fs::path model_dir = tmp.path() / "ppocr";
  fs::create_directories(model_dir);
  for (const char* file : {"det.onnx", "rec.onnx", "dict.json"})
    fs::create_symlink(real_models / file, model_dir / file);
  // The environment is changed here, while this test program still has one thread.
  ::unsetenv("ORT_DYLIB_PATH");
  ::unsetenv("VXR_PPOCR_DYLIB");
  ::setenv("VXR_PPOCR_DIR", model_dir.c_str(), 1);

  // The run's thread is detached: the handle it uses lives to the end of the test program. Its
  // end-of-run notification is the run's last step that the test can see.
  static std::atomic<bool> notified{false};
  static AppHandle app(DesktopServices{.notify = [](const std::string&, const std::string&) {
    notified = true;
    return vxr_core::Status{};
  }});
  auto state = std::make_unique<AppState>();
  state->data_dir = tmp.path() / "data";
  state->projects_dir = tmp.path() / "data" / "projects";
  const fs::path projects = state->projects_dir;
  AppState* s = state.get();
  app.manage(std::move(state));
  auto info = core::create_project_folder(projects, "團", core::system_clock_source(), core::system_random());
  ASSERT_TRUE(info.ok());
  const std::string photo = drawn_jpeg();
  ASSERT_TRUE(core::import_photos(projects, info->id, {{"jpg", [&] { return std::optional<std::string>(photo); }}},
                                  core::system_random())
                  .ok());

  auto refused = start_processing(app, info->id);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.message().find("執行庫缺失"), std::string::npos) << refused.message();
  EXPECT_EQ(s->jobs.snapshot().count(info->id), 0u);

  fs::create_symlink(real_library, model_dir / "libonnxruntime.so.1");
  auto started = start_processing(app, info->id);
  ASSERT_TRUE(started.ok()) << started.message();
  EXPECT_EQ(*started, 1u);
  EXPECT_TRUE(kardelo_test::eventually([&] { return s->jobs.snapshot().at(info->id).status == "done"; },
                                       std::chrono::minutes(2)));
  EXPECT_EQ(s->jobs.snapshot().at(info->id).processed, 1u);
  EXPECT_TRUE(kardelo_test::eventually([] { return notified.load(); }));
}

// A failure that is not OpenCV's (here an allocation failing while the working image is written)
// passes through the task, and the plain copy of the photo is gone.
TEST(PreprocessTask, AnExceptionLeavesNoPlainCopy) {
  kardelo_test::TempDir tmp;
  const fs::path photo = tmp.path() / "abcdef12.jpg";
  ASSERT_TRUE(core::write_encrypted(photo, drawn_jpeg()).ok());
  {
    vxr_core::io::ScopedFaultHook fault([](vxr_core::io::FaultPoint point, const fs::path& path) -> bool {
      if (point == vxr_core::io::FaultPoint::Open && path.filename() == "abcdef12.pp.jpg") throw std::bad_alloc();
      return false;
    });
    EXPECT_THROW(preprocess_image_task(photo, vxr_core::preprocess::PreprocessOptions{}), std::bad_alloc);
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "abcdef12.tmp.jpg"));
  EXPECT_FALSE(fs::exists(tmp.path() / "abcdef12.pp.jpg"));
  EXPECT_TRUE(fs::exists(photo));

  // A failure answered as a value removes it as before; success hands it on.
  auto done = preprocess_image_task(photo, vxr_core::preprocess::PreprocessOptions{});
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(fs::exists(done->tmp_path));
  EXPECT_TRUE(fs::exists(done->pp_path));
}

}  // namespace
}  // namespace zelvor_app
