// The vision-language engine against a scripted model: the type decision, the field answers,
// the MRZ requests on the working image and the photo, and the name-area re-read with its crop.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "common/log.h"
#include "engine_qwen/prompts.h"
#include "engine_qwen/qwen_engine.h"
#include "store_test_util.h"
#include "support/mrz_fixture.h"
#include "support/tiny_model.h"

namespace {

namespace fs = std::filesystem;
using namespace zelvor_app;
using namespace zelvor_app::engine_qwen;
using vxr_core::engine::DocType;
using vxr_core::engine::EngineOutput;
using vxr_core::engine::EngineResult;
using vxr_core::engine::RecognitionError;

// Stands for the prompt a request carried, so tests compare short lists of requests instead of
// prompt texts.
enum class Ask { Detect, Passport, Taibaozheng, Mrz, NameRoi };

// Matches by whole text, so a prompt that differs by one character is not recognised. Whatever
// matches none of the first four is taken for the name-area prompt, and the EXPECT records a
// failure if it is not; the request is still answered, so the test runs on to its other checks.
Ask which(const std::string& prompt) {
  if (prompt == detect_prompt()) return Ask::Detect;
  if (prompt == passport_prompt()) return Ask::Passport;
  if (prompt == taibaozheng_prompt()) return Ask::Taibaozheng;
  if (prompt == mrz_prompt()) return Ask::Mrz;
  EXPECT_EQ(prompt, name_roi_prompt());
  return Ask::NameRoi;
}

struct Request {
  Ask ask;
  std::string image;
  // Taken while the request is being answered: the engine deletes the name crop before it returns,
  // so a look at the disk afterwards could not tell whether the model had a file to read.
  bool image_existed = false;
};

// A model whose answers the test writes; it records every request.
class ScriptedModel {
 public:
  // Must be set before the first request, since calling an empty std::function throws. It runs
  // with mutex_ held, so an answer must not send a request through the same model.
  std::function<InferenceReply(Ask, const std::string& image)> answer;
  // In order of arrival. The tests and asks() read it without the lock, so only after recognize()
  // has returned.
  std::vector<Request> requests;

  std::shared_ptr<QwenEngine> engine() {
    // The callback keeps a bare pointer to this model, so the model must outlive the engine. The
    // tests use the engine as a temporary within one statement, which keeps to that.
    return std::make_shared<QwenEngine>([this](const fs::path& image, const std::string& prompt) {
      std::lock_guard<std::mutex> g(mutex_);
      const Ask ask = which(prompt);
      requests.push_back({ask, image.string(), fs::exists(image)});
      return answer(ask, image.string());
    });
  }
  std::vector<Ask> asks() const {
    std::vector<Ask> out;
    for (const auto& r : requests) out.push_back(r.ask);
    return out;
  }

 private:
  std::mutex mutex_;
};

// Collects the lines logged during its lifetime, so a fresh object for each case starts counting
// from zero.
class LogLines {
 public:
  LogLines()
      : sink_([this](vxr_core::LogLevel, std::string_view line) {
          std::lock_guard<std::mutex> g(mutex_);
          lines_.emplace_back(line);
        }) {}
  std::size_t count(const std::string& prefix) {
    std::lock_guard<std::mutex> g(mutex_);
    std::size_t n = 0;
    // rfind with position 0 matches only at the start of the line, and the bool adds 0 or 1.
    for (const auto& l : lines_) n += l.rfind(prefix, 0) == 0;
    return n;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  // Declared last on purpose of order: members are built top down and destroyed bottom up, so the
  // mutex and the vector exist before the sink can write to them and outlast it.
  vxr_core::ScopedLogSink sink_;
};

InferenceReply text(std::string s) { return InferenceReply(std::move(s)); }
InferenceReply failure(std::string s) { return InferenceReply(EngineError::api(std::move(s))); }

// Answers a reference into `r`, or to a shared empty output after recording a failure, so a test
// that got an error goes on without std::get throwing. Callers that pass a temporary result must
// copy the output in the same statement, as the tests here do; a kept reference would dangle.
const EngineOutput& output_of(const EngineResult& r) {
  static const EngineOutput none;
  if (const auto* e = std::get_if<RecognitionError>(&r)) {
    ADD_FAILURE() << "unexpected error: " << e->display();
    return none;
  }
  return std::get<EngineOutput>(r);
}

std::string valid_line1() { return mapping_test::mrz_line1("TWN", "CHEN", "YI<LING"); }
std::string valid_line2() { return mapping_test::Line2{}.build(); }
// The lines go in without escaping, so they must hold no quote or backslash, or the answer stops
// being the intended JSON.
std::string mrz_answer(const std::string& l1, const std::string& l2) {
  return "{\"mrz_line1\": \"" + l1 + "\", \"mrz_line2\": \"" + l2 + "\"}";
}

// Answers every request plainly: a passport, its fields, a valid MRZ.
InferenceReply plain_answer(Ask ask, const std::string&) {
  switch (ask) {
    case Ask::Detect:
      return text("passport");
    case Ask::Passport:
      // The two names agree, so a passport read with these answers leads to no name-area request;
      // tests that want one replace this answer.
      return text("{\"chinese_name\": \"陳怡玲\", \"english_name\": \"CHEN, YI-LING\"}");
    case Ask::Taibaozheng:
      return text("{\"chinese_name\": \"陳怡玲\", \"permit_number\": \"12345678\"}");
    case Ask::Mrz:
      return text(mrz_answer(valid_line1(), valid_line2()));
    case Ask::NameRoi:
      return text("{\"chinese_name\": \"\"}");
  }
  return text("");
}

TEST(QwenEngineType, DecidedByForcedTypeConfidenceOrRequest) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::uint8_t forced;
    std::uint8_t detected;
    float confidence;
    bool asks;
    std::optional<DocType> type;  // none: NotTargetDocument
  };
  // Columns: forced type, detected class, confidence, whether the type is asked for, result.
  // Forced 4 leaves the choice to the detected class, which counts from 0.3 up unless it is 2 (no
  // guess). Forced 0 and 1 override a detection of 0.9 for the other type, and forced 2, 3 and 5
  // are refused. Where the model is asked it says passport, so the NaN row, detected as permit,
  // must come out as a passport: that shows the answer decided and not the detected class.
  const std::vector<Case> cases = {
      {"detected passport at exactly 0.3", 4, 0, 0.3f, false, DocType::Passport},
      {"detected passport at 0.29", 4, 0, 0.29f, true, DocType::Passport},
      {"detected permit at 0.9", 4, 1, 0.9f, false, DocType::Taibaozheng},
      {"no guess at 1.0", 4, 2, 1.0f, true, DocType::Passport},
      {"class above 2 trusted as passport", 4, 3, 0.5f, false, DocType::Passport},
      {"NaN confidence", 4, 1, nan, true, DocType::Passport},
      {"forced passport", 0, 1, 0.9f, false, DocType::Passport},
      {"forced permit", 1, 0, 0.9f, false, DocType::Taibaozheng},
      {"forced ID card", 2, 0, 0.9f, false, std::nullopt},
      {"forced no type", 3, 0, 0.9f, false, std::nullopt},
      {"forced above 4", 5, 0, 0.9f, false, std::nullopt},
  };
  store_test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedModel model;
    model.answer = plain_answer;
    // The arguments are the working image, the photo, the detected class, its confidence and the
    // forced type. Neither file is written here; the scripted model answers from the prompt alone.
    const EngineResult r = model.engine()->recognize(
        (dir.path() / "a.pp.jpg").string(), (dir.path() / "a.tmp.jpg").string(), c.detected, c.confidence, c.forced);
    const auto asks = model.asks();
    // Looks at the first request only, because a passport goes on to its fields and its MRZ. The
    // emptiness check comes first since a refused forced type sends no request at all.
    EXPECT_EQ(!asks.empty() && asks[0] == Ask::Detect, c.asks);
    if (!c.type) {
      ASSERT_TRUE(std::holds_alternative<RecognitionError>(r));
      EXPECT_EQ(std::get<RecognitionError>(r).kind, RecognitionError::Kind::NotTargetDocument);
      EXPECT_TRUE(asks.empty());
    } else {
      EXPECT_EQ(output_of(r).doc_type, *c.type);
    }
  }
}

TEST(QwenEngineType, TypeAnswersAreTrimmedLowerCasedAndSearched) {
  struct Case {
    const char* answer;
    std::optional<DocType> type;
  };
  // The word is searched for inside the answer, so the full stop after PASSPORT does no harm. An
  // answer naming both types counts as a passport. An ID card and an unknown document end alike,
  // as NotTargetDocument.
  const std::vector<Case> cases = {
      {"  PASSPORT. \n", DocType::Passport},
      {"taibaozheng", DocType::Taibaozheng},
      {"Either passport or taibaozheng", DocType::Passport},
      {"This is clearly an ID_CARD of Taiwan.", std::nullopt},
      {"a driving licence", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    ScriptedModel model;
    model.answer = [&](Ask ask, const std::string& image) {
      return ask == Ask::Detect ? text(c.answer) : plain_answer(ask, image);
    };
    // Class 2 with confidence 0 and forced type 4 leaves the engine nothing to go by, so it has to
    // ask for the type.
    const EngineResult r = model.engine()->recognize("/no/a.pp.jpg", "/no/a.tmp.jpg", 2, 0.0f, 4);
    if (c.type) {
      EXPECT_EQ(output_of(r).doc_type, *c.type);
    } else {
      ASSERT_TRUE(std::holds_alternative<RecognitionError>(r));
      EXPECT_EQ(std::get<RecognitionError>(r).kind, RecognitionError::Kind::NotTargetDocument);
      EXPECT_EQ(model.asks(), std::vector<Ask>{Ask::Detect}) << "no request after a refused type";
    }
  }
}

TEST(QwenEngineFields, RequestAndJsonFailuresNameTheStage) {
  struct Case {
    const char* name;
    std::uint8_t forced;
    std::function<InferenceReply(Ask)> answer;
    std::string expected;
  };
  // The stage comes first in the message: "detect", "passport" or "taibaozheng" before a failed
  // request's error, and the same with " json" before an answer that cannot be parsed. The last
  // row is an object cut off after its key, which is a parse failure like plain prose.
  const std::vector<Case> cases = {
      {"type request fails", 4, [](Ask) { return failure("local inference worker stopped"); },
       "detect: API error: local inference worker stopped"},
      {"passport request fails", 0, [](Ask) { return InferenceReply(EngineError::no_response_content()); },
       "passport: No response content"},
      {"permit request fails", 1, [](Ask) { return failure("image load: gone"); },
       "taibaozheng: API error: image load: gone"},
      {"passport answer not JSON", 0, [](Ask) { return text("I cannot read this document."); }, "passport json: "},
      {"permit answer not JSON", 1, [](Ask) { return text("{\"chinese_name\": "); }, "taibaozheng json: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedModel model;
    model.answer = [&](Ask ask, const std::string&) { return c.answer(ask); };
    const EngineResult r = model.engine()->recognize("/no/a.pp.jpg", "/no/a.tmp.jpg", 2, 0.0f, c.forced);
    ASSERT_TRUE(std::holds_alternative<RecognitionError>(r));
    const auto& e = std::get<RecognitionError>(r);
    EXPECT_EQ(e.kind, RecognitionError::Kind::Other);
    // Compares the beginning only, because the text after "json: " comes from the JSON reader and
    // is not fixed here.
    EXPECT_EQ(e.text.rfind(c.expected, 0), 0u) << e.text;
    if (c.expected.ends_with("json: ")) {
      EXPECT_GT(e.text.size(), c.expected.size()) << "the reader's message follows";
    }
  }
}

TEST(QwenEngineFields, OnlyStringValuesOfTheMappedKeysAreTaken) {
  ScriptedModel model;
  model.answer = [](Ask ask, const std::string& image) {
    // The object sits between prose and a code fence, and the engine must still find it.
    if (ask == Ask::Passport) {
      return text(
          "Here you go:\n```json\n{\"sex\": \"M\", \"id_number\": 12, \"date_of_expiry\": \"2030-01-01\", "
          "\"passport_expiry_date\": \"1999-01-01\", \"place_of_birth\": \"\", \"nationality\": null, "
          "\"surname\": \"CHEN\"}\n```");
    }
    return plain_answer(ask, image);
  };
  const EngineOutput out = output_of(model.engine()->recognize("/no/a.pp.jpg", "/no/a.tmp.jpg", 0, 0.9f, 4));
  // The number 12 and the null are dropped, while the empty string is kept as a value. "surname"
  // is not a mapped key. The value of date_of_expiry lands under passport_expiry_date, and the
  // 1999 date the answer gives under that very name must not show.
  std::map<std::string, std::string> expected = {
      {"sex", "M"}, {"passport_expiry_date", "2030-01-01"}, {"place_of_birth", ""}};
  auto fields = out.fields;
  ASSERT_EQ(fields.count("row_id"), 1u);
  // The id differs from run to run, so its form is checked, eight lower-case hex digits, and it is
  // taken out before the maps are compared.
  EXPECT_EQ(fields["row_id"].size(), 8u);
  EXPECT_EQ(fields["row_id"].find_first_not_of("0123456789abcdef"), std::string::npos);
  fields.erase("row_id");
  fields.erase("name_review");  // decided by the name comparison
  EXPECT_EQ(fields, expected);
}

TEST(QwenEngineFields, PermitFieldsAndAnAnswerThatIsNotAnObject) {
  ScriptedModel model;
  model.answer = [](Ask ask, const std::string&) {
    return text(ask == Ask::Taibaozheng ? "{\"permit_number\": \"12345678\", \"valid_from\": \"2020-01-01\", "
                                          "\"valid_until\": \"2030-01-01\", \"issue_count\": \"03\", "
                                          "\"issuing_place\": \"公安部出入境管理局\"}"
                                        : "[1, 2]");
  };
  const EngineOutput permit = output_of(model.engine()->recognize("/no/a.pp.jpg", "/no/a.tmp.jpg", 1, 0.9f, 4));
  EXPECT_EQ(permit.doc_type, DocType::Taibaozheng);
  EXPECT_FALSE(permit.mrz_lines);
  EXPECT_EQ(permit.fields.at("taibaozheng_number"), "12345678");
  EXPECT_EQ(permit.fields.at("taibaozheng_valid_from"), "2020-01-01");
  EXPECT_EQ(permit.fields.at("taibaozheng_valid_until"), "2030-01-01");
  EXPECT_EQ(permit.fields.at("taibaozheng_issue_count"), "03");
  EXPECT_EQ(permit.fields.at("taibaozheng_issuing_place"), "公安部出入境管理局");
  // A permit costs one request: neither the MRZ nor the name area is asked for.
  EXPECT_EQ(model.asks(), std::vector<Ask>{Ask::Taibaozheng});

  // An array is valid JSON, so unlike unparseable text it is no error: the result is a permit with
  // nothing but its row_id.
  ScriptedModel array_model;
  array_model.answer = [](Ask, const std::string&) { return text("[1, 2]"); };
  const EngineOutput bare = output_of(array_model.engine()->recognize("/no/a.pp.jpg", "/no/a.tmp.jpg", 1, 0.9f, 4));
  EXPECT_EQ(bare.fields.size(), 1u);
  EXPECT_EQ(bare.fields.count("row_id"), 1u);
}

TEST(QwenEngineMrz, WorkingImageFirstThePhotoOnlyWithoutAValidMrz) {
  const std::string l1 = valid_line1();
  const std::string l2 = valid_line2();
  mapping_test::Line2 broken;
  broken.break_composite = true;
  const std::string bad2 = broken.build();
  struct Case {
    const char* name;
    InferenceReply working;
    InferenceReply photo;
    std::size_t mrz_requests;
    std::optional<std::pair<std::string, std::string>> lines;
    std::size_t error_lines;       // "MRZ OCR error on"
    std::size_t unreadable_lines;  // "MRZ unreadable"
  };
  const std::vector<Case> cases = {
      {"valid on the working image", text(mrz_answer(l1, l2)), text("unused"), 1, std::make_pair(l1, l2), 0, 0},
      {"working image fails, photo valid", failure("decode: x"), text(mrz_answer(l1, l2)), 2, std::make_pair(l1, l2), 1,
       0},
      {"both JSON with bad check digits", text(mrz_answer(l1, bad2)), text(mrz_answer(l1, l2.substr(0, 30))), 2,
       std::make_pair(l1, bad2), 0, 0},
      {"working image invalid, photo valid", text(mrz_answer(l1, bad2)),
       text("```json\n" + mrz_answer(l1, l2) + "\n```"), 2, std::make_pair(l1, l2), 0, 0},
      {"line 2 missing", text("{\"mrz_line1\": \"" + l1 + "\"}"), text("no JSON here"), 2,
       std::make_pair(l1, std::string()), 0, 0},
      {"spaces and short line 1", text(mrz_answer("P<TWN CHEN<<YI", "")), failure("x"), 2,
       std::make_pair(std::string("P<TWNCHEN<<YI") + std::string(31, '<'), std::string()), 1, 0},
      {"neither readable", failure("a"), text("nothing"), 2, std::nullopt, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogLines log;
    ScriptedModel model;
    model.answer = [&](Ask ask, const std::string& image) {
      if (ask != Ask::Mrz) return plain_answer(ask, image);
      return image == "/no/a.pp.jpg" ? c.working : c.photo;
    };
    const EngineOutput out = output_of(model.engine()->recognize("/no/a.pp.jpg", "/no/a.tmp.jpg", 0, 0.9f, 4));
    std::vector<std::string> mrz_images;
    for (const auto& r : model.requests) {
      if (r.ask == Ask::Mrz) mrz_images.push_back(r.image);
    }
    // An ASSERT, because the lines below index into the vector.
    ASSERT_EQ(mrz_images.size(), c.mrz_requests);
    EXPECT_EQ(mrz_images[0], "/no/a.pp.jpg");
    if (c.mrz_requests == 2) {
      EXPECT_EQ(mrz_images[1], "/no/a.tmp.jpg");
    }
    EXPECT_EQ(out.mrz_lines, c.lines);
    // The prefix stops at the folder, so it counts errors on either image, while the unreadable
    // line names the working image.
    EXPECT_EQ(log.count("MRZ OCR error on /no/"), c.error_lines);
    EXPECT_EQ(log.count("MRZ unreadable on both preprocessed and raw images for /no/a.pp.jpg"), c.unreadable_lines);
  }
}

class QwenEngineName : public ::testing::Test {
 protected:
  void SetUp() override {
    working_ = dir_.path() / "photo.pp.jpg";
    // A real image is needed here: the engine cuts the name crop out of this file itself, before
    // any request reaches the scripted model.
    tiny_model::write_image(working_, 1000, 1400);
    // Where the engine puts the crop: beside the working image, with ".name" before the last
    // extension. The tests check this path for leftovers.
    crop_ = dir_.path() / "photo.pp.name.jpg";
  }
  EngineOutput read(ScriptedModel& model) {
    return output_of(
        model.engine()->recognize(working_.string(), (dir_.path() / "photo.tmp.jpg").string(), 0, 0.9f, 4));
  }
  store_test::TempDir dir_;
  fs::path working_;
  fs::path crop_;
};

TEST_F(QwenEngineName, MatchingNamesAskNothingMore) {
  ScriptedModel model;
  model.answer = plain_answer;  // 陳怡玲 / CHEN, YI-LING agree
  const EngineOutput out = read(model);
  EXPECT_EQ(out.fields.count("name_review"), 0u);
  // The list is compared whole, so a name-area request or a second MRZ request would fail it.
  EXPECT_EQ(model.asks(), (std::vector<Ask>{Ask::Passport, Ask::Mrz}));
}

TEST_F(QwenEngineName, ABetterNameFromTheCropReplacesTheChineseName) {
  LogLines log;
  ScriptedModel model;
  model.answer = [](Ask ask, const std::string& image) {
    // Two Chinese characters stand against the three syllables of CHEN, YI-LING, which makes the
    // engine ask again about the name area.
    if (ask == Ask::Passport) return text("{\"chinese_name\": \"陳玲\", \"english_name\": \"CHEN, YI-LING\"}");
    // Prose with mixed line endings and no JSON: the name is still taken from it.
    if (ask == Ask::NameRoi) return text("The name reads:\r\n陳怡玲\n");
    return plain_answer(ask, image);
  };
  const EngineOutput out = read(model);
  EXPECT_EQ(out.fields.at("chinese_name"), "陳怡玲");
  EXPECT_EQ(out.fields.count("name_review"), 0u);
  // The name request comes last, after the MRZ. ASSERT guards the lines below, which read the same
  // last request.
  ASSERT_EQ(model.asks().back(), Ask::NameRoi);
  EXPECT_EQ(model.requests.back().image, crop_.string());
  EXPECT_TRUE(model.requests.back().image_existed);
  EXPECT_FALSE(fs::exists(crop_));
  EXPECT_EQ(log.count("dedicated name OCR unavailable on " + working_.string()), 1u);
}

TEST_F(QwenEngineName, ARequestErrorKeepsTheFieldsAndRemovesTheCrop) {
  LogLines log;
  ScriptedModel model;
  model.answer = [](Ask ask, const std::string& image) {
    if (ask == Ask::Passport) return text("{\"chinese_name\": \"王\", \"english_name\": \"CHEN, YI-LING\"}");
    // Unlike a failed field request, which fails the whole recognition, this one leaves the result
    // standing: the first reading's name stays and name_review marks it for the operator.
    if (ask == Ask::NameRoi) return failure("decode: llama_decode returned 1");
    return plain_answer(ask, image);
  };
  const EngineOutput out = read(model);
  EXPECT_EQ(out.fields.at("chinese_name"), "王");
  EXPECT_EQ(out.fields.at("name_review"), "1");
  EXPECT_EQ(model.asks().back(), Ask::NameRoi);
  EXPECT_TRUE(model.requests.back().image_existed);
  // The crop must go on the error path too, or it would stay in the folder beside the working
  // image.
  EXPECT_FALSE(fs::exists(crop_));
  EXPECT_EQ(log.count("name ROI OCR error on " + working_.string() + ": API error: decode: "), 1u);
}

TEST_F(QwenEngineName, AnUnreadableWorkingImageSkipsTheNameRequest) {
  // Replaces the image SetUp wrote. The passport and MRZ requests still succeed, as the scripted
  // model does not open the file; the first step that has to decode it is the cutting of the crop.
  store_test::spit(working_, "not a JPEG");
  LogLines log;
  ScriptedModel model;
  model.answer = [](Ask ask, const std::string& image) {
    if (ask == Ask::Passport) return text("{\"chinese_name\": \"王\", \"english_name\": \"CHEN, YI-LING\"}");
    return plain_answer(ask, image);
  };
  const EngineOutput out = read(model);
  EXPECT_EQ(out.fields.at("chinese_name"), "王");
  // No NameRoi entry: without a crop there is nothing to ask about, and the failure is logged
  // while the fields already read are kept.
  EXPECT_EQ(model.asks(), (std::vector<Ask>{Ask::Passport, Ask::Mrz}));
  EXPECT_EQ(log.count("name ROI crop error on " + working_.string() + ": "), 1u);
  EXPECT_FALSE(fs::exists(crop_));
}

}  // namespace
