"""The words for every result code the library and the project's modules answer."""

# Positive numbers, as RavloOpen reports them; a module's line, close or
# control failure (-35) has the same words as its open failure (35).
WORDS = {
    0: "success",
    1: "all four image slots hold open images",
    2: "null descriptor or moduleName, no such open image, missing module entry point, code 19 without a buffer",
    5: "the open image's record cannot be allocated",
    13: "null subject, or the path names no readable file",
    15: "width or height is 0 or above 65535",
    17: "the module library cannot be loaded",
    32: "null buffer or subject, unknown access mode, bad geometry text",
    33: "the subject cannot be opened or created",
    34: "a read failed or the file ends early (truncated)",
    35: "not this format, or damaged data",
    36: "a variant the module does not read, or a class/depth it cannot write",
    37: "a side above MAX_DIMENSION, or more than ZOR_PIXEL_LIMIT pixels",
    38: "memory for the image could not be had",
    39: "line out of range, or written out of order",
    40: "writing the subject failed",
    41: "closed before every line was written: nothing kept",
    42: "no such open image in this module",
    43: "unknown control code, or one not valid now",
    44: "the module's table of open images is full",
    45: "the picture holds no raster data to read (a drawing only)",
    46: "the outside program the module needs (an interpreter) is not found",
    47: "the decode passed its time limit",
}

# The header names, for messages and for the check against the headers.
NAMES = {
    0: "RESULT_OK", 1: "RESULT_NO_SLOT", 2: "RESULT_INVALID", 5: "RESULT_NO_MEMORY",
    13: "RESULT_NO_FILE", 15: "RESULT_BAD_SIZE", 17: "RESULT_NO_MODULE",
    32: "ZOR_E_ARGUMENT", 33: "ZOR_E_OPEN", 34: "ZOR_E_READ", 35: "ZOR_E_FORMAT",
    36: "ZOR_E_UNSUPPORTED", 37: "ZOR_E_TOO_LARGE", 38: "ZOR_E_MEMORY", 39: "ZOR_E_LINE",
    40: "ZOR_E_WRITE", 41: "ZOR_E_INCOMPLETE", 42: "ZOR_E_HANDLE", 43: "ZOR_E_CONTROL",
    44: "ZOR_E_BUSY", 45: "ZOR_E_NO_RASTER", 46: "ZOR_E_NO_PROGRAM", 47: "ZOR_E_TIME_LIMIT",
}


def words(code):
    """The words for a result, given as RavloOpen's positive code or a module's negative one."""
    if code is None:
        return "no result"
    known = WORDS.get(abs(int(code)))
    return known if known is not None else "unknown result %d" % code
