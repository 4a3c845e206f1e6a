# The pinyin reading table of the name matching (app/src/recognition/pinyin.h), generated at
# build time and compiled into zelvor_app; no data file is needed at run time.
#
# Source: Unihan_Readings.txt.bz2 of Debian's `unicode-data` package (Debian 12: 15.0.0-1,
# Unicode 15.0.0), fields kMandarin, kHanyuPinlu, kTGHZ2013, kXHC1983 and kHanyuPinyin.
# The generator writes the Unicode version it read into the generated file's first line.
find_package(BZip2 REQUIRED)
set(KARDELO_UNIHAN_READINGS /usr/share/unicode/Unihan_Readings.txt.bz2
  CACHE FILEPATH "Unihan readings (Debian package unicode-data)")
if(NOT EXISTS "${KARDELO_UNIHAN_READINGS}")
  message(FATAL_ERROR "${KARDELO_UNIHAN_READINGS} not found: install Debian's unicode-data (scripts/setup-deps.sh)")
endif()

add_executable(gen_pinyin_table ${CMAKE_CURRENT_LIST_DIR}/gen_pinyin_table.cpp)
target_link_libraries(gen_pinyin_table PRIVATE BZip2::BZip2)

set(KARDELO_PINYIN_TABLE_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/pinyin_table.cpp)
add_custom_command(OUTPUT ${KARDELO_PINYIN_TABLE_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND gen_pinyin_table ${KARDELO_UNIHAN_READINGS} ${KARDELO_PINYIN_TABLE_CPP}
  DEPENDS gen_pinyin_table ${KARDELO_UNIHAN_READINGS}
  COMMENT "Generating the pinyin reading table from ${KARDELO_UNIHAN_READINGS}")
target_sources(zelvor_app PRIVATE ${KARDELO_PINYIN_TABLE_CPP})
