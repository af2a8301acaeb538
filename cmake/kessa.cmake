option(KESSA_WERROR "Treat compiler warnings as errors" OFF)

# Linked by every target of ours, so warnings are set once and -Werror can be switched on for CI.
add_library(kessa_warnings INTERFACE)
target_compile_options(kessa_warnings INTERFACE -Wall -Wextra -Wpedantic $<$<BOOL:${KESSA_WERROR}>:-Werror>)

# Header-only libraries from Debian, each behind a target so that users name what they need.
find_path(KESSA_ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(kessa_asio INTERFACE)
target_include_directories(kessa_asio SYSTEM INTERFACE ${KESSA_ASIO_INCLUDE_DIR})
target_compile_definitions(kessa_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(kessa_asio INTERFACE Threads::Threads)

find_path(KESSA_DATE_INCLUDE_DIR date/date.h REQUIRED)
add_library(kessa_date INTERFACE)
target_include_directories(kessa_date SYSTEM INTERFACE ${KESSA_DATE_INCLUDE_DIR})

# The helpers the tests share (temporary homes, process trees, fake curl); the benchmarks use them
# too, so they exist even when the tests are not built.
add_library(kessa_test_support INTERFACE)
target_include_directories(kessa_test_support INTERFACE ${PROJECT_SOURCE_DIR}/tests/support)

# kessa_test(NAME SOURCES... LIBS ... [PROPERTIES ...]): one GoogleTest program whose cases ctest
# lists one by one. Its cases carry the label `unit` (no X server, fast: `ctest -L unit`) unless
# PROPERTIES gives labels of its own (app-widget, app-e2e).
function(kessa_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} kessa_test_support kessa_warnings GTest::gtest GTest::gtest_main)
  # The test's own code unoptimised: each case runs once, and optimising its assertions and
  # lambdas took about a fifth of the whole build's time. The code under test keeps its flags.
  target_compile_options(${name} PRIVATE -O0)
  if(NOT "LABELS" IN_LIST T_PROPERTIES)
    list(APPEND T_PROPERTIES LABELS unit)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 ${T_PROPERTIES})
endfunction()

# kessa_label_tests(LABEL [UNLABELLED]): when the calling folder is done, every test it added with
# add_test gets LABEL as well; with UNLABELLED, only those that have no label by then.
function(kessa_label_tests label)
  cmake_parse_arguments(L "UNLABELLED" "" "" ${ARGN})
  cmake_language(EVAL CODE "cmake_language(DEFER CALL _kessa_label_tests [[${label}]] [[${L_UNLABELLED}]])")
endfunction()
function(_kessa_label_tests label unlabelled_only)
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} LABELS labels)
    if(NOT labels)
      set(labels "")
    elseif(unlabelled_only)
      continue()
    endif()
    list(APPEND labels ${label})
    set_tests_properties(${test} PROPERTIES LABELS "${labels}")
  endforeach()
endfunction()
