// Loading and releasing a model with its projector on the real llama.cpp (the tiny test model),
// the system information, chat templating with the model's own template and the sampler
// presets chosen by VXR_SAMPLER.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "inference/backend.h"
#include "inference/chat_prompt.h"
#include "inference/llama_binding.h"
#include "inference/local_model.h"
#include "inference/sampler_preset.h"
#include "inference/system_info.h"
#include "store_test_util.h"
#include "support/tiny_model.h"

namespace {

namespace fs = std::filesystem;
using namespace zelvor_app;
using namespace zelvor_app::inference;

TEST(ModelLoading, LoadsWeightsProjectorAndTemplateAndFreesThemWithTheLastHandle) {
  tiny_model::expect_present();
  std::shared_ptr<LocalModel> model = tiny_model::load();
  ASSERT_TRUE(model);
  EXPECT_TRUE(model->model);
  EXPECT_TRUE(model->projector);
  EXPECT_TRUE(model->backend);
  ASSERT_TRUE(model->chat_template.has_value());
  EXPECT_NE(model->chat_template->find("<|im_start|>"), std::string::npos);
  EXPECT_FALSE(model->inference_lock.poisoned());
  EXPECT_TRUE(backend_started());

  // A second load is an independent model; releasing one leaves the other usable.
  std::shared_ptr<LocalModel> second = tiny_model::load();
  ASSERT_TRUE(second);
  EXPECT_NE(second->model.get(), model->model.get());
  std::weak_ptr<LocalModel> watch = model;
  model.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(second->model);
  EXPECT_TRUE(llama::model_chat_template(second->model.get()).has_value());
  // The process-wide holder keeps the backend started after every model is gone.
  second.reset();
  EXPECT_TRUE(backend_started());
}

TEST(ModelLoading, FailuresNameTheStepAndLeaveNothing) {
  tiny_model::expect_present();
  store_test::TempDir dir;
  const fs::path not_a_model = dir.path() / "broken.gguf";
  store_test::spit(not_a_model, "this is not a gguf file");
  struct Case {
    const char* name;
    fs::path weights;
    fs::path projector;
    std::string expected_start;
  };
  const std::vector<Case> cases = {
      {"weights missing", dir.path() / "missing.gguf", tiny_model::projector(),
       "API error: model load: llama.cpp returned no model for " + (dir.path() / "missing.gguf").string()},
      {"weights not a model", not_a_model, tiny_model::projector(), "API error: model load: "},
      {"projector not a projector", tiny_model::weights(), not_a_model,
       "API error: mmproj init: mtmd returned no context for " + not_a_model.string()},
      {"projector path not UTF-8", tiny_model::weights(), dir.path() / "bad\xff.gguf",
       "API error: invalid mmproj path encoding"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto loaded = load_model_files(c.weights, c.projector);
    ASSERT_FALSE(loaded.ok());
    EXPECT_EQ(loaded.message().rfind(c.expected_start, 0), 0u) << loaded.message();
  }
}

TEST(Backend, RuntimeLibraryFoldersAreTheExecutableFolderAndThePrivateLibraryFolder) {
  const auto folders = runtime_library_folders("/opt/kardelo/bin");
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[0], fs::path("/opt/kardelo/bin"));
  EXPECT_EQ(folders[1], fs::path("/opt/kardelo/lib/kardelo"));
}

TEST(Backend, InitReturnsHandlesOfOneStartedBackend) {
  auto first = init_llama_backend();
  auto second = init_llama_backend();
  ASSERT_TRUE(std::holds_alternative<BackendHandle>(first));
  ASSERT_TRUE(std::holds_alternative<BackendHandle>(second));
  EXPECT_EQ(std::get<BackendHandle>(first).get(), std::get<BackendHandle>(second).get());
  EXPECT_TRUE(backend_started());
}

TEST(SystemInfo, ReportsLinuxTheVersionAndTheCpuDevice) {
  const Json info = system_info();
  std::vector<std::string> keys;
  for (auto it = info.begin(); it != info.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"os", "arch", "version", "accelerator", "devices"}));
  EXPECT_EQ(info["os"], "linux");
  EXPECT_EQ(info["arch"], "x86_64");
  EXPECT_EQ(info["version"], "1.6.0");
  EXPECT_TRUE(info["accelerator"].is_null());
  ASSERT_EQ(info["devices"].size(), 1u);
  const Json& cpu = info["devices"][0];
  std::vector<std::string> device_keys;
  for (auto it = cpu.begin(); it != cpu.end(); ++it) device_keys.push_back(it.key());
  EXPECT_EQ(device_keys, (std::vector<std::string>{"name", "description", "kind", "memory_total"}));
  EXPECT_EQ(cpu["kind"], "CPU");
  EXPECT_FALSE(cpu["name"].get<std::string>().empty());
  EXPECT_GT(cpu["memory_total"].get<std::uint64_t>(), 0u);
}

TEST(SystemInfo, DeviceKindsByGgmlType) {
  const std::vector<std::pair<int, std::string>> cases = {
      {0, "CPU"}, {1, "GPU"}, {2, "IntegratedGPU"}, {3, "Accelerator"}, {4, "Other"}, {7, "Other"}, {-1, "Other"}};
  for (const auto& [type, kind] : cases) {
    SCOPED_TRACE(type);
    EXPECT_EQ(device_kind(type), kind);
  }
}

// ---- chat templating ----------------------------------------------------------------------------

const std::string MARKER = "<__media__>";

ChatPrompt expect_prompt(const std::variant<ChatPrompt, std::string>& r) {
  if (const auto* error = std::get_if<std::string>(&r)) {
    ADD_FAILURE() << "unexpected error: " << *error;
    return {};
  }
  return std::get<ChatPrompt>(r);
}

std::string expect_error(const std::variant<ChatPrompt, std::string>& r) {
  if (std::holds_alternative<ChatPrompt>(r)) {
    ADD_FAILURE() << "expected an error";
    return {};
  }
  return std::get<std::string>(r);
}

class ChatTemplating : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto model = tiny_model::load();
    ASSERT_TRUE(model);
    model_template_ = model->chat_template;
  }
  static std::optional<std::string> model_template_;
};
std::optional<std::string> ChatTemplating::model_template_;

TEST_F(ChatTemplating, ModelTemplateCutsAtTheMarkerAndOpensTheAssistantTurn) {
  ASSERT_TRUE(model_template_);
  const ChatPrompt p = expect_prompt(build_chat_prompt(model_template_, MARKER, "Read the passport."));
  EXPECT_EQ(p.prefix, "<|im_start|>user\n");
  EXPECT_EQ(p.suffix, "\nRead the passport.<|im_end|>\n<|im_start|>assistant\n");
  // The prefix of the empty request is the prefix of every request: prefix + marker + suffix is
  // the whole conversation.
  const ChatPrompt empty = expect_prompt(build_chat_prompt(model_template_, MARKER, ""));
  EXPECT_EQ(empty.prefix, p.prefix);
  EXPECT_EQ(empty.suffix, "\n<|im_end|>\n<|im_start|>assistant\n");
}

TEST_F(ChatTemplating, OutputLongerThanTheFirstBufferIsReadWhole) {
  // A one-letter request: the template's own text is far longer than twice the message.
  const ChatPrompt p = expect_prompt(build_chat_prompt(model_template_, "@", "x"));
  EXPECT_EQ(p.prefix + "@" + p.suffix, "<|im_start|>user\n@\nx<|im_end|>\n<|im_start|>assistant\n");
}

TEST_F(ChatTemplating, CutsAtTheFirstMarkerWhenTheRequestHoldsOneToo) {
  const ChatPrompt p = expect_prompt(build_chat_prompt(model_template_, MARKER, "a " + MARKER + " b"));
  EXPECT_EQ(p.prefix, "<|im_start|>user\n");
  EXPECT_EQ(p.suffix, "\na " + MARKER + " b<|im_end|>\n<|im_start|>assistant\n");
}

TEST_F(ChatTemplating, WithoutTemplateTheMessageIsTheText) {
  const ChatPrompt p = expect_prompt(build_chat_prompt(std::nullopt, MARKER, "Read it."));
  EXPECT_EQ(p.prefix, "");
  EXPECT_EQ(p.suffix, "\nRead it.");
}

TEST_F(ChatTemplating, FailuresNameTheStep) {
  struct Case {
    const char* name;
    std::optional<std::string> chat_template;
    std::string marker;
    std::string prompt;
    std::string expected_start;
    std::string expected_detail;
  };
  const std::vector<Case> cases = {
      {"NUL byte in the request", model_template_, MARKER, std::string("ab\0c", 4), "chat msg: ", "index 14"},
      {"template llama.cpp does not know", std::string("{{ nothing known here }}"), MARKER, "x",
       "apply chat template: ", "-1"},
      {"templated text not UTF-8", model_template_, MARKER, "ok \xC3( bad", "apply chat template: ", "index 32"},
      {"template that trims the marker away", std::string("gemma"), "  ", "x", "marker missing after templating", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string error = expect_error(build_chat_prompt(c.chat_template, c.marker, c.prompt));
    EXPECT_EQ(error.rfind(c.expected_start, 0), 0u) << error;
    EXPECT_NE(error.find(c.expected_detail), std::string::npos) << error;
  }
}

// ---- sampler presets ----------------------------------------------------------------------------

TEST(SamplerPresets, ExactNamesPickPresetsAndEverythingElseTheDefault) {
  struct Case {
    const char* value;  // null: unset
    const char* preset;
  };
  const std::vector<Case> cases = {
      {nullptr, "default"}, {"", "default"},         {"dry_soft", "dry_soft"}, {"baseline", "baseline"},
      {"pen11", "pen11"},   {"pen12", "pen12"},      {"pen13", "pen13"},       {"PEN11", "default"},
      {"pen1", "default"},  {"pen14", "default"},    {" pen11", "default"},    {"pen11 ", "default"},
      {"dry", "default"},   {"\xff\xfe", "default"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(sampler_preset_named(c.value).name, c.preset);
  }
  const SamplerPreset def = sampler_preset_named(nullptr);
  EXPECT_EQ(def.repetition, SamplerPreset::Repetition::Dry);
  EXPECT_FLOAT_EQ(def.dry_multiplier, 0.8f);
  EXPECT_FLOAT_EQ(def.dry_base, 1.75f);
  EXPECT_EQ(def.dry_allowed_length, 4);
  EXPECT_EQ(def.dry_penalty_last_n, 256);
  const SamplerPreset soft = sampler_preset_named("dry_soft");
  EXPECT_FLOAT_EQ(soft.dry_multiplier, 0.5f);
  EXPECT_EQ(soft.dry_allowed_length, 8);
  const SamplerPreset p12 = sampler_preset_named("pen12");
  EXPECT_EQ(p12.repetition, SamplerPreset::Repetition::Penalties);
  EXPECT_EQ(p12.penalty_last_n, 128);
  EXPECT_FLOAT_EQ(p12.penalty_repeat, 1.2f);
  EXPECT_FLOAT_EQ(p12.penalty_freq, 0.0f);
  EXPECT_FLOAT_EQ(p12.penalty_present, 0.0f);
  for (const char* name : {"default", "dry_soft", "baseline", "pen11", "pen12", "pen13"}) {
    EXPECT_FLOAT_EQ(sampler_preset_named(name).temperature, 0.1f) << name;
  }
}

TEST(SamplerPresets, ChainsOnTheModelFollowVxrSampler) {
  tiny_model::expect_present();
  auto model = tiny_model::load();
  ASSERT_TRUE(model);
  struct Case {
    const char* value;
    std::vector<std::string> members;
  };
  const std::vector<Case> cases = {
      {nullptr, {"dry", "temp", "greedy"}},       {"dry_soft", {"dry", "temp", "greedy"}},
      {"baseline", {"temp", "greedy"}},           {"pen11", {"penalties", "temp", "greedy"}},
      {"pen13", {"penalties", "temp", "greedy"}}, {"Baseline", {"dry", "temp", "greedy"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv("VXR_SAMPLER", c.value, 1);
    } else {
      ::unsetenv("VXR_SAMPLER");
    }
    llama::SamplerPtr chain = llama::build_sampler_chain(model->model.get(), sampler_preset_from_env());
    ASSERT_TRUE(chain);
    EXPECT_EQ(llama::sampler_chain_names(chain.get()), c.members);
  }
  ::unsetenv("VXR_SAMPLER");
}

}  // namespace
