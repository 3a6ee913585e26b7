include(${CMAKE_CURRENT_LIST_DIR}/TestSchedule.cmake)
set(LUMO_TEST_SCHEDULE_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/TestSchedule.cmake)

# lumo_add_test_suites(<target> <prefix> [TIMEOUT <seconds>])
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
function(lumo_add_test_suites target prefix)
  cmake_parse_arguments(ARG "" "TIMEOUT" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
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
set(suites)
foreach(line IN LISTS lines)
  # Suites start in the first column and end with a dot (\"Suite.\", \"Prefix/Suite.  # TypeParam = ...\").
  if(line MATCHES \"^([A-Za-z_][A-Za-z0-9_/]*)\\\\.\")
    set(suite \"\${CMAKE_MATCH_1}\")
    if(suite MATCHES \"^DISABLED_\")
      continue()
    endif()
    add_test(\"${prefix}/\${suite}\" \"\${program}\" \"--gtest_filter=\${suite}.*\")
    set_tests_properties(\"${prefix}/\${suite}\" PROPERTIES WORKING_DIRECTORY \"\${directory}\" TIMEOUT ${ARG_TIMEOUT}
                         LABELS [==[${target}]==])
    list(APPEND suites \"${prefix}/\${suite}\")
  endif()
endforeach()
include([==[${LUMO_TEST_SCHEDULE_SCRIPT}]==])
lumo_schedule_tests(\${suites})
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
