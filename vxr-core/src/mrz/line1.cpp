#include "mrz/line1.h"

#include "mrz/issuing_states.h"

namespace vxr_core::mrz {

namespace {

constexpr std::size_t TD3_LINE_LENGTH = 44;

bool is_letter(char c) { return c >= 'A' && c <= 'Z'; }

}  // namespace

std::string_view line1_issuing_state(std::string_view line1) {
  if (line1.size() < LINE1_NAMES_START) return {};
  std::string_view code = line1.substr(LINE1_STATE_START, LINE1_NAMES_START - LINE1_STATE_START);
  while (!code.empty() && code.back() == '<') code.remove_suffix(1);
  return code;
}

bool name_field_has_td3_shape(std::string_view names) {
  if (names.empty() || !is_letter(names.front())) return false;
  bool surname_ended = false;  // the "<<" between surname and given names was met
  std::size_t i = 0;
  while (i < names.size()) {
    while (i < names.size() && is_letter(names[i])) ++i;
    if (i == names.size()) return true;
    if (names[i] != '<') return false;
    std::size_t run = 0;
    for (; i < names.size() && names[i] == '<'; ++i) ++run;
    if (i == names.size()) return true;  // the filler runs to the end
    if (!is_letter(names[i])) return false;
    // A single filler joins the parts of one name, so it may recur on either side of the "<<".
    if (run == 1) continue;
    if (run == 2 && !surname_ended) {
      surname_ended = true;
      continue;
    }
    return false;  // a letter after the filler started
  }
  return true;
}

char letter_for_digit(char digit) {
  switch (digit) {
    case '0':
      return 'O';
    case '1':
      return 'I';
    case '2':
      return 'Z';
    case '5':
      return 'S';
    case '6':
      return 'G';
    case '8':
      return 'B';
    default:
      return '?';
  }
}

std::string line1_realigned(std::string_view line1) {
  if (line1.size() < LINE1_NAMES_START || is_issuing_state(line1_issuing_state(line1))) return std::string(line1);
  const std::string_view early = line1.substr(1, 3);
  // In "PTWNCHOU<<", positions 2 to 4 read "WNC", which is not listed, while positions 1 to 3 give
  // "TWN" and position 4 the "C" that starts the name.
  const bool early_state = is_letter(early[0]) && is_letter(early[1]) && is_letter(early[2]) &&
                           is_issuing_state(early) && is_letter(line1[4]);
  if (!early_state || (line1[0] != 'P' && line1[0] != '<')) return std::string(line1);
  // "PTWN…" lost the filler after the "P", "<TWN…" the "P" before the filler.
  std::string realigned = line1[0] == 'P' ? "P<" : "P";
  realigned.append(line1[0] == 'P' ? line1.substr(1) : line1);
  // A 44-character input is 45 long here. If it ends in a letter, nothing is dropped, and the
  // length test in line1_can_be_right then refuses it.
  if (realigned.size() > TD3_LINE_LENGTH && realigned.back() == '<') realigned.pop_back();
  return realigned;
}

bool line1_can_be_right(std::string_view line1) {
  if (line1.size() != TD3_LINE_LENGTH) return false;
  return is_issuing_state(line1_issuing_state(line1)) && name_field_has_td3_shape(line1.substr(LINE1_NAMES_START));
}

}  // namespace vxr_core::mrz
