# RavloDeps.cmake -- the outside libraries the format modules are built on, as one set of targets for every build.
#
# A module links Ravlo::tiff, Ravlo::jpeg, Ravlo::gif, Ravlo::spng or
# Ravlo::zlib and asks `if(TARGET Ravlo::x)` first; a target missing here means
# the library is missing for this build, and the module is not built (the
# configure summary says which package brings it).  Natively they come from
# the system; a cross build (Windows) finds them in the prefix of libraries
# that the project builds from Debian's sources (RAVLO_CROSS_PREFIX).
include_guard(GLOBAL)

function(ravlo_dep_alias alias real)
  if(TARGET ${real} AND NOT TARGET ${alias})
    add_library(${alias} INTERFACE IMPORTED GLOBAL)
    target_link_libraries(${alias} INTERFACE ${real})
  endif()
endfunction()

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
