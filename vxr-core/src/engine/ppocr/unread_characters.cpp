#include "engine/ppocr/unread_characters.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vxr_core::engine::ppocr {

namespace {

constexpr float LOWEST = -3.4028235e38f;

// What one step of a line shows: the greedy class (the first greatest, 0 the blank), the blank's
// probability, and the two most probable non-blank classes.
struct Step {
  std::size_t best = 0;
  float blank_p = 0;
  std::size_t first = 0;  // the most probable non-blank class
  float first_p = 0;
  float second_p = 0;  // the probability of the next one
};

Step step_of(const float* s, std::size_t C) {
  Step step;
  step.blank_p = s[0];
  float best = LOWEST;
  for (std::size_t c = 0; c < C; ++c) {
    if (s[c] > best) {
      best = s[c];
      step.best = c;
    }
  }
  float first = 0, second = 0;
  for (std::size_t c = 1; c < C; ++c) {
    if (s[c] > first) {
      second = first;
      first = s[c];
      step.first = c;
    } else if (s[c] > second) {
      second = s[c];
    }
  }
  step.first_p = first;
  step.second_p = second;
  return step;
}

// The steps of the first `T` rows of `scores`.
std::vector<Step> steps_of(std::span<const float> scores, std::size_t T, std::size_t C) {
  std::vector<Step> steps;
  steps.reserve(T);
  for (std::size_t t = 0; t < T; ++t) steps.push_back(step_of(scores.data() + t * C, C));
  return steps;
}

}  // namespace

bool holds_unread_character(std::span<const float> scores, std::size_t T, std::size_t C) {
  if (C < 2 || scores.size() / C < T) return false;
  const std::size_t space = C - 1;
  const std::vector<Step> steps = steps_of(scores, T, C);

  // Ink given to the blank: a blank step in doubt whose best other class is a character that is
  // not the one read at the step beside it.
  for (std::size_t t = 0; t < T; ++t) {
    const Step& s = steps[t];
    if (s.best != 0 || s.blank_p >= UNREAD_BLANK_MAX || s.first == 0 || s.first == space) continue;
    const bool edge_of_neighbour =
        (t > 0 && steps[t - 1].best == s.first) || (t + 1 < T && steps[t + 1].best == s.first);
    if (!edge_of_neighbour) return true;
  }
  // A character guessed: no step of its run holds it (or a second form of it) with confidence.
  for (std::size_t t = 0; t < T;) {
    const std::size_t cls = steps[t].best;
    if (cls == 0 || cls == space) {
      ++t;
      continue;
    }
    bool read = false;
    for (; t < T && steps[t].best == cls; ++t)
      read = read || steps[t].first_p >= READ_CHARACTER_MIN || steps[t].first_p + steps[t].second_p >= READ_FORMS_MIN;
    if (!read) return true;
  }
  return false;
}

bool leaves_room_for_a_character(std::span<const float> scores, std::size_t T, std::size_t C, std::size_t own_steps,
                                 float height_steps) {
  if (C < 2 || scores.size() / C < T || height_steps <= 0) return false;
  const std::vector<Step> steps = steps_of(scores, std::min(own_steps, T), C);
  const std::size_t space = C - 1;
  // The middle of each run of steps won by one character.
  std::vector<float> middles;
  for (std::size_t t = 0; t < steps.size();) {
    const std::size_t cls = steps[t].best;
    std::size_t end = t + 1;
    while (end < steps.size() && steps[end].best == cls) ++end;
    if (cls != 0 && cls != space) middles.push_back((static_cast<float>(t) + static_cast<float>(end - 1)) / 2.0f);
    t = end;
  }
  if (middles.empty()) return false;
  std::vector<float> gaps;
  for (std::size_t i = 1; i < middles.size(); ++i) gaps.push_back(middles[i] - middles[i - 1]);
  float pitch = height_steps;
  if (!gaps.empty()) {
    std::vector<float> sorted = gaps;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    pitch = std::min(pitch, sorted[sorted.size() / 2]);
  }
  for (float gap : gaps)
    if (gap >= ROOM_GAP_PITCHES * pitch) return true;
  const float lead = middles.front() + 0.5f;
  const float trail = static_cast<float>(steps.size()) - 0.5f - middles.back();
  return std::abs(lead - trail) >= ROOM_END_PITCHES * pitch;
}

}  // namespace vxr_core::engine::ppocr
