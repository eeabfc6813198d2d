# RavloTargets.cmake -- warning flags and helpers shared by the library, tools, tests and modules.

# Strict warnings on the project's own targets (not on GoogleTest); errors with
# RAVLO_WERROR, so that an outside build with another compiler still builds.
function(ravlo_strict target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${RAVLO_WERROR}>:-Werror>)
endfunction()

# Windows: a version resource in the DLL `target` (file name FILE), its file
# and product version the project's.  The resource is compiled apart, so that
# no compiler option of the target's reaches the resource compiler.
function(ravlo_version_resource target file description)
  if(NOT WIN32)
    return()
  endif()
  set(RAVLO_RC_FILE ${file})
  set(RAVLO_RC_DESCRIPTION ${description})
  get_filename_component(RAVLO_RC_INTERNAL ${file} NAME_WE)
  set(RAVLO_RC_VERSION_COMMAS "")
  foreach(part MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
      list(APPEND RAVLO_RC_VERSION_COMMAS 0)
    else()
      list(APPEND RAVLO_RC_VERSION_COMMAS ${PROJECT_VERSION_${part}})
    endif()
  endforeach()
  string(JOIN "," RAVLO_RC_VERSION_COMMAS ${RAVLO_RC_VERSION_COMMAS})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc @ONLY)
  add_library(${target}_version OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_version>)
endfunction()

# A test format module: a shared library named NAME.DLL on every platform,
# built into the folder of the program that loads it.  Its entry points are exported undecorated.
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
  add_test(NAME ${name} COMMAND ${ARG_COMMAND} WORKING_DIRECTORY ${RAVLO_TEST_BIN})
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
# named PREFIX.Suite.Case, with the same working folder, environment and
# fixtures as ravlo_add_test (WORKING_DIRECTORY names another folder), and
# the fixtures FIXTURES names.  The cases are
# listed just before the tests run, through wine when cross-built, in the
# prefix that the tests use.
include(GoogleTest)
function(ravlo_add_gtest prefix target)
  cmake_parse_arguments(ARG "" "WORKING_DIRECTORY" "FIXTURES" ${ARGN})
  set(fixtures ${ARG_FIXTURES})
  set(folder ${RAVLO_TEST_BIN})
  if(ARG_WORKING_DIRECTORY)
    set(folder ${ARG_WORKING_DIRECTORY})
  endif()
  set(properties "")
  if(CMAKE_CROSSCOMPILING)
    set(environment WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml=)
    set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR
                 ${CMAKE_COMMAND} -E env ${environment} ${CMAKE_CROSSCOMPILING_EMULATOR})
    string(APPEND properties " ENVIRONMENT \"${environment}\"")
    list(APPEND fixtures wineprefix)
  endif()
  if(fixtures)
    string(APPEND properties " FIXTURES_REQUIRED \"${fixtures}\"")
  endif()
  gtest_discover_tests(${target} TEST_PREFIX ${prefix}. WORKING_DIRECTORY ${folder}
                       DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 TEST_LIST ${target}_cases
                       PROPERTIES LABELS ${prefix})
  # List-valued properties do not survive gtest_discover_tests' PROPERTIES;
  # a file that CTest reads after the cases were listed sets them.
  if(properties)
    set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
    file(WRITE ${script} "foreach(case IN LISTS ${target}_cases)\n"
                         "  set_tests_properties(\"\${case}\" PROPERTIES${properties})\n"
                         "endforeach()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
  endif()
endfunction()

# One of the project's format modules: ZOR<FAMILY>32.DLL, built from SOURCES
# and the module kit into the folder where the library finds real modules
# (RAVLO_MODULE_OUTPUT_DIRECTORY), with the six entry points exported
# undecorated (a .def file on Windows, default visibility elsewhere).  The
# objects are also an object library, zor_<family>_objects, that a fuzz target
# or a test links to call the entry points directly.  Every such module is
# listed in the global property RAVLO_FORMAT_MODULES (install, tool, tests).
# TEST makes a test module on the kit instead: built beside the test programs,
# never listed or installed.
function(ravlo_add_format_module family)
  cmake_parse_arguments(ARG "TEST" "" "SOURCES;LIBRARIES" ${ARGN})
  string(TOLOWER ${family} lower)
  set(objects zor_${lower}_objects)
  add_library(${objects} OBJECT ${ARG_SOURCES})
  target_link_libraries(${objects} PUBLIC ravlo_module_kit ${ARG_LIBRARIES})
  if(WIN32)
    target_compile_definitions(${objects} PUBLIC "ZOR_EXPORT=")
  else()
    target_compile_definitions(${objects} PUBLIC "ZOR_EXPORT=__attribute__((visibility(\"default\")))")
  endif()
  target_compile_options(${objects} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  set_target_properties(${objects} PROPERTIES POSITION_INDEPENDENT_CODE ON C_VISIBILITY_PRESET hidden
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  ravlo_strict(${objects})

  set(module zor_${lower})
  add_library(${module} SHARED)
  target_link_libraries(${module} PRIVATE ${objects})
  if(ARG_TEST)
    set(folder ${RAVLO_TEST_BIN})
  else()
    set(folder ${RAVLO_MODULE_OUTPUT_DIRECTORY})
  endif()
  set_target_properties(${module} PROPERTIES OUTPUT_NAME ZOR${family}32 PREFIX "" SUFFIX ".DLL"
                        LIBRARY_OUTPUT_DIRECTORY ${folder} RUNTIME_OUTPUT_DIRECTORY ${folder})
  if(WIN32)
    # No program links to a module: its import library goes aside, where it
    # cannot clash with a test module's of the same name (ZORFLT32).
    set_target_properties(${module} PROPERTIES ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/formats)
    target_sources(${module} PRIVATE ${PROJECT_SOURCE_DIR}/modules/kit/zor_module.def)
    if(NOT ARG_TEST)
      ravlo_version_resource(${module} ZOR${family}32.DLL "RAVLO32 format module ZOR${family}32 (${family})")
    endif()
    # The .def names the entry points undecorated; the linker finds their
    # stdcall symbols (ZOROpen@12) by that fix-up, which it is told to expect.
    target_link_options(${module} PRIVATE -Wl,--kill-at -Wl,--enable-stdcall-fixup)
  elseif(NOT RAVLO_SANITIZE)
    target_link_options(${module} PRIVATE -Wl,--no-undefined)
  endif()
  if(NOT ARG_TEST)
    set_property(GLOBAL APPEND PROPERTY RAVLO_FORMAT_MODULES ${module})
    # For programs that compare a module with its own outside library (benchmarks).
    set_property(GLOBAL PROPERTY RAVLO_FORMAT_MODULE_LIBRARIES_${lower} ${ARG_LIBRARIES})
  endif()
endfunction()

# The families (lower case) of the project's format modules built on this
# target, in the order they were added.
function(ravlo_format_families out)
  get_property(modules GLOBAL PROPERTY RAVLO_FORMAT_MODULES)
  set(families "")
  foreach(module IN LISTS modules)
    string(REGEX REPLACE "^zor_" "" family ${module})
    list(APPEND families ${family})
  endforeach()
  set(${out} ${families} PARENT_SCOPE)
endfunction()
