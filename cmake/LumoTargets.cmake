# Shared settings for every Lumo target, and the helpers that declare them.

add_library(lumo_options INTERFACE)
target_compile_options(lumo_options INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
if(LUMO_WERROR)
  target_compile_options(lumo_options INTERFACE -Werror)
endif()
if(LUMO_SANITIZE)
  target_compile_options(lumo_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                -fno-sanitize-recover=undefined)
  target_link_options(lumo_options INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(lumo_options INTERFACE ${PROJECT_SOURCE_DIR}/src)

# lumo_group(<name> SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# One static library per group of subsystems: src/<name>/ -> lumo_<name>.
function(lumo_group name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(lumo_${name} STATIC ${ARG_SOURCES})
  target_link_libraries(lumo_${name} PUBLIC lumo_options ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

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
  gtest_discover_tests(lumo_${group}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120)
endfunction()
