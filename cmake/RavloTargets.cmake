# RavloTargets.cmake -- warning flags and helpers shared by the library, tools, tests and modules.

# Strict warnings on the project's own targets (not on GoogleTest); errors with
# RAVLO_WERROR, so that an outside build with another compiler still builds.
function(ravlo_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${RAVLO_WERROR}>:-Werror>)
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
