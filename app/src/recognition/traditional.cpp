/*
 * Converts names to traditional characters one code point at a time, using a sorted table that
 * lists the possible forms of a character with the usual one first. Conversion notes whether any
 * choice was uncertain. A second check finds such uncertain characters later from the stored text
 * alone, using a set derived from the same table, so the two must follow the same rules about what
 * is doubtful.
 */
#include "recognition/traditional.h"

#include <algorithm>
#include <unordered_set>

#include "recognition/traditional_table.h"
#include "text/unicode.h"

namespace zelvor_app::recognition {

namespace {

// Every character the conversion can leave behind as doubtful: the usual form it chose for a
// character of several forms that are all other characters, and a character kept among its
// forms although another one is the more usual.
const std::unordered_set<char32_t>& chosen_forms() {
  // Built once at the first call and only read afterwards; C++ makes the initialisation of a local
  // static thread-safe.
  static const std::unordered_set<char32_t> forms = [] {
    using namespace traditional_table;
    std::unordered_set<char32_t> out;
    for (std::size_t i = 0; i < CODE_POINT_COUNT; ++i) {
      // A character with one form is replaced without doubt, so it adds nothing to the set.
      if (FORM_START[i + 1] - FORM_START[i] < 2) continue;
      const std::uint32_t* first = FORMS + FORM_START[i];
      const std::uint32_t* last = FORMS + FORM_START[i + 1];
      // Mirrors the last two branches of to_taiwan_traditional. When the character is not among
      // its forms, the first form is what conversion leaves behind. When it is listed but not
      // first, the character itself stays: 于 with the forms 於, 于 adds 于.
      if (std::find(first, last, CODE_POINTS[i]) == last)
        out.insert(static_cast<char32_t>(*first));
      else if (*first != CODE_POINTS[i])
        out.insert(static_cast<char32_t>(CODE_POINTS[i]));
    }
    return out;
  }();
  return forms;
}

}  // namespace

std::vector<char32_t> traditional_forms(char32_t c) {
  using namespace traditional_table;
  const std::uint32_t* begin = CODE_POINTS;
  const std::uint32_t* end = CODE_POINTS + CODE_POINT_COUNT;
  // The binary search relies on CODE_POINTS being ascending; an unsorted table would make it miss
  // characters.
  const std::uint32_t* it = std::lower_bound(begin, end, static_cast<std::uint32_t>(c));
  // lower_bound returns the first entry not below c, which may be a different character or the
  // end, so both are ruled out before the index is used.
  if (it == end || *it != static_cast<std::uint32_t>(c)) return {};
  const auto i = static_cast<std::size_t>(it - begin);
  // Reads FORM_START at i + 1, so that array needs one entry more than CODE_POINTS to close the
  // last range.
  return std::vector<char32_t>(FORMS + FORM_START[i], FORMS + FORM_START[i + 1]);
}

TraditionalName to_taiwan_traditional(std::string_view name) {
  std::u32string out;
  bool doubtful = false;
  for (char32_t c : vxr_core::text::to_u32(vxr_core::text::sanitize_utf8(name))) {
    const auto forms = traditional_forms(c);
    if (forms.empty()) {
      out.push_back(c);
    } else if (forms.size() == 1) {
      out.push_back(forms.front());
    } else if (std::find(forms.begin(), forms.end(), c) != forms.end()) {
      out.push_back(c);
      // The earlier flag is kept, so one doubtful character marks the whole name. For 于 the first
      // form is 於, which differs, so 于 stays and the name becomes doubtful.
      doubtful = doubtful || forms.front() != c;
    } else {
      out.push_back(forms.front());
      doubtful = true;
    }
  }
  return {vxr_core::text::to_utf8(out), doubtful};
}

// Judges the text alone, so a listed character counts even if it was read in that form and never
// converted.
bool has_doubtful_traditional_form(std::string_view name) {
  const auto& forms = chosen_forms();
  for (char32_t c : vxr_core::text::to_u32(vxr_core::text::sanitize_utf8(name)))
    if (forms.count(c)) return true;
  return false;
}

}  // namespace zelvor_app::recognition
