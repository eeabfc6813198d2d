# recording.cmake -- the recording modules (ZORTST32.DLL and variants that lack one entry point) and files that only look like modules.
set(RAVLO_RECORDING_SOURCE ${CMAKE_CURRENT_LIST_DIR}/recording.c)

# A recording module named name.DLL; without names the one entry point it
# leaves out (OPEN, CLOSE, SEEK or CONTROL), or is empty for all six.
function(ravlo_recording_module name without)
  set(defines ZOR_MODULE_FILE="${name}.DLL")
  if(without)
    list(APPEND defines ZOR_WITHOUT_${without})
  endif()
  ravlo_add_module(${name} SOURCES ${RAVLO_RECORDING_SOURCE} DEFINES ${defines})
  add_dependencies(ravlo_test_modules ${name})
endfunction()

ravlo_recording_module(ZORTST32 "")     # all six entry points
ravlo_recording_module(ZORNCT32 CONTROL)
ravlo_recording_module(ZORNSK32 SEEK)
ravlo_recording_module(ZORNCL32 CLOSE)
ravlo_recording_module(ZORNOP32 OPEN)

# ZORLIB32.DLL: a full recording module where an install keeps modules.  On
# POSIX that is the folder ravlo32 beside the library, searched after the
# executable's folder; Windows has no such folder and finds it beside the tests.
ravlo_recording_module(ZORLIB32 "")
if(NOT WIN32)
  set_target_properties(ZORLIB32 PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${RAVLO_TEST_BIN}/ravlo32)
endif()

# Files named like modules that no loader accepts: text that begins like a
# Windows executable, an empty file, and a directory.  Beside them the file
# that tests open through the recording modules, which never read it.
set(RAVLO_BIN ${RAVLO_TEST_BIN})
add_custom_target(ravlo_unloadable_modules
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_LIST_DIR}/not_a_module.txt ${RAVLO_BIN}/ZORGBG32.DLL
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_LIST_DIR}/recording_subject.img
          ${RAVLO_BIN}/recording_subject.img
  COMMAND ${CMAKE_COMMAND} -E touch ${RAVLO_BIN}/ZORNUL32.DLL
  COMMAND ${CMAKE_COMMAND} -E make_directory ${RAVLO_BIN}/ZORDIR32.DLL
  VERBATIM)
add_dependencies(ravlo_test_modules ravlo_unloadable_modules)
