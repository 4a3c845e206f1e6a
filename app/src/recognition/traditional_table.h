// The simplified-to-traditional character table compiled into the program. Its contents are
// generated at build time (app/tools/gen_traditional_table.cpp) from OpenCC's character data;
// use `traditional_forms` (recognition/traditional.h) rather than these arrays.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zelvor_app::recognition::traditional_table {

// Characters of the recogniser's list that have traditional forms, ascending.
extern const std::uint32_t CODE_POINTS[];
extern const std::size_t CODE_POINT_COUNT;
// Forms of CODE_POINTS[i] are FORMS[FORM_START[i] .. FORM_START[i + 1]), the usual form first.
extern const std::uint32_t FORM_START[];
extern const std::uint32_t FORMS[];

}  // namespace zelvor_app::recognition::traditional_table
