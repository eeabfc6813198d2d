# tool_check.cmake -- ravlo's verbs beyond plain identify: JSON, explanations, walks, threads, exit statuses, usage, modules, info, convert.
# Called by CTest with -DTOOL=<ravlo> -DRUNNER=<emulator or empty> -DDATA=<tests/data> -DWORK=<scratch folder>.

include(${CMAKE_CURRENT_LIST_DIR}/check_support.cmake)

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/tree/a/deeper ${WORK}/tree/b)

# ---- JSON: one object per line, keys in a fixed order ---------------------------
run_tool(ARGS identify --json ${DATA}/gif89a.gif ${DATA}/gif-43-bytes.gif ${DATA}/unrecognised.png -
         INPUT ${DATA}/tiff-big-endian.tif)
expect("json exit status" "${rc}" "0")
expect("json lines" "${out}" "\
{\"path\":\"${DATA}/gif89a.gif\",\"module\":\"ZORGIF32.DLL\",\"family\":\"GIF\",\"source\":\"path\",\"probe\":\"GIF\",\"fallback_asked\":false}
{\"path\":\"${DATA}/gif-43-bytes.gif\",\"module\":null,\"family\":null,\"source\":\"path\",\"probe\":null,\"fallback_asked\":false}
{\"path\":\"${DATA}/unrecognised.png\",\"module\":null,\"family\":null,\"source\":\"path\",\"probe\":null,\"fallback_asked\":true}
{\"path\":\"-\",\"module\":\"ZORTIF32.DLL\",\"family\":\"TIFF\",\"source\":\"memory\",\"probe\":\"TIFF\",\"fallback_asked\":false}
")
run_tool(ARGS identify --json ${DATA}/no-such-file.gif)
expect("json exit status, unreadable" "${rc}" "1")
expect_in("json line of an unreadable path" "${out}" "{\"path\":\"${DATA}/no-such-file.gif\",\"error\":")

# ---- explanations: the verdicts that surprise ------------------------------------
run_tool(ARGS identify --explain ${DATA}/eps-from-pnmtops.eps ${DATA}/gif-43-bytes.gif ${DATA}/targa-with-id.tga
              ${DATA}/pict-version2.pict ${DATA}/unrecognised.pgm)
expect("explain exit status" "${rc}" "0")
expect("explain, nothing on standard error" "${err}" "")
foreach(wanted
    "${DATA}/eps-from-pnmtops.eps: ZOREPS32.DLL (EPS)\n"
    "   7 Targa      passed over, failed: byte 1 (colour-map type) is 0 or 1; bytes at 1: 21\n"
    "   8 EPS        decided: bytes 0-7 are \"%!PS-Ado\"; bytes at 0: 25 21 50 53 2D 41 64 6F\n"
    "${DATA}/gif-43-bytes.gif: not recognised\n  header: 43 bytes, fewer than the 100 read first: refused before any probe, no fallback\n"
    "${DATA}/targa-with-id.tga: ZORPCX32.DLL (PCX)\n"
    "   4 PCX        decided: PCX: byte 3 (bits per plane) is at most 16; bytes at 0: 0A 01 01 00\n"
    "   9 CUT        passed over after a walk of 1 reads, 1 bytes, up to offset 9\n"
    "  10 PICT       decided after a walk of 2 reads, 4 bytes, up to offset 526\n"
    "   9 CUT        passed over without reading the stream (its header test failed)\n"
    "  11 Photo CD   passed over, failed: bytes 0-15 are all FF (image pac); bytes at 0: 50 35 0A")
  expect_in("explanation" "${out}" "${wanted}")
endforeach()
expect_in("explanation of the fallback" "${out}" "  fallback: ZORFLT32.DLL")
string(FIND "${out}" "does not agree" disagreement)
expect("explanations agree with the library" "${disagreement}" "-1")
# An answer after probe 8 means no later probe ran.
string(REGEX MATCH "eps\\.eps: [^\n]*\n([^\n]*\n)*" eps "${out}")
string(FIND "${out}" "   9 CUT        passed over without" first_cut)
string(FIND "${out}" "${DATA}/gif-43-bytes.gif" after_eps)
if(first_cut LESS after_eps)
  message(FATAL_ERROR "probes ran after EPS decided:\n${out}")
endif()

run_tool(ARGS identify --json --explain ${DATA}/targa-with-id.tga)
expect_in("json explanation" "${out}" "{\"probe\":4,\"family\":\"PCX\",\"decided\":true,\"test\":\"PCX: byte 3 (bits per plane) is at most 16\",\"offset\":0,\"bytes\":\"0A 01 01 00\"}")
expect_in("json explanation agrees" "${out}" "\"agrees\":true")

# ---- walks: name order, links, the summary, threads keep the order ----------------
file(COPY ${DATA}/jfif.jpg DESTINATION ${WORK}/tree/a)
file(COPY ${DATA}/gif87a.gif ${DATA}/unrecognised.png DESTINATION ${WORK}/tree/a/deeper)
file(COPY ${DATA}/bmp-4bit.bmp ${DATA}/gif89a.gif DESTINATION ${WORK}/tree/b)
file(WRITE ${WORK}/tree/a/short.txt "under a hundred bytes")
set(walk_lines "\
${WORK}/tree/a/deeper/gif87a.gif: ZORGIF32.DLL (GIF)
${WORK}/tree/a/deeper/unrecognised.png: not recognised
${WORK}/tree/a/jfif.jpg: ZORJPG32.DLL (JPEG)
${WORK}/tree/a/short.txt: not recognised
${WORK}/tree/b/bmp-4bit.bmp: ZORBMP32.DLL (BMP)
${WORK}/tree/b/gif89a.gif: ZORGIF32.DLL (GIF)
")
run_tool(SLASHES ARGS identify -r ${WORK}/tree)
expect("walk exit status" "${rc}" "0")
expect("walk lines" "${out}" "${walk_lines}")
expect("walk summary" "${err}" "6 files\n       2 (not recognised)\n       1 BMP\n       2 GIF\n       1 JPEG\n" )
run_tool(SLASHES ARGS identify -r ${WORK}/tree --fail-unknown)
expect("walk with --fail-unknown" "${rc}" "1")
expect("walk lines with --fail-unknown" "${out}" "${walk_lines}")

# Given files around a walked folder, on one thread and on several: one order.
run_tool(SLASHES ARGS identify -r -j 1 ${DATA}/gif89a.gif ${WORK}/tree ${DATA}/jfif.jpg)
set(mixed_one "${out}")
expect("files around a walk" "${mixed_one}" "${DATA}/gif89a.gif: ZORGIF32.DLL (GIF)\n${walk_lines}${DATA}/jfif.jpg: ZORJPG32.DLL (JPEG)\n")
run_tool(SLASHES ARGS identify -r -j 5 ${DATA}/gif89a.gif ${WORK}/tree ${DATA}/jfif.jpg)
expect("files around a walk on five threads" "${out}" "${mixed_one}")

# Many subjects on many threads: the lines come in the order given.
set(many)
set(many_lines)
foreach(round RANGE 1 12)
  foreach(name tiff-little-endian.tif gif87a.gif unrecognised.pgm cut-runs.cut pict-version1.pict photocd-overview.pcd)
    list(APPEND many ${DATA}/${name})
  endforeach()
endforeach()
run_tool(ARGS identify -j 1 ${many})
set(one_thread "${out}")
foreach(jobs 3 8 16)
  run_tool(ARGS identify -j ${jobs} ${many})
  expect("lines on ${jobs} threads" "${out}" "${one_thread}")
  expect("exit status on ${jobs} threads" "${rc}" "0")
endforeach()

if(NOT RUNNER)
  # Symbolic links are left alone unless -L (the Win32 build is not asked).
  file(CREATE_LINK ${WORK}/tree/b ${WORK}/tree/c-link SYMBOLIC)
  file(CREATE_LINK ${DATA}/jfif.jpg ${WORK}/tree/d-link.jpg SYMBOLIC)
  run_tool(SLASHES ARGS identify -r ${WORK}/tree)
  expect("walk without -L" "${out}" "${walk_lines}")
  run_tool(SLASHES ARGS identify -r -L ${WORK}/tree)
  expect_in("walk with -L, linked folder" "${out}" "${WORK}/tree/c-link/gif89a.gif: ZORGIF32.DLL (GIF)\n")
  expect_in("walk with -L, linked file" "${out}" "${WORK}/tree/d-link.jpg: ZORJPG32.DLL (JPEG)\n")
endif()

# ---- usage -------------------------------------------------------------------------
foreach(usage "identify" "frobnicate" "identify;--no-such-option;x" "identify;-j;0;x" "identify;-j;many;x" "help;frobnicate" "")
  run_tool(ARGS ${usage})
  expect("exit status for usage \"${usage}\"" "${rc}" "2")
  expect("nothing on standard output for usage \"${usage}\"" "${out}" "")
endforeach()
run_tool(ARGS identify -- -r)
expect("after --, -r is a path" "${rc}" "1")
expect_in("after --, -r is a path" "${err}" "ravlo: -r: cannot read")
run_tool(ARGS --help)
expect("--help exit status" "${rc}" "0")
expect_in("--help lists the verbs" "${out}" "convert")
run_tool(ARGS help identify)
expect("help identify exit status" "${rc}" "0")
expect_in("help identify" "${out}" "--explain")
run_tool(ARGS --version)
expect("--version exit status" "${rc}" "0")
expect_in("--version" "${out}" "ravlo ")

# ---- modules -------------------------------------------------------------------------
run_tool(ARGS modules)
expect("modules exit status" "${rc}" "0")
foreach(module ZORRAS32 ZORTIF32 ZORGIF32 ZORPCX32 ZORBMP32 ZORJPG32 ZORTGA32 ZOREPS32 ZORCUT32 ZORPCT32 ZORPCD32 ZORFLT32)
  expect_in("modules lists ${module}" "${out}" "${module}.DLL (")
endforeach()
# A module this build does not ship is listed as not found, with where it was looked for.
string(REGEX MATCH "ZOR[A-Z]+32\\.DLL \\([^)]*\\)\n  not found; looked in:\n    " unshipped "${out}")
if(unshipped STREQUAL "")
  message(FATAL_ERROR "modules: no module listed as not found in:\n${out}")
endif()

# ---- progress: past 10,000 files, on a terminal only ------------------------------------
if(NOT RUNNER)
  file(MAKE_DIRECTORY ${WORK}/many)
  foreach(i RANGE 10000)
    file(WRITE ${WORK}/many/${i} "")
  endforeach()
  run_tool(ARGS identify -r ${WORK}/many)
  expect("no progress when standard error is no terminal" "${err}" "10001 files\n   10001 (not recognised)\n")
  find_program(SCRIPT NAMES script)
  if(SCRIPT)
    # script(1) gives the tool a terminal; its standard output stays apart.
    execute_process(COMMAND ${SCRIPT} -qec "${TOOL} identify -r ${WORK}/many > ${WORK}/many.out" /dev/null
                    OUTPUT_VARIABLE terminal ERROR_VARIABLE ignored RESULT_VARIABLE status)
    expect_in("progress on a terminal" "${terminal}" "10000 files")
    file(READ ${WORK}/many.out lines)
    string(FIND "${lines}" "10000 files" progress_in_output)
    expect("standard output holds no progress" "${progress_in_output}" "-1")
  endif()
endif()
