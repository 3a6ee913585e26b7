# Shared settings for every Lumo target, and the helpers that declare them.

add_library(lumo_options INTERFACE)
# -pthread everywhere (several libraries' own flags bring it in anyway): one set of predefined
# macros for every file, which a shared precompiled header needs.
target_compile_options(lumo_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers -pthread)
# g++'s collector of its own memory runs as soon as a translation unit's trees pass a few hundred
# megabytes and again at each third more: a unity batch of 64 files passes that many times, and
# the collections were a sixth of a test batch's compile time and a tenth of a library batch's
# (tests/voice's second batch: 32 CPU-seconds with them, 27 without; src/voice's: 79 and 72). With
# the thresholds raised it collects rarely, at up to a third more memory (that library batch
# 2.3 GB, now 3.1 GB; scripts/lib/build-slot counts 3 GB a job).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(lumo_options INTERFACE --param=ggc-min-expand=400 --param=ggc-min-heapsize=4194304)
endif()
# The assembler reads the compiler's output through a pipe: a sanitized unity batch's assembly is
# hundreds of megabytes, which would otherwise be written to the temporary folder and read back.
target_compile_options(lumo_options INTERFACE -pipe)
# Each function and each object in a section of its own, so that a program's link can leave out
# what it never reaches (--gc-sections) even where a unity batch's object holds much else:
# lumo-helper takes a few files of the platform group, and without this its link kept all of the
# group's batches and every library they call, GTK's and PulseAudio's among them. Only for the
# programs users run: the sanitized and thread-checked builds run under the tests alone, and
# their test programs' links would only take longer.
if(NOT LUMO_SANITIZE AND NOT LUMO_TSAN)
  target_compile_options(lumo_options INTERFACE -ffunction-sections -fdata-sections)
endif()
if(LUMO_WERROR)
  target_compile_options(lumo_options INTERFACE -Werror)
endif()
# Two of UndefinedBehaviorSanitizer's checks of every pointer use are left out of the sanitized
# build: the check of each pointer for null (AddressSanitizer reports a null dereference itself,
# with its stack) and of its alignment (x86-64 reads at any alignment). They are a third of a
# sanitized library batch's compile time (four of the largest batches: 294 CPU-seconds with them,
# 188 without) and on two cores the build is most of a CI run. The checks no other part makes stay:
# a polymorphic object's dynamic type (vptr), pointer arithmetic that wraps, integer overflow,
# shifts, bounds, bool and enum loads, a missing return, unreachable code. ON keeps every check.
option(LUMO_FULL_UBSAN "Keep UndefinedBehaviorSanitizer's null and alignment checks in the sanitized build" OFF)
if(LUMO_SANITIZE)
  target_compile_options(lumo_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                -fno-sanitize-recover=undefined)
  if(NOT LUMO_FULL_UBSAN)
    target_compile_options(lumo_options INTERFACE -fno-sanitize=null,alignment)
  endif()
  target_link_options(lumo_options INTERFACE -fsanitize=address,undefined)
  # Sanitized programs only ever run under the tests, each started hundreds of times. Without PIE
  # the loader has no millions of relative relocations to apply (the sanitizers' data) at every
  # start, and --as-needed spares a test program that never calls GTK or WebKit loading them:
  # together they take about half of each test's start-up.
  target_link_options(lumo_options INTERFACE -no-pie -Wl,--as-needed)
endif()
# ThreadSanitizer, for the build of the thread-heavy tests alone that scripts/test makes in
# build/tsan; it can't be combined with the other sanitizers.
option(LUMO_TSAN "Build with ThreadSanitizer" OFF)
if(LUMO_TSAN)
  if(LUMO_SANITIZE)
    message(FATAL_ERROR "LUMO_TSAN and LUMO_SANITIZE can't be on together")
  endif()
  # -Wno-tsan: Asio's fences are outside what ThreadSanitizer models; g++ warns on each.
  target_compile_options(lumo_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer -Wno-tsan)
  target_link_options(lumo_options INTERFACE -fsanitize=thread)
endif()
target_include_directories(lumo_options INTERFACE ${PROJECT_SOURCE_DIR}/src)

# Unity builds: each library, test binary and benchmark compiles its sources in batches, each
# batch one translation unit, so the heavy headers and their templates are compiled once per batch
# instead of once per file. Cold builds take a fraction of the time; an edit recompiles its batch.
# scripts/test (and so CI) turns it on. A plain configure compiles file by file, which keeps every
# file's own includes honest. scripts/check-unity (the `unity` test) keeps the sources safe to batch.
option(LUMO_UNITY "Compile each target's sources in unity batches" OFF)
set(LUMO_UNITY_BATCH 16 CACHE STRING "Sources per unity batch")

# lumo_unity(<target>): batches the target's sources when LUMO_UNITY is on.
function(lumo_unity target)
  if(LUMO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${LUMO_UNITY_BATCH})
    # Once the folder has said which of its sources compile on their own (a deferred call reads
    # its arguments when it runs, so the target's name is written into it now).
    cmake_language(EVAL CODE "cmake_language(DEFER CALL lumo_unity_balance [[${target}]])")
  endif()
endfunction()

# Batches of LUMO_UNITY_BATCH sources leave a last batch of whatever remains, and a batch of two
# files still compiles the heavy headers and their templates all over (tests/commands' last batch
# of two: 13 CPU-seconds). A target's sources go into as many batches as they fill, rounded down
# where the rest would be under an eighth of a batch, each of about the same size: 130 sources
# in two batches of 65 rather than 64, 64 and 2.
function(lumo_unity_balance target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(folder ${target} SOURCE_DIR)
  set(count 0)
  foreach(source IN LISTS sources)
    if(NOT source MATCHES "\\.(cpp|cc|cxx)$")
      continue()
    endif()
    # The sources CMake compiles outside the batches.
    get_source_file_property(alone ${source} DIRECTORY ${folder} SKIP_UNITY_BUILD_INCLUSION)
    get_source_file_property(options ${source} DIRECTORY ${folder} COMPILE_OPTIONS)
    get_source_file_property(definitions ${source} DIRECTORY ${folder} COMPILE_DEFINITIONS)
    get_source_file_property(flags ${source} DIRECTORY ${folder} COMPILE_FLAGS)
    if(NOT alone AND NOT options AND NOT definitions AND NOT flags)
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  math(EXPR batches "(${count} + ${LUMO_UNITY_BATCH} - 1) / ${LUMO_UNITY_BATCH}")
  math(EXPR rest "${count} - (${batches} - 1) * ${LUMO_UNITY_BATCH}")
  math(EXPR eighth "${LUMO_UNITY_BATCH} / 8")
  if(batches GREATER 1 AND rest LESS eighth)
    math(EXPR batches "${batches} - 1")
  endif()
  if(batches GREATER 0)
    math(EXPR size "(${count} + ${batches} - 1) / ${batches}")
    set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE ${size})
  endif()
endfunction()

# lumo_hot_sources(<target> <files...>): the few sources whose loops the tests spend their time
# in, compiled optimised (-O2) in the sanitized build. Every sanitizer check stays in them and
# still runs; without optimisation a sanitized loop over samples or JSON text is many times
# slower, and the tests that drive those loops (the voice's audio, a long chat's transcript) are
# a large part of a test run's processor time. Each such file compiles on its own, outside the
# unity batches and without the precompiled headers (made without optimisation, which g++ won't
# mix). A Debug build without sanitizers keeps -O0 everywhere, for the debugger.
function(lumo_hot_sources target)
  if(NOT LUMO_SANITIZE)
    return()
  endif()
  set_source_files_properties(${ARGN} TARGET_DIRECTORY ${target}
                              PROPERTIES COMPILE_OPTIONS -O2 SKIP_PRECOMPILE_HEADERS ON)
endfunction()

# Precompiled headers, with unity batches (as CI builds): the standard library, fmt and
# nlohmann/json, and for the tests GoogleTest and GoogleMock, are parsed once per build rather than
# once per batch. Two targets own the two headers (lumo_pch_lib, lumo_pch_tests); every library,
# test program and benchmark reuses one. -Winvalid-pch (an error with LUMO_WERROR) says when a
# target's flags drift from its header's, instead of quietly parsing everything again. A plain
# configure uses none, so each file still compiles from its own includes alone.
option(LUMO_PCH "Precompile the heavy third-party headers when compiling in unity batches" ON)
set(LUMO_PCH_LIB_HEADERS
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint> <filesystem> <functional>
    <map> <memory> <mutex> <optional> <set> <span> <string> <string_view> <thread> <unordered_map>
    <utility> <variant> <vector> <fmt/format.h> <nlohmann/json.hpp>)
# With the precompiled headers, the nlohmann/json classes that nearly every file parses or writes
# JSON with are compiled once, in the base library, rather than in every batch (about a twentieth
# of each batch's compile time): the headers declare them extern (src/base/detail/JsonInstances.h).
set(LUMO_JSON_INSTANCES OFF)
if(LUMO_UNITY AND LUMO_PCH)
  set(LUMO_JSON_INSTANCES ON)
  list(APPEND LUMO_PCH_LIB_HEADERS [["base/detail/JsonInstances.h"]])
endif()
set(LUMO_PCH_TEST_HEADERS ${LUMO_PCH_LIB_HEADERS} <fstream> <future> <sstream> <gtest/gtest.h> <gmock/gmock.h>)

# lumo_pch(<target> <lumo_pch_lib|lumo_pch_tests>)
function(lumo_pch target owner)
  if(LUMO_UNITY AND LUMO_PCH AND TARGET ${owner})
    target_precompile_headers(${target} REUSE_FROM ${owner})
    target_compile_options(${target} PRIVATE -Winvalid-pch)
  endif()
endfunction()

# lumo_pch_owner(<name> <headers...> LINK <deps...>): the target that compiles a precompiled header.
function(lumo_pch_owner name)
  cmake_parse_arguments(ARG "" "" "HEADERS;LINK" ${ARGN})
  if(LUMO_UNITY AND LUMO_PCH)
    add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/cmake/pch-owner.cpp)
    target_link_libraries(${name} PUBLIC lumo_options ${ARG_LINK})
    target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
  endif()
endfunction()

# lumo_group(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# One static library per group of subsystems: src/<name>/ -> lumo_<name>.
function(lumo_group name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(lumo_${name} STATIC ${ARG_SOURCES})
  target_link_libraries(lumo_${name} PUBLIC lumo_options ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  lumo_unity(lumo_${name})
  lumo_pch(lumo_${name} lumo_pch_lib)
endfunction()

# Line tables only (-g1) instead of full debug information (-g) in a Debug build. scripts/test (and
# so CI) turns it on: a sanitizer report or a debugger's backtrace still gives every frame's file
# and line, but no variables, types or scopes are described, which spares about a tenth of a
# sanitized library batch's compile time. A local Debug build keeps full -g by default.
# CMAKE_CXX_FLAGS_DEBUG comes first on every command line, so a target's own -g0 still wins.
option(LUMO_LINE_TABLES_ONLY "Compile Debug builds with line tables only (-g1) rather than full -g" OFF)
if(LUMO_LINE_TABLES_ONLY)
  string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_CXX_FLAGS_DEBUG "${CMAKE_CXX_FLAGS_DEBUG}")
  string(REGEX REPLACE "(^| )-g( |$)" "\\1-g1\\2" CMAKE_C_FLAGS_DEBUG "${CMAKE_C_FLAGS_DEBUG}")
endif()

# Debug information for the test programs. scripts/test (and so CI) turns it off: on two cores it
# is about a third of a test batch's compile time, and a failing test still says where (the
# assertion's own file and line), as does a sanitizer report from inside the product's libraries,
# which keep theirs. A stack frame in a test's own code then shows its function without a line.
option(LUMO_TEST_DEBUG_INFO "Compile the test programs with debug information" ON)

# UndefinedBehaviorSanitizer's checks of every pointer use in the test programs' own code. The
# product's libraries keep all but the null and alignment checks (above). In the test programs,
# four checks add little that the rest miss, yet cost two fifths of a sanitized test batch's
# compile time (a cold build's test batches: 1010 CPU-seconds with them, 630 without; the whole
# build 1770 and 1370): a check of each pointer for null, of its alignment, of its arithmetic
# wrapping (pointer-overflow) and of each polymorphic object's dynamic type (vptr). Integer
# overflow, shifts, bounds, bool and enum loads, a missing return and unreachable code stay
# checked in the tests too. ON checks the test programs with every check the libraries have.
option(LUMO_TEST_FULL_UBSAN "Compile the test programs with every UndefinedBehaviorSanitizer check" OFF)
# A product source built into a test program gets them back with
#   set_source_files_properties(<file> PROPERTIES COMPILE_OPTIONS -fsanitize=${LUMO_TEST_UBSAN_SPARED})
set(LUMO_TEST_UBSAN_SPARED null,alignment,pointer-overflow,vptr)
# Linked after the libraries, so that it comes after lumo_options' -fsanitize on the command line.
add_library(lumo_test_ubsan INTERFACE)
if(LUMO_SANITIZE AND NOT LUMO_TEST_FULL_UBSAN)
  target_compile_options(lumo_test_ubsan INTERFACE -fno-sanitize=${LUMO_TEST_UBSAN_SPARED})
endif()
# AddressSanitizer's use-after-scope check of every local variable in the test programs' own code:
# a sixth of a sanitized test batch's compile time (tests/voice's first batch: 96 s with it, 79 s
# without). The product's libraries keep it, and every other AddressSanitizer check stays in the
# tests. ON keeps it in the test programs too.
option(LUMO_TEST_FULL_ASAN "Keep AddressSanitizer's use-after-scope check in the test programs" OFF)
if(LUMO_SANITIZE AND NOT LUMO_TEST_FULL_ASAN)
  target_compile_options(lumo_test_ubsan INTERFACE -fno-sanitize-address-use-after-scope)
endif()

# lumo_test_flags(<target>): the compile flags every test program (and its shared parts) takes.
function(lumo_test_flags target)
  if(NOT LUMO_TEST_DEBUG_INFO)
    target_compile_options(${target} PRIVATE -g0)
  endif()
  target_link_libraries(${target} PRIVATE lumo_test_ubsan)
endfunction()

# CTest runs each GoogleTest suite in a process of its own (cmake/TestSuites.cmake: the test
# "<group>/<suite>"); OFF runs each test in a process of its own ("<suite>.<test>"), slower.
option(LUMO_TESTS_PER_SUITE "One CTest test per GoogleTest suite rather than per test" ON)
include(${CMAKE_CURRENT_LIST_DIR}/TestSuites.cmake)

# lumo_test_binary(<group> SOURCES ... [DEPS ...])
# One GoogleTest binary per group: tests/<group>/ -> lumo_<group>_tests.
function(lumo_test_binary group)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(lumo_${group}_tests ${ARG_SOURCES})
  target_link_libraries(lumo_${group}_tests PRIVATE lumo_${group} lumo_test_support ${ARG_DEPS}
                        GTest::gmock GTest::gtest_main)
  lumo_unity(lumo_${group}_tests)
  lumo_pch(lumo_${group}_tests lumo_pch_tests)
  lumo_test_flags(lumo_${group}_tests)
  if(LUMO_TESTS_PER_SUITE)
    lumo_add_test_suites(lumo_${group}_tests ${group})
  else()
    gtest_discover_tests(lumo_${group}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         PROPERTIES TIMEOUT 120)
  endif()
endfunction()
