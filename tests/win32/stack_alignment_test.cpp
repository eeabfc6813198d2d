// stack_alignment_test.cpp -- every export of the 32-bit DLL, and the module calls behind them, called at each 4-byte stack alignment.
//
// The Win32 ABI promises a callee only a 4-byte aligned stack.  GCC for i686
// assumes 16 unless told otherwise, and a function that spills an SSE register
// with an aligned store then crashes when a program built by another compiler
// calls it.  This program is itself built by GCC, whose calls are 16-byte
// aligned, so each call here goes through a thunk that first moves the stack
// pointer to the alignment wanted.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "ravlo32.h"
#include "ravlo32_modules.h"

// ravloCallAt(function, arguments, count, offset): calls the stdcall
// function with `count` 32-bit arguments while the stack pointer at the call
// instruction is `offset` (0, 4, 8 or 12) above a multiple of 16, and returns
// what it returned in eax.  The frame pointer restores the stack afterwards.
extern "C" uint32_t ravloCallAt(const void *function, const uint32_t *arguments, uint32_t count, uint32_t offset);
asm(R"(
    .text
    .globl _ravloCallAt
_ravloCallAt:
    pushl %ebp
    movl %esp, %ebp
    pushl %esi
    pushl %edi
    pushl %ebx
    movl 8(%ebp), %eax
    movl 12(%ebp), %esi
    movl 16(%ebp), %ecx
    movl 20(%ebp), %edx
    leal (%edx,%ecx,4), %edi
    andl $15, %edi
    movl %esp, %ebx
    andl $-16, %ebx
    subl $64, %ebx
    addl %edi, %ebx
    movl %ebx, %esp
1:  testl %ecx, %ecx
    jz 2f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 1b
2:  call *%eax
    leal -12(%ebp), %esp
    popl %ebx
    popl %edi
    popl %esi
    popl %ebp
    ret
)");

namespace {

template <typename T> uint32_t word(T value) {
    if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
        return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(value));
    } else {
        return static_cast<uint32_t>(value);
    }
}

// Calls an export through the thunk at one alignment.
template <typename Result, typename... Parameters, typename... Arguments>
uint32_t callAt(uint32_t offset, Result(RAVLO_CALL *function)(Parameters...) noexcept, Arguments... arguments) {
    static_assert(sizeof...(Parameters) == sizeof...(Arguments));
    const uint32_t words[] = {word(arguments)..., 0};
    return ravloCallAt(reinterpret_cast<const void *>(function), words, sizeof...(Arguments), offset);
}

std::string modulePath(const char *file) { return std::string(RAVLO_MODULE_DIR) + "/" + file; }

// A 24-bit picture wide enough (40 pixels) for the BMP module's shuffled
// red-blue swap, which takes 16 pixels at a time.
constexpr int32_t WIDTH = 40, HEIGHT = 4;
std::vector<uint8_t> line(int32_t y) {
    std::vector<uint8_t> bytes(WIDTH * 3);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + y * 31);
    return bytes;
}

class StackAlignment : public testing::TestWithParam<uint32_t> {};

// The thunk itself: the stack pointer at the call is the one asked for.  The
// callee's frame lies below the return address (4 bytes) and the saved frame
// pointer (4 more).
uint32_t RAVLO_CALL stackPointerAtCall(uint32_t) noexcept {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_frame_address(0))) + 8;
}

TEST_P(StackAlignment, TheThunkCallsAtThatAlignment) {
    const uint32_t argument = 1;
    EXPECT_EQ(ravloCallAt(reinterpret_cast<const void *>(&stackPointerAtCall), &argument, 1, GetParam()) % 16,
              GetParam());
}

TEST_P(StackAlignment, EveryExportAndTheModuleCallsBehindThem) {
    const uint32_t at = GetParam();
    const std::string bmp = modulePath("ZORBMP32.DLL");
    const std::string path = "stack_alignment_" + std::to_string(at) + ".bmp";

    // Written through RavloOpen (create), RavloWrite and RavloClose.
    ImageDescriptor out = {bmp.c_str(), WIDTH, HEIGHT, ZOR_CLASS_RGB, 24, 0, 0, -1};
    ASSERT_EQ(callAt(at, RavloOpen, &out, path.c_str(), ZOR_ACCESS_CREATE), 0u);
    for (int32_t y = 0; y < HEIGHT; ++y) {
        std::vector<uint8_t> pixels = line(y);
        EXPECT_EQ(callAt(at, RavloWrite, &out, pixels.data(), y), static_cast<uint32_t>(WIDTH * 3)) << "line " << y;
    }
    ASSERT_EQ(callAt(at, RavloClose, &out), 0u);

    // Identified and read back by path: RavloIdentify, RavloOpen, RavloRead, RavloSeek, RavloControl.
    const char *named = reinterpret_cast<const char *>(callAt(at, RavloIdentify, path.c_str(), 1));
    ASSERT_NE(named, nullptr);
    EXPECT_STREQ(named, "ZORBMP32.DLL");
    ImageDescriptor in = {bmp.c_str(), 0, 0, 0, 0, 0, 0, -1};
    ASSERT_EQ(callAt(at, RavloOpen, &in, path.c_str(), ZOR_ACCESS_READ), 0u);
    EXPECT_EQ(in.width, WIDTH);
    EXPECT_EQ(in.height, HEIGHT);
    std::vector<uint8_t> got(WIDTH * 3);
    for (int32_t y = 0; y < HEIGHT; ++y) {
        EXPECT_EQ(callAt(at, RavloRead, &in, got.data(), y), static_cast<uint32_t>(WIDTH * 3)) << "line " << y;
        EXPECT_EQ(got, line(y)) << "line " << y;
    }
    const int32_t seek = RavloSeek(&in, 0);
    EXPECT_EQ(static_cast<int32_t>(callAt(at, RavloSeek, &in, 0)), seek);
    char text[MODULE_STRING_SIZE] = "";
    EXPECT_EQ(callAt(at, RavloControl, &in, CONTROL_SET_STRING, 0, 0, "aligned"), 0u);
    EXPECT_EQ(callAt(at, RavloControl, &in, CONTROL_GET_STRING, 0, 0, text), 0u);
    EXPECT_STREQ(text, "aligned");
    EXPECT_EQ(callAt(at, RavloControl, &in, CONTROL_SET_STRING, 0, 0, ""), 0u);
    const int32_t control = RavloControl(&in, 5, 0, 0, nullptr);
    EXPECT_EQ(static_cast<int32_t>(callAt(at, RavloControl, &in, 5, 0, 0, nullptr)), control);
    EXPECT_EQ(callAt(at, RavloClose, &in), 0u);

    // The same file in memory: dm_open, dm_write, dm_lseek, dm_read, dm_close,
    // then identified and read as a stream.
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    file.close();
    ASSERT_FALSE(bytes.empty());
    MemoryBlock block = {0, 0, 0, nullptr};
    IoProcs procs = {nullptr, nullptr, nullptr, nullptr, nullptr, &block};
    const int32_t stream = static_cast<int32_t>(callAt(at, dm_open, &procs, IO_RDWR | IO_CREAT, 0));
    ASSERT_GE(stream, 0);
    EXPECT_EQ(callAt(at, dm_write, stream, bytes.data(), static_cast<int32_t>(bytes.size())), bytes.size());
    EXPECT_EQ(callAt(at, dm_lseek, stream, 0, 0), 0u);
    std::vector<uint8_t> copy(bytes.size());
    EXPECT_EQ(callAt(at, dm_read, stream, copy.data(), static_cast<int32_t>(copy.size())), copy.size());
    EXPECT_EQ(copy, bytes);
    EXPECT_EQ(callAt(at, dm_close, stream), 0u);
    MemoryBlock memory = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
    IoProcs fromMemory = {nullptr, nullptr, nullptr, nullptr, nullptr, &memory};
    named = reinterpret_cast<const char *>(callAt(at, RavloIdentify, &fromMemory, 0));
    ASSERT_NE(named, nullptr);
    EXPECT_STREQ(named, "ZORBMP32.DLL");
    memory = {0, 0, static_cast<int32_t>(bytes.size()), bytes.data()};
    ImageDescriptor streamed = {bmp.c_str(), 0, 0, 0, 0, 0, 0, -1};
    ASSERT_EQ(callAt(at, RavloOpen, &streamed, &fromMemory, ZOR_ACCESS_READ | OPEN_WITH_PROCS), 0u);
    for (int32_t y = 0; y < HEIGHT; ++y) {
        EXPECT_EQ(callAt(at, RavloRead, &streamed, got.data(), y), static_cast<uint32_t>(WIDTH * 3)) << "line " << y;
        EXPECT_EQ(got, line(y)) << "line " << y;
    }
    EXPECT_EQ(callAt(at, RavloClose, &streamed), 0u);
    if (block.data != nullptr) HeapFree(GetProcessHeap(), 0, block.data);

    // RavloOpenFlatFile: the same pixels as raw lines through the flat-file module.
    const std::string flt = modulePath("ZORFLT32.DLL");
    const std::string raw = "stack_alignment_" + std::to_string(at) + ".raw";
    {
        std::ofstream rawFile(raw, std::ios::binary);
        for (int32_t y = 0; y < HEIGHT; ++y) {
            std::vector<uint8_t> pixels = line(y);
            rawFile.write(reinterpret_cast<const char *>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
        }
    }
    const std::string geometry = std::to_string(WIDTH) + " " + std::to_string(HEIGHT) + " 3 24";
    ImageDescriptor flat = {flt.c_str(), 0, 0, 0, 0, 0, 0, -1};
    ASSERT_EQ(callAt(at, RavloOpenFlatFile, &flat, raw.c_str(), ZOR_ACCESS_READ, geometry.c_str()), 0u);
    EXPECT_EQ(flat.width, WIDTH);
    EXPECT_EQ(callAt(at, RavloRead, &flat, got.data(), 1), static_cast<uint32_t>(WIDTH * 3));
    EXPECT_EQ(callAt(at, RavloClose, &flat), 0u);

    EXPECT_EQ(callAt(at, RavloInfo, 1, 2, 3, 4, 5), 0u);
    std::remove(path.c_str());
    std::remove(raw.c_str());
}

// Every module's reading, its outside library's decoder included (libjpeg-turbo's
// SIMD code, libtiff, giflib), at each alignment: the same lines as a call at 16.
// A family that identification never names (PNG) is read by its module's name.
std::vector<std::vector<uint8_t>> readAll(const char *sample, uint32_t at, bool thunk, const char *unnamed) {
    const std::string path = std::string(RAVLO_TEST_DATA_DIR) + "/" + sample;
    std::vector<std::vector<uint8_t>> lines;
    const char *named = unnamed != nullptr ? unnamed
                        : thunk ? reinterpret_cast<const char *>(callAt(at, RavloIdentify, path.c_str(), 1))
                                : RavloIdentify(path.c_str(), 1);
    EXPECT_NE(named, nullptr) << sample;
    if (named == nullptr) return lines;
    const std::string module = modulePath(named);
    ImageDescriptor image = {module.c_str(), 0, 0, 0, 0, 0, 0, -1};
    const uint32_t opened = thunk ? callAt(at, RavloOpen, &image, path.c_str(), ZOR_ACCESS_READ)
                                  : static_cast<uint32_t>(RavloOpen(&image, path.c_str(), ZOR_ACCESS_READ));
    EXPECT_EQ(opened, 0u) << sample;
    if (opened != 0) return lines;
    for (int32_t y = 0; y < image.height; ++y) {
        std::vector<uint8_t> line(65536 + static_cast<size_t>(image.width) * 8);
        const int32_t got = thunk ? static_cast<int32_t>(callAt(at, RavloRead, &image, line.data(), y))
                                  : RavloRead(&image, reinterpret_cast<intptr_t>(line.data()), y);
        line.resize(got > 0 ? static_cast<size_t>(got) : 0);
        lines.push_back(line);
    }
    EXPECT_EQ(thunk ? callAt(at, RavloClose, &image) : static_cast<uint32_t>(RavloClose(&image)), 0u);
    return lines;
}

TEST_P(StackAlignment, EveryModuleReadsAsAtSixteen) {
    const struct {
        const char *sample;
        const char *module; // null: the module identification names
    } samples[] = {{"jfif.jpg", nullptr}, {"formats/jpg/progressive.jpg", nullptr},
                   {"formats/jpg/arithmetic.jpg", nullptr}, {"tiff-little-endian.tif", nullptr},
                   {"formats/tif/rgb-jpeg-ycbcr.tif", nullptr}, {"formats/tif/rgb-deflate.tif", nullptr},
                   {"gif89a.gif", nullptr}, {"formats/gif/im-interlaced.gif", nullptr},
                   {"pcx-colourmapped.pcx", nullptr}, {"sun-colourmapped.ras", nullptr},
                   {"targa-truecolour.tga", nullptr}, {"formats/bmp/im-bmp3-24.bmp", nullptr},
                   {"cut-runs.cut", nullptr}, {"formats/png/im-rgba16.png", "ZORPNG32.DLL"},
                   {"formats/png/im-palette4-interlaced.png", "ZORPNG32.DLL"}};
    for (const auto &entry : samples) {
        SCOPED_TRACE(entry.sample);
        const std::vector<std::vector<uint8_t>> aligned = readAll(entry.sample, 0, false, entry.module);
        EXPECT_FALSE(aligned.empty());
        EXPECT_EQ(readAll(entry.sample, GetParam(), true, entry.module), aligned);
    }
}

INSTANTIATE_TEST_SUITE_P(Offsets, StackAlignment, testing::Values(0u, 4u, 8u, 12u),
                         [](const testing::TestParamInfo<uint32_t> &info) {
                             return "Mod16Is" + std::to_string(info.param);
                         });

} // namespace
