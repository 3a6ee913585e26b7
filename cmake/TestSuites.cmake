# lumo_add_test_suites(<target> <prefix> [TIMEOUT <seconds>] [TEST_TIMEOUT <seconds>])
#
# One CTest test per GoogleTest suite of a test program: the test <prefix>/<suite> runs the
# program once with --gtest_filter=<suite>.*, so a suite's tests share one process, as they do
# when the program runs on its own. A sanitized test program takes a good part of a second just
# to start and to end (the sanitizers register and scan their data), which one process per test
# pays over and over: on two cores, a process per suite runs the tests in a third of the time.
#
# The suites are listed when CTest starts (like gtest_discover_tests' PRE_TEST mode), so the
# tests follow the program as built. A failing test fails its suite, with GoogleTest's report of
# each test in the output; run one test with `<program> --gtest_filter=<suite>.<test>`.
#
# A suite may take TEST_TIMEOUT (120 s) for each of its tests, as a test of its own would, and
# at least TIMEOUT (300 s) in all: a suite of desktop tests that each start the program takes
# minutes on two cores that another test run shares, where a fixed limit for every suite ended
# the longest ones while they still passed.
function(lumo_add_test_suites target prefix)
  cmake_parse_arguments(ARG "" "TIMEOUT;TEST_TIMEOUT" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(NOT ARG_TEST_TIMEOUT)
    set(ARG_TEST_TIMEOUT 120)
  endif()
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT "\
set(program [==[$<TARGET_FILE:${target}>]==])
set(directory [==[${CMAKE_CURRENT_BINARY_DIR}]==])
if(NOT EXISTS \"\${program}\")
  add_test([==[${target}_NOT_BUILT]==] [==[${target}_NOT_BUILT]==])
  return()
endif()
execute_process(COMMAND \"\${program}\" --gtest_list_tests WORKING_DIRECTORY \"\${directory}\"
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE result TIMEOUT 60)
if(NOT result EQUAL 0)
  # A test that fails with the program's own words, rather than no tests at all.
  add_test([==[${target}_LIST_FAILED]==] \"\${program}\" --gtest_list_tests)
  return()
endif()
string(REPLACE \"\\n\" \";\" lines \"\${listing}\")
# Suites start in the first column and end with a dot (\"Suite.\", \"Prefix/Suite.  # TypeParam = ...\");
# their tests follow, indented by two spaces.
set(suites \"\")
set(counts \"\")
set(in_suite FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES \"^([A-Za-z_][A-Za-z0-9_/]*)\\\\.\")
    list(APPEND suites \"\${CMAKE_MATCH_1}\")
    list(APPEND counts 0)
    set(in_suite TRUE)
  elseif(line MATCHES \"^  [A-Za-z_]\" AND in_suite)
    list(POP_BACK counts tests)
    math(EXPR tests \"\${tests} + 1\")
    list(APPEND counts \${tests})
  endif()
endforeach()
foreach(suite tests IN ZIP_LISTS suites counts)
  if(suite MATCHES \"^DISABLED_\")
    continue()
  endif()
  math(EXPR timeout \"\${tests} * ${ARG_TEST_TIMEOUT}\")
  if(timeout LESS ${ARG_TIMEOUT})
    set(timeout ${ARG_TIMEOUT})
  endif()
  add_test(\"${prefix}/\${suite}\" \"\${program}\" \"--gtest_filter=\${suite}.*\")
  set_tests_properties(\"${prefix}/\${suite}\" PROPERTIES WORKING_DIRECTORY \"\${directory}\" TIMEOUT \${timeout}
                       LABELS [==[${target}]==])
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
