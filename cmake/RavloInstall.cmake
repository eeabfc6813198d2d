# RavloInstall.cmake -- what `cmake --install` puts where: header, library, CMake package, pkg-config file, tool, documents, format modules; and the CPack packages.
include(CMakePackageConfigHelpers)

set(RAVLO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Ravlo32 CACHE STRING
    "Where the CMake package (Ravlo32Config.cmake) goes, relative to the prefix")
# The library looks for a bare module name in the folder "ravlo32" beside its
# own file (POSIX); a Windows program finds modules beside itself and the DLL.
if(WIN32)
  set(RAVLO_INSTALL_MODULEDIR ${CMAKE_INSTALL_BINDIR})
else()
  set(RAVLO_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/ravlo32)
endif()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(TARGETS ravlo32 EXPORT Ravlo32Targets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
if(WIN32)
  # Beside the MinGW import library: the one for MSVC's linker and the
  # definition file both were made from (exports and ordinals).
  install(FILES ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/ravlo32.lib ${RAVLO_DEF_FILE}
          DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# find_package(Ravlo32): the imported target Ravlo32::ravlo32, and
# Ravlo32_MODULE_DIR, the folder of the installed format modules.
install(EXPORT Ravlo32Targets NAMESPACE Ravlo32:: DESTINATION ${RAVLO_INSTALL_CMAKEDIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/Ravlo32Config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/Ravlo32Config.cmake
  INSTALL_DESTINATION ${RAVLO_INSTALL_CMAKEDIR}
  PATH_VARS RAVLO_INSTALL_MODULEDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/Ravlo32ConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/Ravlo32Config.cmake ${CMAKE_CURRENT_BINARY_DIR}/Ravlo32ConfigVersion.cmake
        DESTINATION ${RAVLO_INSTALL_CMAKEDIR})

# ravlo32.pc names the prefix it is installed under, so that its flags are
# plain paths (-I/opt/ravlo32/include); written at install time, when the
# prefix is known (cmake --install --prefix, the package's /usr).  An install
# moved elsewhere (an unpacked package) is found with pkg-config
# --define-prefix, which takes the prefix from the file's own folder.
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(RAVLO_PC_DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
else()
  set(RAVLO_PC_DESTINATION "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig")
endif()
set(RAVLO_PC_PREFIX "@RAVLO_PC_PREFIX@") # filled in at install time
configure_file(${CMAKE_CURRENT_LIST_DIR}/ravlo32.pc.in ${CMAKE_CURRENT_BINARY_DIR}/ravlo32.pc.in @ONLY)
install(CODE "
  set(RAVLO_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/ravlo32.pc.in\" \"${CMAKE_CURRENT_BINARY_DIR}/pc/ravlo32.pc\" @ONLY)
  file(INSTALL DESTINATION \"${RAVLO_PC_DESTINATION}\" TYPE FILE FILES \"${CMAKE_CURRENT_BINARY_DIR}/pc/ravlo32.pc\")
")

# The tool, which finds the library in ../lib once installed.
if(TARGET ravlo)
  if(NOT WIN32)
    file(RELATIVE_PATH RAVLO_TOOL_TO_LIB /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
    set_target_properties(ravlo PROPERTIES INSTALL_RPATH "\$ORIGIN/${RAVLO_TOOL_TO_LIB}")
  endif()
  install(TARGETS ravlo RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/tools/ravlo.1)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/ravlo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The licence and the notices of the outside libraries linked into the
# modules, in every install and package (the Windows ZIP too).
file(GLOB RAVLO_LICENCE_FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/LICENSE.* ${PROJECT_SOURCE_DIR}/LICENCE
     ${PROJECT_SOURCE_DIR}/THIRD-PARTY-NOTICES*)
if(RAVLO_LICENCE_FILES)
  install(FILES ${RAVLO_LICENCE_FILES} DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
# On Windows the modules carry libtiff, libjpeg-turbo, giflib, libspng and zlib
# inside them: their licences go with them (the cross libraries' own copies).
if(WIN32 AND RAVLO_CROSS_LIBRARY_DIR AND EXISTS ${RAVLO_CROSS_LIBRARY_DIR}/share/licenses)
  install(DIRECTORY ${RAVLO_CROSS_LIBRARY_DIR}/share/licenses/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/third-party)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/docs/modules.md)
  install(FILES ${PROJECT_SOURCE_DIR}/docs/modules.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

# The project's format modules (ravlo_add_format_module); test modules are
# never installed.
get_property(RAVLO_INSTALLED_MODULES GLOBAL PROPERTY RAVLO_FORMAT_MODULES)
if(RAVLO_INSTALLED_MODULES)
  install(TARGETS ${RAVLO_INSTALLED_MODULES}
          LIBRARY DESTINATION ${RAVLO_INSTALL_MODULEDIR}
          RUNTIME DESTINATION ${RAVLO_INSTALL_MODULEDIR})
endif()
# Their file names, one a line, for the install test.
set(RAVLO_MODULE_LINES "")
foreach(module ${RAVLO_INSTALLED_MODULES})
  string(APPEND RAVLO_MODULE_LINES "$<TARGET_FILE_NAME:${module}>\n")
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/ravlo32-format-modules.txt CONTENT "${RAVLO_MODULE_LINES}")

# cpack -G DEB (POSIX) or cpack -G ZIP (Windows) packs the same files.
set(CPACK_PACKAGE_NAME ravlo32)
set(CPACK_PACKAGE_VENDOR "RAVLO32")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Image format identification and format-module dispatch library, with its tool and format modules")
set(RAVLO_PACKAGE_CONTACT "RAVLO32 developers <ravlo32@localhost>" CACHE STRING
    "Maintainer named in the packages")
set(CPACK_PACKAGE_CONTACT "${RAVLO_PACKAGE_CONTACT}")
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win64)
  else()
    set(CPACK_PACKAGE_FILE_NAME ${CPACK_PACKAGE_NAME}-${PROJECT_VERSION}-win32)
  endif()
else()
  set(CPACK_GENERATOR DEB)
endif()
# The packages carry stripped binaries (the presets build with debug
# information: a tool of 13 MB in the ZIP); `cmake --install` keeps it.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# The shlibs file names the library alone: the format modules are plug-ins
# that the library loads by file name, which no program links (CPack's own
# shlibs would warn about each module's missing soname).
set(RAVLO_DEB_SHLIBS ${CMAKE_CURRENT_BINARY_DIR}/deb/shlibs)
file(WRITE ${RAVLO_DEB_SHLIBS} "libravlo32 ${PROJECT_VERSION_MAJOR} ravlo32 (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${RAVLO_DEB_SHLIBS})
find_program(RAVLO_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(RAVLO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)

# ravlo_main: the library, the tool and the format modules, what an install
# holds and the main job needs, without the tests.
add_custom_target(ravlo_main)
add_dependencies(ravlo_main ravlo32 ${RAVLO_INSTALLED_MODULES})
if(TARGET ravlo)
  add_dependencies(ravlo_main ravlo)
endif()
