/*
 * Holds the fixed instruction texts that go to the model with an image. The accessors hand out
 * references to function-local statics, so callers share one string and never own it. The answer
 * words and JSON keys spelled here are a contract with qwen_engine.cpp, which looks them up
 * literally. A key changed on one side only is not reported; its value just goes missing from the
 * result.
 */
#include "engine_qwen/prompts.h"

namespace zelvor_app::engine_qwen {

// decide_type searches the lower-cased answer for "passport" and then "taibaozheng", so these two
// words must stay as spelled. The word id_card is not looked up; it ends as "not a target
// document" like any other answer.
const std::string& detect_prompt() {
  static const std::string text =
      "Which identity document is shown in this image? Answer with exactly one word and nothing else: "
      "passport (a passport data page), taibaozheng (a Mainland Travel Permit for Taiwan Residents, "
      "臺胞證), or id_card (a Taiwan national identity card).";
  return text;
}

// The keys must match the answer side of passport_fields(). Asking for strings matters because
// request_fields skips members of any other JSON type.
const std::string& passport_prompt() {
  static const std::string text =
      "Read the data page of this passport. Answer with one JSON object only, no explanation and no code "
      "fence, with exactly these keys: chinese_name (the holder's name in Chinese characters), "
      "english_name (the name in Latin letters as printed, surname first, e.g. \"CHEN, YI-LING\"), "
      "sex (\"M\" or \"F\"), date_of_birth, id_number (the personal or national ID number), "
      "passport_number, date_of_issue, date_of_expiry, place_of_birth, nationality. Write every date as "
      "YYYY-MM-DD. Every value is a JSON string; use \"\" for anything that is not visible. Copy the "
      "characters exactly as printed and do not guess.";
  return text;
}

// The keys must match the answer side of taibaozheng_fields(). A bare number such as 2 for
// issue_count would be dropped; "2" is kept.
const std::string& taibaozheng_prompt() {
  static const std::string text =
      "Read this Mainland Travel Permit for Taiwan Residents (臺胞證). Answer with one JSON object only, "
      "no explanation and no code fence, with exactly these keys: chinese_name (the holder's name in "
      "Chinese characters), english_name (the name in Latin letters as printed, surname first, e.g. "
      "\"CHEN, YI-LING\"), sex (\"M\" or \"F\"), date_of_birth, permit_number (the 8-digit permit "
      "number), valid_from and valid_until (the start and end of the validity period), issue_count (the "
      "number of times issued, digits only), issuing_place (the issuing authority). Write every date "
      "as YYYY-MM-DD. Every value is a JSON string; use \"\" for anything that is not visible. Copy "
      "the characters exactly as printed and do not guess.";
  return text;
}

// Fields in a passport MRZ sit at fixed positions, so a lost filler would shift everything after
// it.
const std::string& mrz_prompt() {
  static const std::string text =
      "Read the machine-readable zone at the bottom of this passport page: two lines of capital "
      "letters, digits and the filler character <. Answer with one JSON object only, no explanation: "
      "{\"mrz_line1\": \"...\", \"mrz_line2\": \"...\"}. Each line has exactly 44 characters; keep "
      "every < and write no spaces. Use \"\" for a line that is not visible.";
  return text;
}

const std::string& name_roi_prompt() {
  static const std::string text =
      "This image shows the name area of a passport. Read the holder's name written in Chinese "
      "characters (traditional characters as printed). Answer with one JSON object only: "
      "{\"chinese_name\": \"...\"}, using \"\" when no Chinese name is visible. Do not translate the "
      "English name and do not guess characters.";
  return text;
}

}  // namespace zelvor_app::engine_qwen
