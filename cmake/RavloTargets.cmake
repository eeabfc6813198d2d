# RavloTargets.cmake -- warning flags and helpers shared by the library, tools, tests and modules.

# Strict warnings on the project's own targets (not on GoogleTest).
function(ravlo_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# A format module: a shared library named NAME.DLL on every platform, loaded
# from the build's bin folder.  Its entry points are exported undecorated.
function(ravlo_add_module name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEFINES" ${ARGN})
  add_library(${name} SHARED ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES OUTPUT_NAME ${name} PREFIX "" SUFFIX ".DLL"
                                           C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINES})
  # ZOR_EXPORT marks a module's entry points for export, so that module
  # sources need no platform test of their own.
  if(WIN32)
    target_compile_definitions(${name} PRIVATE "ZOR_EXPORT=__declspec(dllexport)")
  else()
    target_compile_definitions(${name} PRIVATE "ZOR_EXPORT=__attribute__((visibility(\"default\")))")
  endif()
  if(WIN32)
    target_link_options(${name} PRIVATE -Wl,--kill-at)
  endif()
  ravlo_strict(${name})
endfunction()

# A test program run by CTest, under wine when cross-built.
function(ravlo_add_test name)
  cmake_parse_arguments(ARG "" "" "COMMAND;LABELS" ${ARGN})
  add_test(NAME ${name} COMMAND ${ARG_COMMAND} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  if(CMAKE_CROSSCOMPILING)
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml="
      FIXTURES_REQUIRED wineprefix)
  endif()
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
endfunction()

# A GoogleTest program: each of its cases becomes a CTest entry of its own,
# named PREFIX.Suite.Case, with the same working folder and environment as
# ravlo_add_test.  The cases are listed just before the tests run, through
# wine when cross-built, in the prefix that the tests use.
include(GoogleTest)
function(ravlo_add_gtest prefix target)
  set(properties LABELS ${prefix})
  if(CMAKE_CROSSCOMPILING)
    set(environment WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
                 ${CMAKE_COMMAND} -E env ${environment} ${CMAKE_CROSSCOMPILING_EMULATOR})
    string(REPLACE ";" "\\;" environment "${environment}")
    list(APPEND properties ENVIRONMENT "${environment}" FIXTURES_REQUIRED wineprefix)
  endif()
  gtest_discover_tests(${target} TEST_PREFIX ${prefix}. WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
                       DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 PROPERTIES ${properties})
endfunction()
