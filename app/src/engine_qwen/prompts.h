// The request texts the vision-language engine sends after the image. Their roles, images and
// answer keys are fixed by the engine; the wording asks for exactly those answers in the forms
// the result-row normalisation accepts (dates YYYY-MM-DD, sex M or F, "" for what is not
// visible).
#pragma once

#include <string>

namespace zelvor_app::engine_qwen {

// Each text is built once, on first use, and shared by every caller. Thread-safe.
const std::string& detect_prompt();       // with the working image: one word, the document type
const std::string& passport_prompt();     // with the working image: the passport fields as JSON
const std::string& taibaozheng_prompt();  // with the working image: the travel-permit fields as JSON
const std::string& mrz_prompt();          // with the working image, then the photo: the two MRZ lines
const std::string& name_roi_prompt();     // with the name-area crop: the holder's name in Chinese

}  // namespace zelvor_app::engine_qwen
