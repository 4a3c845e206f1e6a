// Characters the recogniser saw but could not read. The recogniser knows only the characters of
// its dictionary: a character outside it (傑, which it lacks, among many traditional forms of
// names) gets its step of the line given to the blank, or to some character it resembles with
// little confidence, and greedy decoding then answers a shorter or a different text that looks
// whole. The class probabilities show such a place, or the room the characters read leave on a
// line of ideographs, and a line that holds one is marked so that a name read from it is not
// trusted.
#pragma once

#include <cstddef>
#include <span>

namespace vxr_core::engine::ppocr {

// A step that the blank wins with less than this probability saw ink it did not read.
inline constexpr float UNREAD_BLANK_MAX = 0.8f;

// A character read with at least this probability at some step of its run was read.
inline constexpr float READ_CHARACTER_MIN = 0.4f;

// Below READ_CHARACTER_MIN, a character was still read when its class and the next most probable
// one together reach this at some step: the recogniser splits a character between its simplified
// and traditional forms (华 0.36, 華 0.34) where its dictionary holds both. Two lookalikes of a
// character it lacks stay under it (粢 0.33 and 糜 0.25 for 傑).
inline constexpr float READ_FORMS_MIN = 0.65f;

// True when the T × C class probabilities of one line (as `ctc_greedy_decode` reads them: class 0
// the blank) hold a character the recogniser could not read: a step won by the blank with less than
// UNREAD_BLANK_MAX whose most probable other class is not the character read right beside it (the
// edge of a character read at the next step is no lost character), or a run of steps won by one
// character that no step of the run reads (READ_CHARACTER_MIN, READ_FORMS_MIN).
// Pure; thread-safe.
bool holds_unread_character(std::span<const float> scores, std::size_t T, std::size_t C);

// The recogniser may also give a character it lacks to the blank with confidence. CJK ideographs
// are about as wide as they are high and set one beside the other, so the characters read from a
// line of them show where one is missing: a gap between two read characters of at least
// ROOM_GAP_PITCHES character pitches, or, at one end, ROOM_END_PITCHES of a pitch more room than
// at the other (the detector's box has the same margin at both ends).
inline constexpr float ROOM_GAP_PITCHES = 1.6f;
inline constexpr float ROOM_END_PITCHES = 0.6f;

// True when the characters read from a line of CJK ideographs leave room for one more. `scores`
// are the T × C class probabilities (class 0 the blank, C − 1 the space); the line's own crop
// covers the first `own_steps` steps (the rest is the padding of its batch); `height_steps` is
// the height of the line in steps. Each read character stands at the middle of its run of steps;
// the pitch is the median distance between neighbours, at most `height_steps` (with one character
// read, `height_steps`). Pure; thread-safe.
bool leaves_room_for_a_character(std::span<const float> scores, std::size_t T, std::size_t C, std::size_t own_steps,
                                 float height_steps);

}  // namespace vxr_core::engine::ppocr
