# How CTest schedules the tests that take longest or keep the cores busy: tests/schedule.txt gives
# each one's seconds on two cores and the slots it takes. scripts/test runs twice as many slots
# as there are cores, so a test that mostly waits (on its programs, its peers, real time) takes
# one slot, half a core; one that keeps a core busy takes 2; `all` takes every slot, so it runs
# alone, for a test that keeps every core busy itself. The seconds become the test's COST, which
# CTest starts in descending order until it has times of its own (a fresh build has none): the
# long tests start first instead of ending a run alone. A test the file doesn't name takes one
# slot and starts after those it names.
#
# Included at configure time (cmake/TestSuites.cmake) and by CTest when it lists the GoogleTest
# suites (the files lumo_add_test_suites generates).

set(LUMO_TEST_SCHEDULE "${CMAKE_CURRENT_LIST_DIR}/../tests/schedule.txt")

# lumo_schedule_tests(<test>...): sets COST and PROCESSORS on each of the tests the schedule names.
function(lumo_schedule_tests)
  file(STRINGS "${LUMO_TEST_SCHEDULE}" rows REGEX "^[^#]")
  foreach(row IN LISTS rows)
    if(NOT row MATCHES "^([^ \t]+)[ \t]+([0-9.]+)[ \t]+([0-9]+|all)[ \t]*$")
      message(WARNING "${LUMO_TEST_SCHEDULE}: a line that is not <test> <seconds> <slots>: ${row}")
      continue()
    endif()
    set(test "${CMAKE_MATCH_1}")
    set(cost "${CMAKE_MATCH_2}")
    set(slots "${CMAKE_MATCH_3}")
    list(FIND ARGN "${test}" found)
    if(found EQUAL -1)
      continue()
    endif()
    if(slots STREQUAL "all")
      # More than any -j: CTest then gives the test every slot.
      set(slots 100000)
    endif()
    set_tests_properties("${test}" PROPERTIES COST "${cost}" PROCESSORS "${slots}")
  endforeach()
endfunction()

# lumo_schedule_directory_tests(): the schedule for the tests this directory's CMakeLists.txt adds.
function(lumo_schedule_directory_tests)
  get_property(tests DIRECTORY PROPERTY TESTS)
  lumo_schedule_tests(${tests})
endfunction()
