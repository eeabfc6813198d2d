# install_check.cmake -- one step of the install test: install the tree, build an outside program against it (find_package, pkg-config, the MSVC import library), or pack, unpack and use the package.
# Called by CTest (tests/install/CMakeLists.txt) with -DSTEP=tree|find_package|pkg_config|msvc_import_library|lld_link|package.
cmake_minimum_required(VERSION 3.20)

set(PREFIX ${WORK}/prefix)
if(WINDOWS)
  set(EXE .exe)
  set(MODULEDIR ${BINDIR})
else()
  set(EXE "")
  set(MODULEDIR ${LIBDIR}/ravlo32)
endif()
set(MODULES "")
if(EXISTS ${MODULE_LIST})
  file(STRINGS ${MODULE_LIST} MODULES)
endif()
# Reading the sample needs the BMP module; without it the program only identifies.
if("ZORBMP32.DLL" IN_LIST MODULES)
  set(READ read)
else()
  set(READ "")
endif()

function(fail)
  string(JOIN "" text ${ARGN})
  message(FATAL_ERROR "${STEP}: ${text}")
endfunction()

# Runs a command that must succeed; its standard output in `out`.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(NOT rc EQUAL 0)
    string(JOIN " " line ${ARGN})
    fail("`${line}` failed (${rc}):\n${output}${error}")
  endif()
  set(out "${output}" PARENT_SCOPE)
endfunction()

# Runs a program of the install with no environment beyond what the emulator
# itself needs: nothing tells the library where it or its modules are.
function(run_clean program)
  if(WINDOWS)
    set(command env -i PATH=$ENV{PATH} HOME=$ENV{HOME} WINEPREFIX=$ENV{WINEPREFIX} WINEDEBUG=-all
                "WINEDLLOVERRIDES=$ENV{WINEDLLOVERRIDES}" ${RUNNER} ${program})
  else()
    set(command env -i ${program})
  endif()
  execute_process(COMMAND ${command} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE error)
  string(REPLACE "\r" "" output "${output}")
  if(NOT rc EQUAL 0)
    fail("${program} ${ARGN} exited ${rc}:\n${output}${error}")
  endif()
  set(out "${output}" PARENT_SCOPE)
endfunction()

# Runs the outside program, built at `program` against the install in
# `tree`, on the sample.  A Windows program is deployed as Windows programs
# are: beside it RAVLO32.DLL and the modules, copied from the install's bin.
function(check_consumer program tree)
  if(WINDOWS)
    set(folder ${WORK}/run-${STEP})
    file(REMOVE_RECURSE ${folder})
    file(GLOB libraries ${tree}/${BINDIR}/*.DLL)
    file(COPY ${program} ${libraries} DESTINATION ${folder})
    get_filename_component(name ${program} NAME)
    set(program ${folder}/${name})
  endif()
  run_clean(${program} ${SAMPLE} ${READ})
  set(wanted "${SAMPLE}: ZORBMP32.DLL\n")
  if(READ)
    # bmp-4bit.bmp: 16 x 16, a 4-bit palette image.
    string(APPEND wanted "16 x 16, class 2, depth 4, 16 lines, checksum [0-9a-f]+\n")
  endif()
  if(NOT out MATCHES "^${wanted}$")
    fail("${program} printed\n${out}\nwanted\n${wanted}")
  endif()
  message(STATUS "${program}: ${out}")
endfunction()

# The Python package of the install in `tree`, imported by Debian's python3
# with an empty environment apart from PATH: it finds the library beside
# itself, and reads the sample through its module.
function(check_python tree)
  if(WINDOWS OR NOT PYTHONDIR OR NOT EXISTS /usr/bin/python3)
    return()
  endif()
  if(NOT EXISTS ${tree}/${PYTHONDIR}/ravlo32/__init__.py)
    fail("the install has no Python package in ${PYTHONDIR}/ravlo32")
  endif()
  # -B: no byte code written into the install.
  execute_process(COMMAND env -i PATH=$ENV{PATH} /usr/bin/python3 -B ${CMAKE_CURRENT_LIST_DIR}/python_check.py
                          ${tree}/${PYTHONDIR} ${SAMPLE} ${tree}/ ${READ}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE output ERROR_VARIABLE error)
  set(wanted "ZORBMP32.DLL\n")
  if(READ)
    string(APPEND wanted "\\(16, 16\\)\n")
  endif()
  if(NOT rc EQUAL 0 OR NOT output MATCHES "^${wanted}$")
    fail("python3 with the package of ${tree} exited ${rc}:\n${output}${error}")
  endif()
  message(STATUS "python3 imported ravlo32 from ${tree}/${PYTHONDIR}: ${output}")
endfunction()

# Every file below `tree`, relative to it.
function(files_below tree var)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${tree} ${tree}/*)
  list(SORT found)
  set(${var} "${found}" PARENT_SCOPE)
endfunction()

# Compiles the outside program with the flags of the ravlo32.pc found in
# `pcdir`, as a Makefile would.
function(build_with_pkg_config pcdir program)
  set(ENV{PKG_CONFIG_LIBDIR} ${pcdir})
  unset(ENV{PKG_CONFIG_PATH})
  unset(ENV{PKG_CONFIG_SYSROOT_DIR})
  # --define-prefix: the tree may lie elsewhere than the prefix it was made
  # for (an unpacked package), as a moved install does.
  run(pkg-config --define-prefix --cflags --libs ravlo32)
  separate_arguments(flags UNIX_COMMAND "${out}")
  if(out MATCHES "\\.\\.")
    fail("pkg-config gives paths that are not plain: ${out}")
  endif()
  run(pkg-config --define-prefix --variable=libdir ravlo32)
  string(STRIP "${out}" libdir)
  set(rpath "")
  if(NOT WINDOWS)
    set(rpath -Wl,-rpath,${libdir})
  endif()
  get_filename_component(folder ${program} DIRECTORY)
  file(MAKE_DIRECTORY ${folder})
  run(${CC} -Wall -Wextra -Werror ${CONSUMER}/consumer.c ${flags} ${rpath} -o ${program})
endfunction()

if(STEP STREQUAL "tree")
  file(REMOVE_RECURSE ${PREFIX})
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --config ${BUILD_TYPE})

  set(wanted ${INCLUDEDIR}/ravlo32.h
             ${LIBDIR}/cmake/Ravlo32/Ravlo32Config.cmake
             ${LIBDIR}/cmake/Ravlo32/Ravlo32ConfigVersion.cmake
             ${LIBDIR}/cmake/Ravlo32/Ravlo32Targets.cmake
             ${LIBDIR}/pkgconfig/ravlo32.pc
             ${BINDIR}/ravlo${EXE}
             share/doc/ravlo32/README.md
             share/doc/ravlo32/LICENSE
             share/doc/ravlo32/THIRD-PARTY-NOTICES)
  if(WINDOWS)
    list(APPEND wanted ${BINDIR}/RAVLO32.DLL ${LIBDIR}/libravlo32.dll.a ${LIBDIR}/ravlo32.lib ${LIBDIR}/ravlo32.def)
  else()
    list(APPEND wanted ${LIBDIR}/libravlo32.so ${LIBDIR}/libravlo32.so.0)
  endif()
  if(EXISTS ${SOURCE_DIR}/tools/ravlo.1)
    list(APPEND wanted share/man/man1/ravlo.1)
  endif()
  if(EXISTS ${SOURCE_DIR}/docs/modules.md)
    list(APPEND wanted share/doc/ravlo32/modules.md)
  endif()
  # The licence and the outside libraries' notices, whichever the tree holds.
  file(GLOB licences RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/LICENSE ${SOURCE_DIR}/LICENSE.* ${SOURCE_DIR}/LICENCE
       ${SOURCE_DIR}/THIRD-PARTY-NOTICES*)
  foreach(licence ${licences})
    list(APPEND wanted share/doc/ravlo32/${licence})
  endforeach()
  # The licences of the libraries linked into the Windows modules.
  if(WINDOWS AND "ZORTIF32.DLL" IN_LIST MODULES)
    foreach(library libtiff libjpeg-turbo giflib libspng zlib)
      list(APPEND wanted share/doc/ravlo32/third-party/${library}/copyright)
    endforeach()
  endif()
  set(shipped ravlo${EXE})
  foreach(module ${MODULES})
    list(APPEND wanted ${MODULEDIR}/${module})
    list(APPEND shipped ${module})
  endforeach()
  foreach(file ${wanted})
    if(NOT EXISTS ${PREFIX}/${file})
      fail("the install has no ${file}")
    endif()
  endforeach()

  # Nothing of the tests: the programs folder and the modules folder hold
  # only the tool, the library and the project's format modules.
  if(WINDOWS)
    list(APPEND shipped RAVLO32.DLL)
  endif()
  files_below(${PREFIX} installed)
  foreach(file ${installed})
    get_filename_component(folder ${file} DIRECTORY)
    get_filename_component(name ${file} NAME)
    if((folder STREQUAL BINDIR OR folder STREQUAL MODULEDIR) AND NOT name IN_LIST shipped)
      fail("${file} is installed, but is neither the tool, the library nor a format module")
    endif()
  endforeach()

  if(NOT WINDOWS)
    run(readelf --dynamic ${PREFIX}/${LIBDIR}/libravlo32.so)
    if(NOT out MATCHES "\\(SONAME\\)[^\n]*\\[libravlo32\\.so\\.0\\]")
      fail("libravlo32.so does not name itself libravlo32.so.0:\n${out}")
    endif()
  endif()

  # The installed tool finds the installed library by itself.
  run_clean(${PREFIX}/${BINDIR}/ravlo${EXE} identify ${SAMPLE})
  if(NOT out MATCHES "ZORBMP32\\.DLL")
    fail("the installed tool answered\n${out}")
  endif()
  check_python(${PREFIX})
  message(STATUS "installed into ${PREFIX}: ${installed}")

elseif(STEP STREQUAL "find_package")
  set(build ${WORK}/find_package)
  file(REMOVE_RECURSE ${build})
  set(options -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${PREFIX} -DCMAKE_C_COMPILER=${CC})
  if(MAKE_PROGRAM)
    list(APPEND options -DCMAKE_MAKE_PROGRAM=${MAKE_PROGRAM})
  endif()
  if(TOOLCHAIN)
    list(APPEND options -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
  endif()
  run(${CMAKE_COMMAND} -S ${CONSUMER} -B ${build} ${options})
  if(NOT out MATCHES "Ravlo32 [0-9.]+, format modules in ${PREFIX}/${MODULEDIR}")
    fail("find_package reported\n${out}")
  endif()
  run(${CMAKE_COMMAND} --build ${build})
  check_consumer(${build}/consumer${EXE} ${PREFIX})

elseif(STEP STREQUAL "pkg_config")
  build_with_pkg_config(${PREFIX}/${LIBDIR}/pkgconfig ${WORK}/pkg_config/consumer${EXE})
  # Where it was installed, the flags need no relocation and are plain paths.
  run(pkg-config --cflags ravlo32)
  string(STRIP "${out}" cflags)
  if(NOT cflags STREQUAL "-I${PREFIX}/${INCLUDEDIR}")
    fail("pkg-config --cflags gives \"${cflags}\", not -I${PREFIX}/${INCLUDEDIR}")
  endif()
  run(pkg-config --variable=moduledir ravlo32)
  string(STRIP "${out}" moduledir)
  get_filename_component(moduledir ${moduledir} ABSOLUTE)
  if(NOT moduledir STREQUAL "${PREFIX}/${MODULEDIR}")
    fail("ravlo32.pc names ${moduledir} as the modules' folder")
  endif()
  check_consumer(${WORK}/pkg_config/consumer${EXE} ${PREFIX})

elseif(STEP STREQUAL "lld_link")
  # A program of the MSVC ABI built with no Microsoft file: clang for the MSVC
  # target compiles it, lld-link links it with its defaults (on x86 SafeSEH,
  # which every object of the import library must carry) against the
  # installed ravlo32.lib, and its kernel32.lib comes from a definition file.
  set(dir ${WORK}/lld_link)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir})
  if(POINTER_SIZE EQUAL 4)
    set(target i686-pc-windows-msvc)
    set(machine i386 -k)
    set(kernel32 "GetStdHandle@4\n  WriteFile@20\n  ExitProcess@4\n  GetCommandLineA@0\n")
  else()
    set(target x86_64-pc-windows-msvc)
    set(machine i386:x86-64)
    set(kernel32 "GetStdHandle\n  WriteFile\n  ExitProcess\n  GetCommandLineA\n")
  endif()
  file(WRITE ${dir}/kernel32.def "LIBRARY KERNEL32.dll\nEXPORTS\n  ${kernel32}")
  run(${LLVM_DLLTOOL} -m ${machine} -d ${dir}/kernel32.def -D KERNEL32.dll -l ${dir}/kernel32.lib)
  run(${CLANG} --target=${target} -ffreestanding -nostdlibinc -O2 -Wall -Wextra -Werror -I${PREFIX}/${INCLUDEDIR}
      -c ${SOURCE_DIR}/tests/install/lld_caller.c -o ${dir}/lld_caller.obj)
  run(${LLD_LINK} /nologo /entry:start /subsystem:console /nodefaultlib /out:${dir}/lld_caller.exe
      ${dir}/lld_caller.obj ${PREFIX}/${LIBDIR}/ravlo32.lib ${dir}/kernel32.lib)
  check_consumer(${dir}/lld_caller.exe ${PREFIX})

elseif(STEP STREQUAL "msvc_import_library")
  # MinGW's linker takes the MSVC-style import library as it is.
  set(program ${WORK}/msvc_import_library/consumer${EXE})
  file(MAKE_DIRECTORY ${WORK}/msvc_import_library)
  run(${CC} -Wall -Wextra -Werror ${CONSUMER}/consumer.c -I${PREFIX}/${INCLUDEDIR}
      ${PREFIX}/${LIBDIR}/ravlo32.lib -o ${program})
  check_consumer(${program} ${PREFIX})

elseif(STEP STREQUAL "package")
  set(work ${WORK}/package)
  file(REMOVE_RECURSE ${work})
  run(cpack -G ${PACKAGE_GENERATOR} --config ${BUILD_DIR}/CPackConfig.cmake -B ${work})
  file(GLOB package ${work}/*.deb ${work}/*.zip)
  list(LENGTH package count)
  if(NOT count EQUAL 1)
    fail("cpack made ${count} packages: ${package}")
  endif()
  set(root ${work}/root)
  file(MAKE_DIRECTORY ${root})
  if(PACKAGE_GENERATOR STREQUAL "DEB")
    run(dpkg-deb --contents ${package})
    if(NOT out MATCHES "\\./usr/${INCLUDEDIR}/ravlo32\\.h")
      fail("the package lists\n${out}")
    endif()
    run(dpkg-deb --field ${package} Package Version Depends)
    message(STATUS "${package}:\n${out}")
    run(dpkg-deb --extract ${package} ${root})
    set(tree ${root}/usr)
  else()
    run(${CMAKE_COMMAND} -E tar tf ${package})
    run(${CMAKE_COMMAND} -E chdir ${root} ${CMAKE_COMMAND} -E tar xf ${package})
    file(GLOB tree LIST_DIRECTORIES true ${root}/*)
  endif()

  # The same files as the install.
  files_below(${PREFIX} installed)
  files_below(${tree} packed)
  if(NOT installed STREQUAL packed)
    string(REPLACE ";" "\n  " installed "${installed}")
    string(REPLACE ";" "\n  " packed "${packed}")
    fail("the package holds\n  ${packed}\nthe install\n  ${installed}")
  endif()

  # The outside program, built and run against the unpacked tree.
  build_with_pkg_config(${tree}/${LIBDIR}/pkgconfig ${work}/consumer${EXE})
  check_consumer(${work}/consumer${EXE} ${tree})
  check_python(${tree})

else()
  fail("unknown step")
endif()
