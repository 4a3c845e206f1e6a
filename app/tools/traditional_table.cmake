# The simplified-to-traditional character table of Taiwan passport names
# (app/src/recognition/traditional.h), generated at build time and compiled into zelvor_app; no
# OpenCC library or data file is used at run time.
#
# Source: OpenCC's character dictionaries STCharacters and TWVariants (Debian's `opencc`, whose
# `opencc_dict` writes the compiled dictionaries of `libopencc1.1` as text; Debian 12: 1.1.6),
# restricted to the characters of the recogniser's list dict.json in the dependency prefix.
find_program(KARDELO_OPENCC_DICT opencc_dict)
set(KARDELO_OPENCC_DATA /usr/share/opencc CACHE PATH "OpenCC's compiled dictionaries (Debian package libopencc1.1)")
set(KARDELO_RECOGNISER_DICT "${KARDELO_DEPS}/ppocr-v4/dict.json"
  CACHE FILEPATH "The recogniser's character list (scripts/setup-deps.sh)")
if(NOT KARDELO_OPENCC_DICT OR NOT EXISTS "${KARDELO_OPENCC_DATA}/STCharacters.ocd2")
  message(FATAL_ERROR "opencc_dict or ${KARDELO_OPENCC_DATA}/STCharacters.ocd2 not found: install Debian's opencc (scripts/setup-deps.sh)")
endif()
if(NOT EXISTS "${KARDELO_RECOGNISER_DICT}")
  message(FATAL_ERROR "${KARDELO_RECOGNISER_DICT} not found: run scripts/setup-deps.sh")
endif()

add_executable(gen_traditional_table ${CMAKE_CURRENT_LIST_DIR}/gen_traditional_table.cpp)

set(KARDELO_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(KARDELO_TRADITIONAL_TABLE_CPP ${KARDELO_GENERATED_DIR}/traditional_table.cpp)
add_custom_command(OUTPUT ${KARDELO_TRADITIONAL_TABLE_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KARDELO_GENERATED_DIR}
  COMMAND ${KARDELO_OPENCC_DICT} -i ${KARDELO_OPENCC_DATA}/STCharacters.ocd2 -o ${KARDELO_GENERATED_DIR}/STCharacters.txt
    -f ocd2 -t text
  COMMAND ${KARDELO_OPENCC_DICT} -i ${KARDELO_OPENCC_DATA}/TWVariants.ocd2 -o ${KARDELO_GENERATED_DIR}/TWVariants.txt
    -f ocd2 -t text
  COMMAND gen_traditional_table ${KARDELO_GENERATED_DIR}/STCharacters.txt ${KARDELO_GENERATED_DIR}/TWVariants.txt
    ${KARDELO_RECOGNISER_DICT} ${KARDELO_TRADITIONAL_TABLE_CPP}
  DEPENDS gen_traditional_table ${KARDELO_OPENCC_DATA}/STCharacters.ocd2 ${KARDELO_OPENCC_DATA}/TWVariants.ocd2
    ${KARDELO_RECOGNISER_DICT}
  COMMENT "Generating the traditional-form table from OpenCC's character data")
target_sources(zelvor_app PRIVATE ${KARDELO_TRADITIONAL_TABLE_CPP})
