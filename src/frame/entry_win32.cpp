// entry_win32.cpp -- DllMain: the Windows loader's load and unload notifications.
#include "frame/frame.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE /*instance*/, DWORD reason, LPVOID /*reserved*/) {
    return ravlo::libraryEntry(static_cast<int32_t>(reason)) ? TRUE : FALSE;
}
