# The ISO 3166-1 country codes that an MRZ line 1 may name as issuing state
# (vxr-core/src/mrz/issuing_states.h), generated at build time and compiled into vxr_core; no
# data file is read at run time. ICAO's own codes are listed by hand in mrz/issuing_states.cpp.
#
# Source: iso_3166-1.json of Debian's `iso-codes` package (Debian 12: 4.15.0), field alpha_3.
set(KARDELO_ISO_3166_JSON /usr/share/iso-codes/json/iso_3166-1.json
  CACHE FILEPATH "ISO 3166-1 country list (Debian package iso-codes)")
if(NOT EXISTS "${KARDELO_ISO_3166_JSON}")
  message(FATAL_ERROR "${KARDELO_ISO_3166_JSON} not found: install Debian's iso-codes (scripts/setup-deps.sh)")
endif()

add_executable(gen_issuing_states ${CMAKE_CURRENT_LIST_DIR}/gen_issuing_states.cpp)

set(KARDELO_ISSUING_STATES_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/issuing_states_table.cpp)
add_custom_command(OUTPUT ${KARDELO_ISSUING_STATES_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND gen_issuing_states ${KARDELO_ISO_3166_JSON} ${KARDELO_ISSUING_STATES_CPP}
  DEPENDS gen_issuing_states ${KARDELO_ISO_3166_JSON}
  COMMENT "Generating the issuing-state codes from ${KARDELO_ISO_3166_JSON}")
target_sources(vxr_core PRIVATE ${KARDELO_ISSUING_STATES_CPP})
