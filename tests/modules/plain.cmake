# plain.cmake -- ZORPLN32.DLL beside the tests, and (POSIX) ZORSUB32.DLL only in the ravlo32 folder.
ravlo_add_module(ZORPLN32 SOURCES ${CMAKE_CURRENT_LIST_DIR}/plain.c)
add_dependencies(ravlo_test_modules ZORPLN32)
if(NOT WIN32)
  # Found only through the folder "ravlo32" beside the library's own file.
  ravlo_add_module(ZORSUB32 SOURCES ${CMAKE_CURRENT_LIST_DIR}/plain.c DEFINES PLAIN_ANSWER=7)
  set_target_properties(ZORSUB32 PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${RAVLO_TEST_BIN}/ravlo32)
  add_dependencies(ravlo_test_modules ZORSUB32)
endif()
