# flatfile.cmake -- ZORFLT32.DLL, the flat-file module that identification's fallback loads, with a report the test chooses.
ravlo_add_module(ZORFLT32 SOURCES ${CMAKE_CURRENT_LIST_DIR}/flatfile.c)
add_dependencies(ravlo_test_modules ZORFLT32)
# The same module clearing its whole descriptor (handle included) at its open.
ravlo_add_module(ZORFLZ32 SOURCES ${CMAKE_CURRENT_LIST_DIR}/flatfile.c DEFINES FLATFILE_CLEARS_DESCRIPTOR)
add_dependencies(ravlo_test_modules ZORFLZ32)
