"""The format families identification knows, and the writer each file extension names."""
import collections

Family = collections.namedtuple("Family", "code module name extensions probed")
Family.__doc__ = "One format family: code ('TIF'), module file, name, usual extensions, whether a probe of its own finds it."

# In the library's probe order, the flat-file family (no probe of its own) last.
FAMILIES = (
    Family("RAS", "ZORRAS32.DLL", "Sun raster", (".ras", ".sun", ".im1", ".im8", ".im24"), True),
    Family("TIF", "ZORTIF32.DLL", "TIFF", (".tif", ".tiff"), True),
    Family("GIF", "ZORGIF32.DLL", "GIF", (".gif",), True),
    Family("PCX", "ZORPCX32.DLL", "PCX", (".pcx", ".dcx"), True),
    Family("BMP", "ZORBMP32.DLL", "BMP", (".bmp", ".dib"), True),
    Family("JPG", "ZORJPG32.DLL", "JPEG", (".jpg", ".jpeg", ".jpe", ".jfif"), True),
    Family("TGA", "ZORTGA32.DLL", "Targa", (".tga", ".vda", ".icb", ".vst"), True),
    Family("EPS", "ZOREPS32.DLL", "EPS", (".eps", ".epsf", ".epsi"), True),
    Family("CUT", "ZORCUT32.DLL", "CUT", (".cut",), True),
    Family("PCT", "ZORPCT32.DLL", "PICT", (".pct", ".pict", ".pic"), True),
    Family("PCD", "ZORPCD32.DLL", "Photo CD", (".pcd",), True),
    Family("FLT", "ZORFLT32.DLL", "flat file", (".raw", ".flt"), False),
)

# The module that writes a file of each extension (lower case, with its dot).
WRITERS = {
    ".bmp": "ZORBMP32.DLL",
    ".tif": "ZORTIF32.DLL", ".tiff": "ZORTIF32.DLL",
    ".jpg": "ZORJPG32.DLL", ".jpeg": "ZORJPG32.DLL",
    ".gif": "ZORGIF32.DLL",
    ".tga": "ZORTGA32.DLL",
    ".pcx": "ZORPCX32.DLL",
    ".ras": "ZORRAS32.DLL",
    ".png": "ZORPNG32.DLL",
    ".cut": "ZORCUT32.DLL",
    ".pct": "ZORPCT32.DLL", ".pict": "ZORPCT32.DLL",
    ".eps": "ZOREPS32.DLL",
}

# Modules that open by extension only: identification never names them.
READERS_BY_EXTENSION = {".png": "ZORPNG32.DLL"}
