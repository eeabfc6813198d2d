/* release_block.c -- releasing a memory-stream block on Windows: HeapFree on the process heap. */
#include <windows.h>

void exampleReleaseBlock(void *data);

void exampleReleaseBlock(void *data) { HeapFree(GetProcessHeap(), 0, data); }
