# images_check.cmake -- ravlo info and convert through the project's modules: descriptions, round trips, widening, no partial files.
# Called by CTest with -DTOOL=<ravlo> -DRUNNER=<emulator or empty> -DDATA=<tests/data> -DWORK=<scratch folder>
# -DMODULES=<the format module targets the build made, comma-separated (zor_bmp,zor_flt,...)>.
cmake_policy(VERSION 3.20)
string(REPLACE "," ";" MODULES "${MODULES}")

include(${CMAKE_CURRENT_LIST_DIR}/check_support.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

# ---- without a module ---------------------------------------------------------------
# A family that identification names but this build has no module for (the
# first of these found missing): info says which file it looked for, and where.
set(absent "")
foreach(entry cut:cut-runs.cut pct:pict-version1.pict pcd:photocd-image-pac.pcd eps:eps-from-pnmtops.eps)
  string(REPLACE ":" ";" entry ${entry})
  list(GET entry 0 family)
  list(GET entry 1 sample)
  if(NOT absent AND NOT "zor_${family}" IN_LIST MODULES)
    set(absent ${family})
    string(TOUPPER ${family} upper)
    set(absent_module ZOR${upper}32.DLL)
    set(absent_sample ${DATA}/${sample})
  endif()
endforeach()
if(absent)
  run_tool(ARGS info ${absent_sample})
  expect("info without a module, exit status" "${rc}" "1")
  expect("info without a module, standard output" "${out}" "")
  expect_in("info without a module" "${err}"
            "ravlo: ${absent_sample}: module ${absent_module} cannot be loaded; looked for ${absent_module} in:\n    ")
  expect_in("info without a module, the program's folder" "${err}" "${absent_module} (the program's folder)")
else()
  message(STATUS "every identified family has its module: the check without one is not run")
endif()
run_tool(ARGS info ${DATA}/unrecognised.pgm ${DATA}/no-such-file.bmp)
expect("info, unrecognised and missing" "${rc}" "1")
expect_in("info, unrecognised" "${err}" "ravlo: ${DATA}/unrecognised.pgm: not recognised")
expect_in("info, missing" "${err}" "ravlo: ${DATA}/no-such-file.bmp: no such file")

# An extension no writer has is a usage error, and nothing is written.
run_tool(ARGS convert ${DATA}/bmp-4bit.bmp ${WORK}/out.xyz)
expect("convert to .xyz, exit status" "${rc}" "2")
expect_in("convert to .xyz" "${err}" "no writer for the extension \".xyz\"")
run_tool(ARGS convert ${DATA}/bmp-4bit.bmp ${WORK}/out.cut)
expect("convert to .cut (no writer), exit status" "${rc}" "2")
if(EXISTS ${WORK}/out.xyz OR EXISTS ${WORK}/out.cut)
  message(FATAL_ERROR "convert wrote a file for an extension without a writer")
endif()

# ---- TIFF, where its module is built (libtiff: native only) --------------------------------
if("zor_tif" IN_LIST MODULES)
  run_tool(ARGS info ${DATA}/tiff-little-endian.tif - INPUT ${DATA}/tiff-big-endian.tif)
  expect("info of TIFF, exit status" "${rc}" "0")
  expect("info of TIFF" "${out}" "\
${DATA}/tiff-little-endian.tif: ZORTIF32.DLL (TIFF), width 16, height 16, class 2 (palette), depth 8, attribute1 0, attribute2 0, palette 256
-: ZORTIF32.DLL (TIFF), width 16, height 16, class 2 (palette), depth 8, attribute1 0, attribute2 0, palette 256
")
  run_tool(ARGS convert ${DATA}/tiff-big-endian.tif ${WORK}/copy.tif)
  expect("TIFF to TIFF, exit status" "${rc}" "0")
  run_tool(ARGS info ${WORK}/copy.tif)
  expect_in("the TIFF copy keeps the layout" "${out}" "width 16, height 16, class 2 (palette), depth 8")
  find_program(IMAGEMAGICK NAMES convert PATHS /usr/bin NO_DEFAULT_PATH)
  if(IMAGEMAGICK AND NOT RUNNER)
    # A peer decodes both: the same pixels.
    execute_process(COMMAND ${IMAGEMAGICK} ${DATA}/tiff-big-endian.tif rgb:${WORK}/tiff-original.rgb)
    execute_process(COMMAND ${IMAGEMAGICK} ${WORK}/copy.tif rgb:${WORK}/tiff-copy.rgb)
    file(SHA256 ${WORK}/tiff-original.rgb original)
    file(SHA256 ${WORK}/tiff-copy.rgb copied)
    expect("the TIFF copy's pixels, as ImageMagick reads them" "${copied}" "${original}")
  endif()
endif()

if(NOT "zor_bmp" IN_LIST MODULES OR NOT "zor_flt" IN_LIST MODULES)
  message(STATUS "no ZORBMP32 and ZORFLT32 in this build: info and convert on real images not checked")
  return()
endif()

# ---- info ---------------------------------------------------------------------------------
run_tool(ARGS info ${DATA}/bmp-4bit.bmp ${DATA}/bmp-os2-array.bmp)
expect("info exit status" "${rc}" "0")
expect("info lines" "${out}" "\
${DATA}/bmp-4bit.bmp: ZORBMP32.DLL (BMP), width 16, height 16, class 2 (palette), depth 4, attribute1 0, attribute2 0, palette 16
${DATA}/bmp-os2-array.bmp: ZORBMP32.DLL (BMP), width 16, height 16, class 2 (palette), depth 1, attribute1 0, attribute2 0, palette 2
")
run_tool(ARGS info - INPUT ${DATA}/bmp-4bit.bmp)
expect("info of standard input" "${out}"
       "-: ZORBMP32.DLL (BMP), width 16, height 16, class 2 (palette), depth 4, attribute1 0, attribute2 0, palette 16\n")

# ---- convert ------------------------------------------------------------------------------
# BMP to BMP keeps the layout; BMP to raw writes RGB (a raw file keeps no
# palette) and prints the geometry; that geometry reads it back.
run_tool(ARGS convert ${DATA}/bmp-4bit.bmp ${WORK}/copy.bmp)
expect("convert to BMP, exit status" "${rc}" "0")
expect("convert to BMP, nothing printed" "${out}${err}" "")
run_tool(ARGS info ${WORK}/copy.bmp)
expect_in("the copy's description" "${out}" "width 16, height 16, class 2 (palette), depth 4")
run_tool(ARGS convert ${WORK}/copy.bmp ${WORK}/copy.raw)
expect("convert to raw, exit status" "${rc}" "0")
expect("convert to raw prints the geometry" "${out}" "16 16 3 24\n")
file(SIZE ${WORK}/copy.raw raw_size)
expect("raw size" "${raw_size}" "768")
run_tool(ARGS convert ${DATA}/bmp-4bit.bmp ${WORK}/original.raw)
file(SHA256 ${WORK}/copy.raw copied)
file(SHA256 ${WORK}/original.raw original)
expect("the BMP copy holds the original's pixels" "${copied}" "${original}")
run_tool(ARGS convert --geometry "16 16 3 24" ${WORK}/copy.raw ${WORK}/back.bmp)
expect("raw back to BMP, exit status" "${rc}" "0")
run_tool(ARGS info ${WORK}/back.bmp)
expect_in("raw back to BMP is RGB" "${out}" "width 16, height 16, class 3 (RGB), depth 24")
run_tool(ARGS convert ${WORK}/back.bmp ${WORK}/back.raw)
file(SHA256 ${WORK}/back.raw back)
expect("BMP to raw to BMP keeps every pixel" "${back}" "${original}")

# Through every other writer the build has: the 4-bit palette sample comes
# back with the same pixels (JPEG, lossy, only with the same geometry).
foreach(pair "zor_tif;tif" "zor_gif;gif" "zor_tga;tga" "zor_pcx;pcx" "zor_ras;ras" "zor_jpg;jpg")
  list(GET pair 0 target)
  list(GET pair 1 extension)
  if(NOT target IN_LIST MODULES)
    continue()
  endif()
  run_tool(ARGS convert ${DATA}/bmp-4bit.bmp ${WORK}/through.${extension})
  expect("convert to .${extension}, exit status" "${rc}" "0")
  run_tool(ARGS info ${WORK}/through.${extension})
  expect_in("the .${extension} copy" "${out}" "width 16, height 16")
  run_tool(ARGS convert ${WORK}/through.${extension} ${WORK}/through-${extension}.raw)
  expect("the .${extension} copy as raw" "${out}" "16 16 3 24\n")
  if(NOT extension STREQUAL "jpg")
    file(SHA256 ${WORK}/through-${extension}.raw through)
    expect("the .${extension} copy holds the original's pixels" "${through}" "${original}")
  endif()
endforeach()

# Raw files the flat-file module accepts once a geometry is set, on many
# threads at once: the four image slots are shared by every thread's
# fallback, and still every file gets the answer a lone call gives.  Native
# only: under wine on a loaded machine one file in 400 once came back
# unrecognised (not seen again in six runs on their own).
if(NOT RUNNER)
file(MAKE_DIRECTORY ${WORK}/flat)
set(flat_lines "")
foreach(i RANGE 1 400) # chunks of 64: enough for every thread
  file(COPY_FILE ${WORK}/original.raw ${WORK}/flat/${i}.raw)
endforeach()
run_tool(ARGS identify -j 8 --geometry "16 16 3 24" -r ${WORK}/flat)
expect("flat files on eight threads, exit status" "${rc}" "0")
string(REGEX MATCHALL "ZORFLT32.DLL \\(flat file\\)" answers "${out}")
list(LENGTH answers answered)
expect("flat files on eight threads, every one the flat-file module's" "${answered}" "400")
run_tool(ARGS identify -j 8 -r ${WORK}/flat)
string(REGEX MATCHALL "not recognised" answers "${out}")
list(LENGTH answers refused)
expect("flat files without a geometry are not recognised" "${refused}" "400")
endif()

# Standard input, read from memory.
run_tool(ARGS convert - ${WORK}/stdin.bmp INPUT ${DATA}/bmp-os2-array.bmp)
expect("convert standard input, exit status" "${rc}" "0")
run_tool(ARGS info ${WORK}/stdin.bmp)
expect_in("converted standard input" "${out}" "width 16, height 16, class 2 (palette), depth 1")

# ---- widening: a layout the writer cannot hold -------------------------------------------------
# Grey pixels read through the flat-file module; BMP has no grey layout, so
# they are written as an 8-bit palette of greys, which a raw file (no palette)
# takes as RGB: every pixel g comes back as g g g.
find_program(PYTHON NAMES python3)
if(PYTHON)
  execute_process(COMMAND ${PYTHON} -c
    "import sys; open(sys.argv[1],'wb').write(bytes((x*16+y)%256 for y in range(12) for x in range(16))); open(sys.argv[2],'wb').write(bytes(v for y in range(12) for x in range(16) for v in [(x*16+y)%256]*3))"
    ${WORK}/grey.raw ${WORK}/grey-as-rgb.raw)
  run_tool(ARGS convert --geometry "16 12 1 8" ${WORK}/grey.raw ${WORK}/grey.bmp)
  expect("grey to BMP, exit status" "${rc}" "0")
  run_tool(ARGS info ${WORK}/grey.bmp)
  string(REGEX MATCH "class [0-9] \\([a-zA-Z]+\\), depth [0-9]+" grey_layout "${out}")
  run_tool(ARGS convert ${WORK}/grey.bmp ${WORK}/grey-back.raw)
  expect("grey BMP to raw, exit status" "${rc}" "0")
  file(SHA256 ${WORK}/grey-back.raw back)
  file(SHA256 ${WORK}/grey-as-rgb.raw wanted)
  expect("grey through BMP (${grey_layout}) comes back as RGB greys" "${back}" "${wanted}")
endif()

# ---- never a partial file --------------------------------------------------------------------
# An RLE8 BMP (made by ImageMagick) cut in the middle of its pixels: it opens,
# the writer is opened, and then a line cannot be read.  The writer is closed
# unfinished: an existing OUT stays as it was, a new one is not left behind,
# and no partial file is left beside either.
find_program(IMAGEMAGICK NAMES convert PATHS /usr/bin NO_DEFAULT_PATH)
find_program(PYTHON NAMES python3)
if(IMAGEMAGICK AND PYTHON)
  execute_process(COMMAND ${IMAGEMAGICK} -size 64x64 gradient:red-blue -colors 200 -type palette -compress RLE
                          BMP3:${WORK}/rle.bmp)
  execute_process(COMMAND ${PYTHON} -c
    "import sys, struct; d=open(sys.argv[1],'rb').read(); o=struct.unpack('<I',d[10:14])[0]; open(sys.argv[2],'wb').write(d[:o+(len(d)-o)//2])"
    ${WORK}/rle.bmp ${WORK}/rle-cut.bmp)
  run_tool(ARGS info ${WORK}/rle-cut.bmp)
  expect_in("the cut RLE BMP opens" "${out}" "width 64, height 64, class 2 (palette), depth 8")
  file(MAKE_DIRECTORY ${WORK}/partial)
  foreach(target keep.bmp keep.raw keep.tif)
    file(WRITE ${WORK}/partial/${target} "the file that was there")
  endforeach()
  foreach(target keep.bmp keep.raw new.bmp new.raw)
    run_tool(ARGS convert ${WORK}/rle-cut.bmp ${WORK}/partial/${target})
    expect("a failed conversion to ${target}, exit status" "${rc}" "1")
    expect_in("a failed conversion to ${target}" "${err}" "cannot be read")
  endforeach()
  file(GLOB left RELATIVE ${WORK}/partial LIST_DIRECTORIES true ${WORK}/partial/*)
  list(SORT left)
  expect("after failed conversions, the files there before and nothing else" "${left}" "keep.bmp;keep.raw;keep.tif")
  foreach(target keep.bmp keep.raw)
    file(READ ${WORK}/partial/${target} kept)
    expect("a failed conversion leaves ${target} as it was" "${kept}" "the file that was there")
  endforeach()
endif()
