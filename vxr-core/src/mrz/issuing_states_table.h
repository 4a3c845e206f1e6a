// The ISO 3166-1 alpha-3 codes, generated at build time from Debian's iso-codes
// (vxr-core/tools/gen_issuing_states.cpp): sorted, each once.
#pragma once

#include <cstddef>

namespace vxr_core::mrz::issuing_states_table {

extern const char ISO_3166_ALPHA3[][4];
extern const std::size_t ISO_3166_ALPHA3_COUNT;

}  // namespace vxr_core::mrz::issuing_states_table
