option(KESSA_WERROR "Treat compiler warnings as errors" OFF)

# Linked by every target of ours, so warnings are set once and -Werror can be switched on for CI.
add_library(kessa_warnings INTERFACE)
target_compile_options(kessa_warnings INTERFACE -Wall -Wextra -Wpedantic $<$<BOOL:${KESSA_WERROR}>:-Werror>)

# kessa_test(NAME SOURCES... LIBS ...): one GoogleTest program whose cases ctest lists one by one.
function(kessa_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 ${T_PROPERTIES})
endfunction()
