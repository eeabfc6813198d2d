# RavloDeps.cmake -- the outside libraries the format modules are built on, as one set of targets for every build.
#
# A module links Ravlo::tiff, Ravlo::jpeg, Ravlo::gif, Ravlo::spng or
# Ravlo::zlib and asks `if(TARGET Ravlo::x)` first; a target missing here means
# the library is missing for this build, and the module is not built (the
# configure summary says which package brings it).  Natively they come from
# the system; a Windows build takes the static libraries that
# scripts/cross-libs.sh builds from Debian's sources (run from here, it does
# nothing when they are built already), or those in RAVLO_CROSS_PREFIX, and
# Debian's static mingw zlib, so that each module imports only the system's DLLs.
include_guard(GLOBAL)

function(ravlo_dep_alias alias real)
  if(TARGET ${real} AND NOT TARGET ${alias})
    add_library(${alias} INTERFACE IMPORTED GLOBAL)
    target_link_libraries(${alias} INTERFACE ${real})
  endif()
endfunction()

set(RAVLO_CROSS_PREFIX "" CACHE PATH
    "Windows builds: a prefix holding the static libtiff, libjpeg, giflib and libspng (empty: scripts/cross-libs.sh builds them into its cache)")
option(RAVLO_CROSS_LIBS "Windows builds: build the modules' outside libraries with scripts/cross-libs.sh when RAVLO_CROSS_PREFIX is empty" ON)

# A static library of the prefix as an imported target, or nothing when the file is missing.
function(ravlo_cross_library alias file)
  cmake_parse_arguments(ARG "" "" "DEPENDS;DEFINES" ${ARGN})
  if(NOT EXISTS ${RAVLO_CROSS_LIBRARY_DIR}/lib/${file})
    return()
  endif()
  foreach(dependency ${ARG_DEPENDS})
    if(NOT TARGET ${dependency})
      return()
    endif()
  endforeach()
  add_library(${alias} STATIC IMPORTED GLOBAL)
  set_target_properties(${alias} PROPERTIES IMPORTED_LOCATION ${RAVLO_CROSS_LIBRARY_DIR}/lib/${file}
                        INTERFACE_INCLUDE_DIRECTORIES ${RAVLO_CROSS_LIBRARY_DIR}/include)
  if(ARG_DEPENDS)
    set_property(TARGET ${alias} PROPERTY INTERFACE_LINK_LIBRARIES ${ARG_DEPENDS})
  endif()
  if(ARG_DEFINES)
    set_property(TARGET ${alias} PROPERTY INTERFACE_COMPILE_DEFINITIONS ${ARG_DEFINES})
  endif()
endfunction()

if(WIN32 AND CMAKE_CROSSCOMPILING)
  set(RAVLO_CROSS_LIBRARY_DIR ${RAVLO_CROSS_PREFIX})
  if(NOT RAVLO_CROSS_LIBRARY_DIR AND RAVLO_CROSS_LIBS)
    # Asked at every configure: the script's key (versions, toolchain,
    # compiler) decides whether the cached build still holds.
    message(STATUS "Outside libraries for ${CMAKE_SYSTEM_PROCESSOR}: scripts/cross-libs.sh")
    execute_process(COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/cross-libs.sh --print-prefix ${CMAKE_SYSTEM_PROCESSOR}
                    OUTPUT_VARIABLE RAVLO_CROSS_OUTPUT RESULT_VARIABLE RAVLO_CROSS_RESULT)
    if(RAVLO_CROSS_RESULT EQUAL 0)
      string(STRIP "${RAVLO_CROSS_OUTPUT}" RAVLO_CROSS_OUTPUT)
      string(REGEX REPLACE ".*\n" "" RAVLO_CROSS_LIBRARY_DIR "${RAVLO_CROSS_OUTPUT}")
    else()
      message(WARNING "scripts/cross-libs.sh failed: the TIFF, JPEG, GIF and PNG modules are not built")
    endif()
  endif()
  if(RAVLO_CROSS_LIBRARY_DIR)
    message(STATUS "Outside libraries: ${RAVLO_CROSS_LIBRARY_DIR}")
    # A module's own find_path or find_library looks there too.
    list(APPEND CMAKE_FIND_ROOT_PATH ${RAVLO_CROSS_LIBRARY_DIR})
  endif()
  # Debian's libz-mingw-w64-dev; its libz.dll.a would make the modules import zlib1.dll.
  find_library(RAVLO_ZLIB_STATIC NAMES libz.a)
  if(RAVLO_ZLIB_STATIC)
    add_library(Ravlo::zlib STATIC IMPORTED GLOBAL)
    set_target_properties(Ravlo::zlib PROPERTIES IMPORTED_LOCATION ${RAVLO_ZLIB_STATIC})
  endif()
  if(RAVLO_CROSS_LIBRARY_DIR)
    ravlo_cross_library(Ravlo::jpeg libjpeg.a)
    ravlo_cross_library(Ravlo::tiff libtiff.a DEPENDS Ravlo::jpeg Ravlo::zlib)
    ravlo_cross_library(Ravlo::gif libgif.a)
    ravlo_cross_library(Ravlo::spng libspng_static.a DEPENDS Ravlo::zlib DEFINES SPNG_STATIC)
  endif()
  return()
endif()

if(RAVLO_CROSS_PREFIX)
  list(PREPEND CMAKE_PREFIX_PATH ${RAVLO_CROSS_PREFIX})
  list(PREPEND CMAKE_FIND_ROOT_PATH ${RAVLO_CROSS_PREFIX})
endif()

find_package(ZLIB QUIET)
ravlo_dep_alias(Ravlo::zlib ZLIB::ZLIB)
find_package(TIFF QUIET)
ravlo_dep_alias(Ravlo::tiff TIFF::TIFF)
find_package(JPEG QUIET)
ravlo_dep_alias(Ravlo::jpeg JPEG::JPEG)
find_package(GIF QUIET)
ravlo_dep_alias(Ravlo::gif GIF::GIF)
find_package(PkgConfig QUIET)
if(PKG_CONFIG_FOUND)
  pkg_check_modules(RAVLO_SPNG QUIET IMPORTED_TARGET GLOBAL spng)
  ravlo_dep_alias(Ravlo::spng PkgConfig::RAVLO_SPNG)
endif()
