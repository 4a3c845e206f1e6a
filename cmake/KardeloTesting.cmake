# How tests are registered. Every test carries one label:
#   unit — runs in-process (or runs tools such as node or python over files); needs no `kardelo`
#   e2e  — starts the real program (test host or window); depends on the `kardelo` target
# `ninja unit_tests` builds every unit test binary without building the program, so
# `ctest -L unit` runs after it; `ninja` builds everything for `ctest -L e2e`.
include(GoogleTest)

add_custom_target(unit_tests)

# kardelo_add_gtest(<target> <source> LABEL unit|e2e [RUN_ALONE] LIBS <libs...> [INCLUDES <dirs...>] [ENV <k=v>...])
# RUN_ALONE: CTest runs its cases with no other test beside them.
# One GoogleTest binary from one source file, its cases discovered and registered with CTest.
function(kardelo_add_gtest target source)
  cmake_parse_arguments(ARG "RUN_ALONE" "LABEL" "LIBS;INCLUDES;ENV" ${ARGN})
  if(NOT ARG_LABEL MATCHES "^(unit|e2e)$")
    message(FATAL_ERROR "kardelo_add_gtest(${target}): LABEL must be unit or e2e")
  endif()
  add_executable(${target} ${source})
  if(KARDELO_SANITIZE AND NOT KARDELO_FULL_DEBUG_INFO)
    target_compile_options(${target} PRIVATE -g0)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} kardelo_test_support GTest::gtest GTest::gtest_main)
  if(ARG_INCLUDES)
    target_include_directories(${target} PRIVATE ${ARG_INCLUDES})
  endif()
  set(env ${ARG_ENV})
  if(ARG_LABEL STREQUAL "e2e")
    target_link_libraries(${target} PRIVATE kardelo_test_host_client)
    add_dependencies(${target} kardelo)
    list(APPEND env "KARDELO_BIN=$<TARGET_FILE:kardelo>")
  else()
    add_dependencies(unit_tests ${target})
  endif()
  set(properties LABELS ${ARG_LABEL})
  if(ARG_RUN_ALONE)
    list(APPEND properties RUN_SERIAL TRUE)
  endif()
  if(env)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties} ENVIRONMENT "${env}")
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
  endif()
endfunction()
