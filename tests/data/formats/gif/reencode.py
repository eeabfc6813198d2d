#!/usr/bin/python3
# reencode.py -- a GIF's first image coded again with its own LZW encoder: a minimum code size of choice, a table that fills without a clear code (GIF89a allows it), or no colour table at all.
#   reencode.py IN OUT [--code-size N] [--no-clear] [--no-table]
import sys
from PIL import Image


def lzw(indices, minimum, clear_when_full):
    clear, end = 1 << minimum, (1 << minimum) + 1
    out, accumulator, held = bytearray(), 0, 0
    width, next_code, table = minimum + 1, end + 1, {}

    def emit(code):
        nonlocal accumulator, held
        accumulator |= code << held
        held += width
        while held >= 8:
            out.append(accumulator & 255)
            accumulator >>= 8
            held -= 8

    emit(clear)
    prefix = indices[0]
    for value in indices[1:]:
        key = (prefix, value)
        if key in table:
            prefix = table[key]
            continue
        emit(prefix)
        # The decoder widens its codes one code later than the encoder adds.
        if next_code >= (1 << width) and width < 12:
            width += 1
        if next_code < 4096:
            table[key] = next_code
            next_code += 1
        elif clear_when_full:
            emit(clear)
            width, next_code, table = minimum + 1, end + 1, {}
        prefix = value
    emit(prefix)
    emit(end)
    if held > 0:
        out.append(accumulator & 255)
    return bytes(out)


def main():
    args = sys.argv[1:]
    source, target = args[0], args[1]
    size = int(args[args.index('--code-size') + 1]) if '--code-size' in args else 8
    image = Image.open(source)
    image = image if image.mode == 'P' else image.convert('P')
    width, height = image.size
    palette = (image.getpalette() or [])[:768]
    palette += [0] * (768 - len(palette))
    screen = bytearray(b'GIF89a') + width.to_bytes(2, 'little') + height.to_bytes(2, 'little')
    screen += bytes([0 if '--no-table' in args else 0xF7, 0, 0])
    if '--no-table' not in args:
        screen += bytes(palette)
    frame = bytearray(b',') + bytes(4) + width.to_bytes(2, 'little') + height.to_bytes(2, 'little') + b'\0'
    data = lzw(list(image.getdata()), size, '--no-clear' not in args)
    frame.append(size)
    for at in range(0, len(data), 255):
        piece = data[at:at + 255]
        frame += bytes([len(piece)]) + piece
    frame += b'\0'
    open(target, 'wb').write(bytes(screen + frame + b';'))


main()
