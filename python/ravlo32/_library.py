"""Loads the RAVLO32 library with ctypes and declares its records and exports."""
import ctypes
import os
import sys

from . import _location

_WINDOWS = sys.platform == "win32"
_SYSTEM_NAME = "RAVLO32.DLL" if _WINDOWS else "libravlo32.so.0"


class ImageDescriptor(ctypes.Structure):
    _fields_ = [("moduleName", ctypes.c_char_p), ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("imageClass", ctypes.c_int32), ("bitDepth", ctypes.c_int32), ("attribute1", ctypes.c_int32),
                ("attribute2", ctypes.c_int32), ("handle", ctypes.c_int32)]


class MemoryBlock(ctypes.Structure):
    _fields_ = [("position", ctypes.c_int32), ("capacity", ctypes.c_int32), ("size", ctypes.c_int32),
                ("data", ctypes.c_void_p)]


class IoProcs(ctypes.Structure):
    # Null procedures ask for the memory stream; the library fills them in.
    _fields_ = [("openProc", ctypes.c_void_p), ("closeProc", ctypes.c_void_p), ("readProc", ctypes.c_void_p),
                ("writeProc", ctypes.c_void_p), ("lseekProc", ctypes.c_void_p),
                ("memoryBlock", ctypes.POINTER(MemoryBlock))]


def library_path():
    """The library file this package loads: RAVLO32_LIBRARY, else the one installed beside the package."""
    named = os.environ.get("RAVLO32_LIBRARY")
    if named:
        return named
    if _location.LIBRARY is not None:
        here = os.path.dirname(os.path.realpath(__file__))
        return os.path.normpath(os.path.join(here, _location.LIBRARY))
    return _SYSTEM_NAME


def _load():
    path = library_path()
    # Every export is __stdcall on 32-bit Windows.
    loader = ctypes.WinDLL if _WINDOWS and ctypes.sizeof(ctypes.c_void_p) == 4 else ctypes.CDLL
    try:
        lib = loader(path)
    except OSError as error:
        raise ImportError("ravlo32: cannot load the library %s (%s); set RAVLO32_LIBRARY to its file" % (path, error))
    i32, ptr, word = ctypes.c_int32, ctypes.c_void_p, ctypes.c_ssize_t
    signatures = {
        "RavloOpen": (i32, [ptr, ptr, ctypes.c_uint32]),
        "RavloClose": (i32, [ptr]),
        "RavloRead": (i32, [ptr, word, word]),
        "RavloWrite": (i32, [ptr, word, word]),
        "RavloSeek": (i32, [ptr, word]),
        "RavloControl": (i32, [ptr, i32, i32, word, ptr]),
        "RavloIdentify": (ctypes.c_char_p, [ptr, i32]),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(lib, name)
        function.restype = result
        function.argtypes = arguments
    return lib, path


lib, path = _load()

if _WINDOWS:
    _kernel = ctypes.WinDLL("kernel32")
    _kernel.GetProcessHeap.restype = ctypes.c_void_p
    _kernel.HeapFree.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p]

    def free_block(data):
        """Releases a memory-stream block the library allocated."""
        if data:
            _kernel.HeapFree(_kernel.GetProcessHeap(), 0, data)
else:
    _libc = ctypes.CDLL(None)
    _libc.free.argtypes = [ctypes.c_void_p]
    _libc.free.restype = None

    def free_block(data):
        """Releases a memory-stream block the library allocated."""
        if data:
            _libc.free(data)
