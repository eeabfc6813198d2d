"""RAVLO32 from Python: identify image files, read their pixels as numpy arrays, write images.

    import ravlo32
    ravlo32.identify("scan.tif")                # 'ZORTIF32.DLL', or None
    with ravlo32.open("scan.tif") as image:
        pixels = image.read()                   # uint8, H x W (x 3 or 4)
    ravlo32.write("scan.bmp", pixels)           # the writer named by the extension
"""
import ctypes
import enum
import os
import threading

import numpy

from . import _library
from ._families import FAMILIES, READERS_BY_EXTENSION, WRITERS, Family
from ._results import words

__all__ = ["Error", "Image", "ImageClass", "Family", "identify", "open", "write", "families", "oriented",
           "library_path", "words"]
__version__ = "0.1.0"

_lib = _library.lib
library_path = _library.library_path

_OPEN_WITH_PROCS = 0x80
_ACCESS_READ = 0
_ACCESS_CREATE = 1
_CONTROL_GET_PALETTE = 1
_CONTROL_SET_PALETTE = 2
_CONTROL_IMAGE_COUNT = 3
_CONTROL_SELECT_IMAGE = 4
_CONTROL_ORIENTATION = 5
_CONTROL_SET_STRING = 18
_RESULT_NO_FILE = 13
_E_FORMAT = 35
_E_UNSUPPORTED = 36
_MAX_DIMENSION = 65535
_MEMORY_STREAM_LIMIT = 2**31 - 1

# moduleString is one text for the whole process, without a lock of the
# library's: setting it and the open that takes it must not interleave.
_string_lock = threading.Lock()


class ImageClass(enum.IntEnum):
    """The layout of an image's lines (descriptor imageClass)."""
    BILEVEL = 0
    GREY = 1
    PALETTE = 2
    RGB = 3
    RGBA = 4


_DEPTHS = {ImageClass.BILEVEL: (1,), ImageClass.GREY: (8,), ImageClass.PALETTE: (1, 2, 4, 8),
           ImageClass.RGB: (24,), ImageClass.RGBA: (32,)}


class Error(OSError):
    """A failure the library or a module reported: `code` (the positive result, as RavloOpen gives it)
    and `words`; `code` is None where the package itself refused (nothing recognised the file)."""

    def __init__(self, code, detail=None, text=None):
        self.code = None if code is None else abs(int(code))
        self.words = text if text is not None else words(self.code)
        self.detail = detail
        message = self.words if self.code is None else "%s (%d)" % (self.words, self.code)
        super().__init__(message if detail is None else "%s: %s" % (detail, message))


def families():
    """Every format family identification knows, in probe order (the flat-file family last)."""
    return list(FAMILIES)


def _is_path(subject):
    return isinstance(subject, (str, os.PathLike))


def _contents(subject):
    """The bytes of a memory subject, and a ctypes buffer the library may read."""
    data = subject if isinstance(subject, bytes) else bytes(memoryview(subject))
    if len(data) > _MEMORY_STREAM_LIMIT:
        raise Error(37, "a memory subject of %d bytes" % len(data))
    return (ctypes.c_char * max(len(data), 1)).from_buffer_copy(data or b"\0"), len(data)


def _memory_record(buffer, size):
    block = _library.MemoryBlock(0, 0, size, ctypes.addressof(buffer) if size else None)
    record = _library.IoProcs(None, None, None, None, None, ctypes.pointer(block))
    return block, record


def _regular_file(path):
    if not os.path.isfile(path):
        raise Error(_RESULT_NO_FILE, os.fspath(path))
    return os.fsencode(path)


def identify(subject):
    """The module file that handles a path or an image's bytes ('ZORTIF32.DLL'), or None."""
    if _is_path(subject):
        answer = _lib.RavloIdentify(_regular_file(subject), 1)
    else:
        buffer, size = _contents(subject)
        block, record = _memory_record(buffer, size)
        answer = _lib.RavloIdentify(ctypes.byref(record), 0)
    return None if answer is None else answer.decode("ascii")


def _by_extension(path):
    extension = os.path.splitext(os.fspath(path))[1].lower()
    if extension in READERS_BY_EXTENSION:
        return READERS_BY_EXTENSION[extension]
    for family in FAMILIES:
        if extension in family.extensions and family.probed:
            return family.module
    return None


def _options_text(options):
    if options is None:
        return ""
    if isinstance(options, str):
        return options
    return " ".join("%s=%s" % (key, value) for key, value in dict(options).items())


def _open_with_string(descriptor, subject, mode, options):
    text = _options_text(options).encode("utf-8")
    if len(text) >= 260:
        raise ValueError("options of %d bytes: the library keeps at most 259" % len(text))
    with _string_lock:
        _lib.RavloControl(None, _CONTROL_SET_STRING, 0, 0, ctypes.c_char_p(text))
        return _lib.RavloOpen(ctypes.byref(descriptor), subject, mode)


def _line_bytes(width, depth):
    return (width * depth + 7) // 8


def _unpack(packed, width, depth):
    """Rows of indices packed most significant bits first, one byte a pixel."""
    if depth == 8:
        return packed
    if depth == 1:
        return numpy.unpackbits(packed, axis=-1, count=width)
    shifts = numpy.arange(8 - depth, -1, -depth, dtype=numpy.uint8)
    values = (packed[..., None] >> shifts) & numpy.uint8((1 << depth) - 1)
    return values.reshape(packed.shape[:-1] + (-1,))[..., :width]


def _pack(values, depth):
    """Rows of one byte a pixel, packed most significant bits first (the last byte padded with 0)."""
    if depth == 8:
        return numpy.ascontiguousarray(values)
    if depth == 1:
        return numpy.packbits(values.astype(numpy.uint8) & 1, axis=-1)
    per = 8 // depth
    height, width = values.shape
    padded = numpy.zeros((height, -(-width // per) * per), numpy.uint8)
    padded[:, :width] = values
    groups = padded.reshape(height, -1, per)
    shifts = numpy.arange(8 - depth, -1, -depth, dtype=numpy.uint8)
    return numpy.bitwise_or.reduce(groups << shifts, axis=-1).astype(numpy.uint8)


def _valid_layout(image_class, depth):
    return image_class in _DEPTHS and depth in _DEPTHS[image_class]


class Image:
    """An image open for reading; use it as a context manager, or call close()."""

    def __init__(self, subject, module=None, options=""):
        self._descriptor = _library.ImageDescriptor()
        self._open = False
        self._palette = None
        self._memory = None
        self.name = os.fspath(subject) if _is_path(subject) else "<bytes>"
        if _is_path(subject):
            path = _regular_file(subject)
            if module is None:
                found = _lib.RavloIdentify(path, 1)
                module = found.decode("ascii") if found is not None else _by_extension(subject)
            target, mode = path, _ACCESS_READ
        else:
            buffer, size = _contents(subject)
            block, record = _memory_record(buffer, size)
            if module is None:
                probe = _library.IoProcs(None, None, None, None, None, ctypes.pointer(block))
                found = _lib.RavloIdentify(ctypes.byref(probe), 0)
                module = None if found is None else found.decode("ascii")
                block.position, block.capacity = 0, 0
            # The library writes the memory stream's procedures into the record,
            # and the open image reads the block until its close.
            self._memory = (buffer, block, record)
            target, mode = ctypes.byref(record), _ACCESS_READ | _OPEN_WITH_PROCS
        if module is None:
            raise Error(None, self.name, "not recognised")
        self.module = module
        self._module_name = module.encode("ascii")
        self._descriptor.moduleName = self._module_name
        result = _open_with_string(self._descriptor, target, mode, options)
        if result != 0:
            raise Error(result, "%s: %s" % (self.name, module))
        self._open = True
        d = self._descriptor
        if not (0 < d.width <= _MAX_DIMENSION and 0 < d.height <= _MAX_DIMENSION
                and _valid_layout(d.imageClass, d.bitDepth)):
            self.close()
            raise Error(_E_FORMAT, "%s: %s describes a %d x %d image of class %d, depth %d" % (
                self.name, module, d.width, d.height, d.imageClass, d.bitDepth))

    # ---- the descriptor ----------------------------------------------------

    width = property(lambda self: self._descriptor.width)
    height = property(lambda self: self._descriptor.height)
    image_class = property(lambda self: ImageClass(self._descriptor.imageClass))
    bit_depth = property(lambda self: self._descriptor.bitDepth)
    compressed = property(lambda self: self._descriptor.attribute2 == 2)

    @property
    def shape(self):
        """The shape read() answers."""
        channels = {ImageClass.RGB: 3, ImageClass.RGBA: 4}.get(self.image_class)
        return (self.height, self.width) if channels is None else (self.height, self.width, channels)

    def _control(self, code, third=0, fourth=0):
        self._check_open()
        return _lib.RavloControl(ctypes.byref(self._descriptor), code, third, fourth, None)

    @property
    def images(self):
        """How many images the file holds."""
        count = self._control(_CONTROL_IMAGE_COUNT)
        return count if count >= 1 else 1

    @property
    def orientation(self):
        """The recorded orientation, 1 to 8 (the TIFF/Exif meaning); read() keeps stored order."""
        answer = self._control(_CONTROL_ORIENTATION)
        return answer if 1 <= answer <= 8 else 1

    @property
    def palette(self):
        """A palette image's colours as an N x 3 uint8 array; None for other classes."""
        if self.image_class != ImageClass.PALETTE:
            return None
        if self._palette is None:
            rgb = (ctypes.c_uint8 * (256 * 3))()
            entries = self._control(_CONTROL_GET_PALETTE, 256, ctypes.addressof(rgb))
            if entries < 0:
                raise Error(entries, "%s: the palette" % self.name)
            entries = min(entries, 256)
            self._palette = numpy.frombuffer(rgb, numpy.uint8, entries * 3).reshape(entries, 3).copy()
        return self._palette

    def select(self, index):
        """Makes image `index` (0 first) of a multi-image file the one read."""
        info = _library.ImageDescriptor()
        result = self._control(_CONTROL_SELECT_IMAGE, int(index), ctypes.addressof(info))
        if result < 0:
            raise Error(result, "%s: image %d" % (self.name, index))
        d = self._descriptor
        if not (0 < info.width <= _MAX_DIMENSION and 0 < info.height <= _MAX_DIMENSION
                and _valid_layout(info.imageClass, info.bitDepth)):
            raise Error(_E_FORMAT, "%s: image %d is described as %d x %d, class %d, depth %d" % (
                self.name, index, info.width, info.height, info.imageClass, info.bitDepth))
        d.width, d.height, d.imageClass, d.bitDepth = info.width, info.height, info.imageClass, info.bitDepth
        d.attribute1, d.attribute2 = info.attribute1, info.attribute2
        self._palette = None
        return self

    # ---- pixels ---------------------------------------------------------------

    def _check_open(self):
        if not self._open:
            raise ValueError("the image is closed")

    def _read_rows(self, packed, first):
        """Lines first.. into the rows of a C-contiguous uint8 array, one RavloRead each."""
        read = _lib.RavloRead
        descriptor = ctypes.addressof(self._descriptor)
        stride = packed.strides[0]
        base = packed.ctypes.data
        for row in range(packed.shape[0]):
            got = read(descriptor, base + row * stride, first + row)
            if got != stride:
                raise Error(got if got < 0 else 34, "%s: line %d" % (self.name, first + row))

    def _shape_rows(self, packed):
        d = self._descriptor
        if d.imageClass in (ImageClass.RGB, ImageClass.RGBA):
            return packed.reshape(packed.shape[0], d.width, d.bitDepth // 8)
        return _unpack(packed, d.width, d.bitDepth)

    def read(self, out=None):
        """Every line, as a uint8 array: H x W (bilevel 0/1 with 1 white, grey, palette indices),
        H x W x 3 (RGB) or H x W x 4 (RGBA), in stored order; into `out` (a C-contiguous uint8
        array of that shape, used again across images) when given."""
        self._check_open()
        d = self._descriptor
        if out is not None:
            if not (isinstance(out, numpy.ndarray) and out.dtype == numpy.uint8 and out.shape == self.shape
                    and out.flags.c_contiguous and out.flags.writeable):
                raise ValueError("out must be a writable C-contiguous uint8 array of shape %s" % (self.shape,))
            if d.bitDepth % 8 == 0:
                self._read_rows(out.reshape(d.height, -1), 0)
                return out
        packed = numpy.empty((d.height, _line_bytes(d.width, d.bitDepth)), numpy.uint8)
        self._read_rows(packed, 0)
        if out is not None:
            out[...] = self._shape_rows(packed)
            return out
        return self._shape_rows(packed)

    def rows(self):
        """The lines one at a time, top first, each as read() shapes a row; only one is held."""
        self._check_open()
        d = self._descriptor
        for row in range(d.height):
            packed = numpy.empty((1, _line_bytes(d.width, d.bitDepth)), numpy.uint8)
            self._read_rows(packed, row)
            yield self._shape_rows(packed)[0]

    def __array__(self, dtype=None):
        pixels = self.read()
        return pixels if dtype is None else pixels.astype(dtype)

    # ---- life -----------------------------------------------------------------

    def close(self):
        """Closes the image and frees its slot (at most four images are open in a process)."""
        if self._open:
            self._open = False
            result = _lib.RavloClose(ctypes.byref(self._descriptor))
            self._memory = None
            if result < 0:
                raise Error(result, "%s: close" % self.name)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def __repr__(self):
        if not self._open:
            return "<ravlo32.Image %s closed>" % self.name
        return "<ravlo32.Image %s %s %d x %d %s depth %d>" % (
            self.name, self.module, self.width, self.height, self.image_class.name.lower(), self.bit_depth)


def open(subject, module=None, options=""):
    """Opens a path or an image's bytes for reading, through `module` or the one identification names
    (where it names none, the module the path's extension names)."""
    return Image(subject, module, options)


def oriented(pixels, orientation):
    """A read() array turned to display as its orientation (1 to 8, TIFF/Exif) says."""
    turns = {
        1: lambda a: a,
        2: lambda a: a[:, ::-1],
        3: lambda a: a[::-1, ::-1],
        4: lambda a: a[::-1],
        5: lambda a: a.swapaxes(0, 1),
        6: lambda a: a.swapaxes(0, 1)[:, ::-1],
        7: lambda a: a[::-1, ::-1].swapaxes(0, 1),
        8: lambda a: a.swapaxes(0, 1)[::-1],
    }
    if orientation not in turns:
        raise ValueError("orientation %r is not 1 to 8" % (orientation,))
    return numpy.ascontiguousarray(turns[orientation](numpy.asarray(pixels)))


# ---- writing --------------------------------------------------------------------


def _layout_of(pixels, palette):
    if pixels.ndim == 2:
        if pixels.dtype == numpy.bool_:
            return ImageClass.BILEVEL
        return ImageClass.PALETTE if palette is not None else ImageClass.GREY
    if pixels.ndim == 3 and pixels.shape[2] in (1, 3, 4):
        return {1: ImageClass.GREY, 3: ImageClass.RGB, 4: ImageClass.RGBA}[pixels.shape[2]]
    raise ValueError("an array of shape %s is no image: H x W, or H x W x 1, 3 or 4" % (pixels.shape,))


def _palette_depths(indices, entries):
    highest = max(int(indices.max()) if indices.size else 0, entries - 1)
    return [depth for depth in (8, 4, 1) if highest < (1 << depth)]


def _candidates(image_class, pixels, palette):
    """(class, depth, lines of one byte a pixel or channel, palette) to offer a writer, best first;
    every later one holds the same picture (nothing lost)."""
    def grey_ramp():
        return numpy.repeat(numpy.arange(256, dtype=numpy.uint8)[:, None], 3, axis=1)

    def rgb_of(image_class, pixels, palette):
        if image_class == ImageClass.BILEVEL:
            return numpy.repeat((pixels.astype(numpy.uint8) * 255)[..., None], 3, axis=2)
        if image_class == ImageClass.GREY:
            return numpy.repeat(pixels[..., None], 3, axis=2)
        if image_class == ImageClass.PALETTE:
            return palette[pixels]
        return pixels[..., :3]

    def layouts(image_class):
        # Lazily: a writer that takes the first never costs the later ones.
        given = image_class
        if image_class == ImageClass.BILEVEL:
            bits = pixels.astype(numpy.uint8)
            yield ImageClass.BILEVEL, 1, bits, None
            black_white = numpy.array([[0, 0, 0], [255, 255, 255]], numpy.uint8)
            for depth in (1, 4, 8):
                yield ImageClass.PALETTE, depth, bits, black_white
            yield ImageClass.GREY, 8, bits * numpy.uint8(255), None
        elif image_class == ImageClass.GREY:
            yield ImageClass.GREY, 8, pixels, None
            yield ImageClass.PALETTE, 8, pixels, grey_ramp()
        elif image_class == ImageClass.PALETTE:
            for depth in _palette_depths(pixels, len(palette)):
                yield ImageClass.PALETTE, depth, pixels, palette
        elif image_class == ImageClass.RGBA:
            yield ImageClass.RGBA, 32, pixels, None
            if bool((pixels[..., 3] == 255).all()):
                yield ImageClass.RGB, 24, numpy.ascontiguousarray(pixels[..., :3]), None
                image_class = ImageClass.RGB
        if given == ImageClass.RGB:
            yield ImageClass.RGB, 24, pixels, None
        rgb = rgb_of(image_class, pixels, palette)
        if image_class != ImageClass.RGB and image_class != ImageClass.RGBA:
            yield ImageClass.RGB, 24, rgb, None
        if image_class != ImageClass.RGBA:
            alpha = numpy.full(rgb.shape[:2] + (1,), 255, numpy.uint8)
            yield ImageClass.RGBA, 32, numpy.concatenate([rgb, alpha], axis=2), None
        if image_class == ImageClass.RGB:
            # A palette of the image's own colours, where there are at most 256.
            flat = rgb.reshape(-1, 3)
            keys = (flat[:, 0].astype(numpy.uint32) << 16) | (flat[:, 1].astype(numpy.uint32) << 8) | flat[:, 2]
            colours, indices = numpy.unique(keys, return_inverse=True)
            if len(colours) <= 256:
                own = numpy.stack([(colours >> 16) & 255, (colours >> 8) & 255, colours & 255], axis=1).astype(numpy.uint8)
                indices = indices.reshape(rgb.shape[:2]).astype(numpy.uint8)
                for depth in _palette_depths(indices, len(own)):
                    yield ImageClass.PALETTE, depth, indices, own

    seen = set()
    for layout in layouts(image_class):
        if layout[:2] not in seen:
            seen.add(layout[:2])
            yield layout


def write(path, pixels, module=None, palette=None, options=""):
    """Writes an image to a path, or answers its bytes when path is None.

    pixels: uint8 H x W (grey; palette indices when `palette`, an N x 3 array, is given),
    H x W x 3 (RGB) or H x W x 4 (RGBA); a bool H x W array is bilevel (True white).
    module: the writer ('ZORBMP32.DLL'); by default the one the path's extension names.
    A layout the writer lacks is written as one it has that holds the same picture
    (grey as a grey palette, opaque RGBA as RGB, ...); otherwise Error 36 is raised."""
    pixels = numpy.asarray(pixels)
    if pixels.dtype != numpy.uint8 and pixels.dtype != numpy.bool_:
        raise TypeError("pixels are uint8 (or bool for bilevel), not %s" % pixels.dtype)
    image_class = _layout_of(pixels, palette)
    if pixels.ndim == 3 and pixels.shape[2] == 1:
        pixels = pixels[..., 0]
    height, width = pixels.shape[:2]
    if not (0 < width <= _MAX_DIMENSION and 0 < height <= _MAX_DIMENSION):
        raise Error(15, "an image of %d x %d" % (width, height))
    if palette is not None:
        palette = numpy.asarray(palette, numpy.uint8).reshape(-1, 3)
        if not 0 < len(palette) <= 256:
            raise ValueError("a palette has 1 to 256 entries, not %d" % len(palette))
        if image_class == ImageClass.PALETTE and pixels.size and int(pixels.max()) >= len(palette):
            raise ValueError("index %d is past the palette's %d entries" % (int(pixels.max()), len(palette)))
    if module is None:
        if path is None:
            raise ValueError("writing to bytes needs a module, e.g. module='ZORBMP32.DLL'")
        extension = os.path.splitext(os.fspath(path))[1].lower()
        module = WRITERS.get(extension)
        if module is None:
            raise ValueError("no writer for the extension %r; written are %s" % (extension, " ".join(sorted(WRITERS))))
    for layout in _candidates(image_class, pixels, palette):
        written = _write_layout(path, module, width, height, layout, options)
        if written is not False:
            return written
    raise Error(_E_UNSUPPORTED, "%s writes no layout that holds this %s image" % (module, image_class.name.lower()))


def _write_layout(path, module, width, height, layout, options):
    """Writes one layout; False when the writer refuses that class and depth."""
    image_class, depth, values, palette = layout
    descriptor = _library.ImageDescriptor()
    name = module.encode("ascii")
    descriptor.moduleName = name
    descriptor.width, descriptor.height = width, height
    descriptor.imageClass, descriptor.bitDepth = int(image_class), depth
    block = record = None
    if path is None:
        block = _library.MemoryBlock(0, 0, 0, None)
        record = _library.IoProcs(None, None, None, None, None, ctypes.pointer(block))
        target, mode = ctypes.byref(record), _ACCESS_CREATE | _OPEN_WITH_PROCS
    else:
        target, mode = os.fsencode(path), _ACCESS_CREATE
    try:
        result = _open_with_string(descriptor, target, mode, options)
        if result == _E_UNSUPPORTED:
            return False
        if result != 0:
            raise Error(result, "%s: %s" % ("<bytes>" if path is None else os.fspath(path), module))
        where = "<bytes>" if path is None else os.fspath(path)
        try:
            if palette is not None:
                rgb = numpy.ascontiguousarray(palette, numpy.uint8)
                taken = _lib.RavloControl(ctypes.byref(descriptor), _CONTROL_SET_PALETTE, len(rgb), rgb.ctypes.data, None)
                if taken < 0:
                    raise Error(taken, "%s: the palette" % where)
            if image_class in (ImageClass.BILEVEL, ImageClass.PALETTE):
                lines = _pack(values, depth)
            else:
                lines = numpy.ascontiguousarray(values).reshape(height, -1)
            stride = lines.strides[0]
            base = lines.ctypes.data
            put = _lib.RavloWrite
            address = ctypes.addressof(descriptor)
            for row in range(height):
                result = put(address, base + row * stride, row)
                if result < 0:
                    raise Error(result, "%s: line %d" % (where, row))
        except BaseException:
            # An unfinished image: the module keeps nothing of it.
            _lib.RavloClose(ctypes.byref(descriptor))
            raise
        result = _lib.RavloClose(ctypes.byref(descriptor))
        if result < 0:
            raise Error(result, "%s: close" % where)
        if path is None:
            return ctypes.string_at(block.data, block.size) if block.size > 0 else b""
        return None
    finally:
        if block is not None and block.data:
            _library.free_block(block.data)
            block.data = None
