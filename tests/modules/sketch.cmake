# sketch.cmake -- ZORSKT32.DLL, the made-up images of the tool's tests (pages, orientation, alpha, changing answers).
ravlo_add_module(ZORSKT32 SOURCES ${CMAKE_CURRENT_LIST_DIR}/sketch.c)
set_target_properties(ZORSKT32 PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${RAVLO_TEST_BIN} RUNTIME_OUTPUT_DIRECTORY ${RAVLO_TEST_BIN})
add_dependencies(ravlo_test_modules ZORSKT32)
