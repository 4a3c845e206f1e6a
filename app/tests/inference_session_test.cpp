// Inference jobs end to end on the real llama.cpp with the tiny random-weight Qwen3-VL model:
// image evaluation and reuse of the cached image, a rewritten file evaluated again, the
// 2048-token cap, a failed generation followed by a job on the same image, the sampler chosen
// per job, and a poisoned inference lock. Also the streaming UTF-8 decoder of the replies.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inference/llama_binding.h"
#include "inference/local_model.h"
#include "inference/session.h"
#include "inference/session_pool.h"
#include "inference/utf8_stream.h"
#include "store_test_util.h"
#include "support/tiny_model.h"

namespace {

namespace fs = std::filesystem;
using namespace zelvor_app;
using namespace zelvor_app::inference;

std::string describe(const InferenceReply& r) {
  if (const auto* e = std::get_if<EngineError>(&r)) return "error: " + e->display();
  return "text of " + std::to_string(std::get<std::string>(r).size()) + " bytes";
}

bool answered(const InferenceReply& r) {
  if (std::holds_alternative<std::string>(r)) return true;
  return std::get<EngineError>(r).kind == EngineError::Kind::NoResponseContent;
}

constexpr int SHORT_ANSWER_TOKENS = 24;

// One worker on the tiny model with the traces of its jobs.
class TinySession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { model_ = tiny_model::load(); }
  static void TearDownTestSuite() { model_.reset(); }

  void SetUp() override {
    tiny_model::expect_present();
    ASSERT_TRUE(model_);
    ::setenv("VXR_SAMPLER", "baseline", 1);
    image_ = dir_.path() / "page.pp.jpg";
    tiny_model::write_image(image_);
    start_worker(SHORT_ANSWER_TOKENS);
  }

  // A new pool whose one worker generates at most `max_tokens` tokens per answer. The random
  // model rarely ends an answer by itself, so tests of other steps keep answers short.
  void start_worker(int max_tokens) {
    stop_worker();
    auto pool = LocalSessionPoolHandle::create_with_body(
        {model_}, [this, max_tokens](std::shared_ptr<LocalModel> m, JobReceiver jobs) {
          SessionOptions options;
          // One thread: the tiny model needs no more, and spinning thread pools crawl on a busy
          // two-core machine.
          options.n_threads = 1;
          options.max_generated_tokens = max_tokens;
          options.on_job_end = [this](const JobTrace& t) {
            std::lock_guard<std::mutex> g(mutex_);
            traces_.push_back(t);
          };
          run_inference_worker(std::move(m), std::move(jobs), options);
        });
    ASSERT_TRUE(pool.ok());
    pool_.emplace(std::move(*pool));
  }

  void TearDown() override {
    stop_worker();
    ::unsetenv("VXR_SAMPLER");
  }

  // Drops the pool and waits until its worker has freed its context and let go of the model.
  void stop_worker() {
    pool_.reset();
    for (int i = 0; i < 1000 && model_.use_count() > 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(model_.use_count(), 1);
  }

  InferenceReply ask(const fs::path& image, const std::string& prompt) { return pool_->infer(image, prompt); }

  JobTrace last_trace() {
    std::lock_guard<std::mutex> g(mutex_);
    return traces_.empty() ? JobTrace{} : traces_.back();
  }

  static std::shared_ptr<LocalModel> model_;
  store_test::TempDir dir_;
  fs::path image_;
  std::optional<LocalSessionPoolHandle> pool_;
  std::mutex mutex_;
  std::vector<JobTrace> traces_;
};
std::shared_ptr<LocalModel> TinySession::model_;

TEST_F(TinySession, AnImageJobEvaluatesTheImageAndTheNextJobReusesIt) {
  const InferenceReply first = ask(image_, "What kind of document is this?");
  EXPECT_TRUE(answered(first)) << describe(first);
  const JobTrace t1 = last_trace();
  EXPECT_TRUE(t1.image_evaluated);
  EXPECT_FALSE(t1.cache_hit);
  EXPECT_GT(t1.n_past, 0);
  EXPECT_GT(t1.image_tokens, 0);
  EXPECT_GT(t1.prompt_tokens, 0);
  EXPECT_LE(t1.generated_tokens, SHORT_ANSWER_TOKENS);
  // After the job the cache holds the prefix and the image only: nothing at or after n_past.
  EXPECT_GE(t1.cache_pos_max, 0);
  EXPECT_LT(t1.cache_pos_max, t1.n_past);

  const InferenceReply second = ask(image_, "Read the fields.");
  EXPECT_TRUE(answered(second)) << describe(second);
  const JobTrace t2 = last_trace();
  EXPECT_TRUE(t2.cache_hit);
  EXPECT_FALSE(t2.image_evaluated);
  EXPECT_EQ(t2.n_past, t1.n_past);
  EXPECT_EQ(t2.cache_pos_max, t1.cache_pos_max);

  // The same path written again (another size and time) is evaluated again; so is another file.
  tiny_model::write_image(image_, 128, 80, 2);
  fs::last_write_time(image_, fs::last_write_time(image_) + std::chrono::seconds(5));
  EXPECT_TRUE(answered(ask(image_, "Read the fields.")));
  EXPECT_TRUE(last_trace().image_evaluated);
  const fs::path other = dir_.path() / "other.jpg";
  tiny_model::write_image(other, 96, 64, 3);
  EXPECT_TRUE(answered(ask(other, "Read the fields.")));
  EXPECT_TRUE(last_trace().image_evaluated);
  // Equal paths written differently are the same cache key.
  EXPECT_TRUE(answered(ask(dir_.path().string() + "//other.jpg", "Again.")));
  EXPECT_TRUE(last_trace().cache_hit);
}

TEST_F(TinySession, AGenerationStopsAt2048Tokens) {
  // With greedy decoding and no repetition control the random model never ends on its own.
  start_worker(MAX_GENERATED_TOKENS);
  const InferenceReply reply = ask(image_, "Describe the image.");
  ASSERT_TRUE(std::holds_alternative<std::string>(reply)) << describe(reply);
  const JobTrace t = last_trace();
  EXPECT_EQ(t.generated_tokens, MAX_GENERATED_TOKENS);
  EXPECT_LT(t.cache_pos_max, t.n_past);
}

TEST_F(TinySession, AJobThatFailsInGenerationLeavesTheCachedImageUsable) {
  // A large image (900 image tokens) and a long request: the context fills up while the answer
  // is generated, and the job fails after its tokens went into the cache.
  start_worker(MAX_GENERATED_TOKENS);
  const fs::path large = dir_.path() / "large.jpg";
  tiny_model::write_image(large, 960, 960, 4);
  ASSERT_TRUE(answered(ask(large, "First question.")));
  const JobTrace first = last_trace();
  ASSERT_GE(first.image_tokens, 800);
  std::string long_prompt;
  while (long_prompt.size() < 9000) long_prompt += "passport number date of birth ";
  const InferenceReply failed = ask(large, long_prompt);
  ASSERT_TRUE(std::holds_alternative<EngineError>(failed)) << describe(failed);
  EXPECT_EQ(std::get<EngineError>(failed).display().rfind("API error: decode: llama_decode returned 1: ", 0), 0u)
      << std::get<EngineError>(failed).display();
  const JobTrace broken = last_trace();
  EXPECT_TRUE(broken.cache_hit);
  EXPECT_GT(broken.prompt_tokens, 1200);
  EXPECT_GT(broken.generated_tokens, 0);
  EXPECT_LT(broken.generated_tokens, MAX_GENERATED_TOKENS);
  EXPECT_EQ(broken.cache_pos_max, first.cache_pos_max) << "the failed job's tokens must not stay in the cache";

  const InferenceReply after = ask(large, "Second question.");
  EXPECT_TRUE(answered(after)) << describe(after);
  EXPECT_TRUE(last_trace().cache_hit);
  EXPECT_FALSE(last_trace().image_evaluated);
}

TEST_F(TinySession, ARequestLongerThanOneBatchIsRefusedNotFatal) {
  ASSERT_TRUE(answered(ask(image_, "First question.")));
  std::string huge;
  while (huge.size() < 20000) huge += "passport number date of birth ";
  const InferenceReply reply = ask(image_, huge);
  ASSERT_TRUE(std::holds_alternative<EngineError>(reply)) << describe(reply);
  EXPECT_EQ(std::get<EngineError>(reply).display().rfind("API error: prefill add: ", 0), 0u)
      << std::get<EngineError>(reply).display();
  EXPECT_TRUE(answered(ask(image_, "Short again.")));
  EXPECT_TRUE(last_trace().cache_hit);
}

TEST_F(TinySession, ImageThatCannotBeLoadedFailsAndIsNotCached) {
  const fs::path missing = dir_.path() / "missing.jpg";
  const InferenceReply reply = ask(missing, "Read it.");
  ASSERT_TRUE(std::holds_alternative<EngineError>(reply));
  EXPECT_EQ(std::get<EngineError>(reply).display().rfind("API error: image load: ", 0), 0u);
  EXPECT_EQ(last_trace().cache_pos_max, -1);  // the memory was cleared for the new image

  const fs::path garbage = dir_.path() / "garbage.jpg";
  store_test::spit(garbage, "not an image at all");
  const InferenceReply again = ask(garbage, "Read it.");
  ASSERT_TRUE(std::holds_alternative<EngineError>(again));
  EXPECT_EQ(std::get<EngineError>(again).display().rfind("API error: image load: ", 0), 0u);
  // The file of the failed job was not cached: asking again loads it again.
  EXPECT_FALSE(std::holds_alternative<std::string>(ask(garbage, "Read it.")));
  EXPECT_FALSE(last_trace().cache_hit);
}

TEST_F(TinySession, TheSamplerIsReadForEachJob) {
  const std::vector<std::pair<const char*, const char*>> jobs = {
      {"baseline", "baseline"}, {"pen13", "pen13"}, {"nonsense", "default"}, {"dry_soft", "dry_soft"}};
  for (const auto& [value, preset] : jobs) {
    SCOPED_TRACE(value);
    ::setenv("VXR_SAMPLER", value, 1);
    const InferenceReply reply = ask(image_, "Name the document.");
    EXPECT_TRUE(answered(reply)) << describe(reply);
    EXPECT_EQ(last_trace().sampler, preset);
  }
}

TEST_F(TinySession, RequestTextWithANulByteIsRefused) {
  const InferenceReply reply = ask(image_, std::string("a\0b", 3));
  ASSERT_TRUE(std::holds_alternative<EngineError>(reply));
  EXPECT_EQ(std::get<EngineError>(reply).display().rfind("API error: chat msg: ", 0), 0u);
}

TEST(TinyModelLock, APoisonedLockRefusesEveryJob) {
  tiny_model::expect_present();
  auto model = tiny_model::load();
  ASSERT_TRUE(model);
  model->inference_lock.mark_poisoned();
  store_test::TempDir dir;
  tiny_model::write_image(dir.path() / "a.jpg");
  auto pool = LocalSessionPoolHandle::create({model});
  ASSERT_TRUE(pool.ok());
  const InferenceReply reply = pool->infer(dir.path() / "a.jpg", "Read it.");
  ASSERT_TRUE(std::holds_alternative<EngineError>(reply));
  EXPECT_EQ(std::get<EngineError>(reply).display(),
            std::string("API error: inference lock poisoned: ") + InferenceLock::POISONED_TEXT);
}

TEST(TinyModelFit, ImageRequestAndFullAnswerFitTheContext) {
  // The largest image, the templated text around it and a full answer must fit the 4096-token
  // context; the request texts leave room to spare within the 512 tokens kept for them.
  EXPECT_LE(IMAGE_MAX_TOKENS + 512 + MAX_GENERATED_TOKENS, static_cast<int>(SESSION_CONTEXT_TOKENS));
}

TEST(Utf8Stream, CharactersSplitOverPiecesComeOutOnceWhole) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ASCII", {"ab", "c"}, "abc"},
      {"three-byte character split 1+2", {"\xE8", "\xAD\xB7"}, "\xE8\xAD\xB7"},
      {"four-byte character split 2+1+1", {"x\xF0\x9F", "\x98", "\x80y"}, "x\xF0\x9F\x98\x80y"},
      {"stray continuation byte",
       {"a\x80", "b"},
       "a\xEF\xBF\xBD"
       "b"},
      {"lead byte interrupted", {"\xE8\xAD", "z"}, "\xEF\xBF\xBDz"},
      {"overlong form", {"\xC0\xAF"}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate", {"\xED\xA0\x80"}, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Utf8StreamDecoder decoder;
    std::string out;
    for (const auto& p : c.pieces) out += decoder.feed(p);
    EXPECT_EQ(out, c.expected);
  }
  Utf8StreamDecoder unfinished;
  EXPECT_EQ(unfinished.feed("\xE8\xAD"), "");
  EXPECT_EQ(unfinished.finish(), "\xEF\xBF\xBD");
}

}  // namespace
