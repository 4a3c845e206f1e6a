// Builds TD3 MRZ lines with correct (or deliberately wrong) check digits for the mapping tests.
#pragma once

#include <cassert>
#include <string>
#include <string_view>

#include "mrz/td3.h"

namespace mapping_test {

inline char check_char(std::string_view s) {
  const auto cd = vxr_core::mrz::mrz_check_digit(s);
  assert(cd);
  return static_cast<char>('0' + *cd);
}

inline std::string pad(std::string s, std::size_t n) {
  s.resize(n, '<');
  return s;
}

// Line 1 of a passport: "P<" + state + surname "<<" given names ("<" between words), filled.
inline std::string mrz_line1(std::string_view state, std::string_view surname, std::string_view given) {
  std::string names(surname);
  if (!given.empty()) names += "<<" + std::string(given);
  return pad("P<" + std::string(state) + names, 44);
}

struct Line2 {
  std::string document = "312345678";
  std::string nationality = "TWN";
  std::string birth = "900115";
  std::string sex = "M";
  std::string expiry = "300101";
  std::string personal = "A123456789";
  bool break_composite = false;

  std::string build() const {
    const std::string doc = pad(document, 9);
    const std::string per = pad(personal, 14);
    std::string l = doc + check_char(doc) + nationality + birth + check_char(birth) + sex + expiry +
                    check_char(expiry) + per + check_char(per);
    const std::string composite = l.substr(0, 10) + l.substr(13, 7) + l.substr(21, 22);
    char c = check_char(composite);
    if (break_composite) c = c == '9' ? '0' : static_cast<char>(c + 1);
    return l + c;
  }
};

}  // namespace mapping_test
