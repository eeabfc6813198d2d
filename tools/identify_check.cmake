# identify_check.cmake -- runs "ravlo identify" over sample files and checks its lines, messages and exit status.
# Called by CTest with -DTOOL=<ravlo> -DRUNNER=<emulator or empty> -DDATA=<tests/data>.

include(${CMAKE_CURRENT_LIST_DIR}/check_support.cmake)

# Every family once, and a file that no probe knows, in the order given.
run_tool(ARGS identify ${DATA}/tiff-big-endian.tif ${DATA}/gif89a.gif ${DATA}/dcx-one-page.dcx
              ${DATA}/bmp-os2-array.bmp ${DATA}/jfif.jpg ${DATA}/targa-colourmapped-rle.tga
              ${DATA}/eps-from-pnmtops.eps ${DATA}/cut-runs.cut ${DATA}/pict-version1.pict
              ${DATA}/photocd-overview.pcd ${DATA}/sun-colourmapped.ras ${DATA}/unrecognised.png
              ${DATA}/gif-43-bytes.gif ${DATA}/targa-with-id.tga)
expect("exit status" "${rc}" "0")
expect("standard error" "${err}" "")
expect("lines" "${out}" "\
${DATA}/tiff-big-endian.tif: ZORTIF32.DLL (TIFF)
${DATA}/gif89a.gif: ZORGIF32.DLL (GIF)
${DATA}/dcx-one-page.dcx: ZORPCX32.DLL (PCX)
${DATA}/bmp-os2-array.bmp: ZORBMP32.DLL (BMP)
${DATA}/jfif.jpg: ZORJPG32.DLL (JPEG)
${DATA}/targa-colourmapped-rle.tga: ZORTGA32.DLL (Targa)
${DATA}/eps-from-pnmtops.eps: ZOREPS32.DLL (EPS)
${DATA}/cut-runs.cut: ZORCUT32.DLL (CUT)
${DATA}/pict-version1.pict: ZORPCT32.DLL (PICT)
${DATA}/photocd-overview.pcd: ZORPCD32.DLL (Photo CD)
${DATA}/sun-colourmapped.ras: ZORRAS32.DLL (Sun raster)
${DATA}/unrecognised.png: not recognised
${DATA}/gif-43-bytes.gif: not recognised
${DATA}/targa-with-id.tga: ZORPCX32.DLL (PCX)
")

# Paths it cannot read are reported and fail the run; the others are still done.
run_tool(ARGS identify ${DATA}/no-such-file.gif ${DATA}/gif87a.gif ${DATA} ${DATA}/pcx-colourmapped.pcx)
expect("exit status with unreadable paths" "${rc}" "1")
expect("lines with unreadable paths" "${out}" "\
${DATA}/gif87a.gif: ZORGIF32.DLL (GIF)
${DATA}/pcx-colourmapped.pcx: ZORPCX32.DLL (PCX)
")
foreach(bad "${DATA}/no-such-file.gif: cannot read: " "${DATA}: cannot read: is a directory")
  string(FIND "${err}" "ravlo: ${bad}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "no message for ${bad} in:\n${err}")
  endif()
endforeach()

# Standard input, read untranslated: jfif.jpg holds a Ctrl-Z at offset 41,
# where a text-mode read would stop.
run_tool(ARGS identify - INPUT ${DATA}/jfif.jpg)
expect("exit status for standard input" "${rc}" "0")
expect("line for standard input" "${out}" "-: ZORJPG32.DLL (JPEG)\n")
run_tool(ARGS identify - INPUT ${DATA}/unrecognised.pgm)
expect("line for unrecognised standard input" "${out}" "-: not recognised\n")

# No path, or no verb: usage on standard error.
run_tool(ARGS identify)
expect("exit status without a path" "${rc}" "2")
run_tool(ARGS frobnicate x)
expect("exit status for an unknown verb" "${rc}" "2")
