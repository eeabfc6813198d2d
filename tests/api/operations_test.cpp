// operations_test.cpp -- RavloClose, RavloRead, RavloWrite, RavloSeek and RavloControl through the shared library.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>

#include "api/recording_fixture.h"

namespace {

using ravlo::test::describedFor;
using ravlo::test::ModuleCall;
using ravlo::test::moduleIsMapped;
using ravlo::test::sameDescriptor;

// The value 5 lies outside the slot handles 0 to 3, so a call that passed on the slot index
// instead of the module's own handle would show up in the moduleHandle checks.
constexpr int32_t MODULE_HANDLE = 5; // what the recording module's open answers in these tests

// The inherited TearDown expects every slot to refuse a close, so a test that leaves an image open
// fails there even when its own checks pass.
class Operations : public ravlo::test::RecordingTest {
protected:
    // Opens an image of module whose moduleHandle is MODULE_HANDLE; forgets the open's calls.
    ImageDescriptor opened(const char *module = "ZORTST32.DLL") {
        // The answer has to be in place before RavloOpen, because the module's open is called
        // during it.
        recorder.answer(ZOR_OPEN, MODULE_HANDLE);
        ImageDescriptor descriptor = describedFor(module);
        // This is an EXPECT because gtest's ASSERT macros cannot be used in a function that
        // returns a value; after a failed open the test therefore carries on with the descriptor
        // it got.
        EXPECT_EQ(RavloOpen(&descriptor, "any", 4), RESULT_OK) << module;
        recorder.reset();
        return descriptor;
    }
};

enum class Operation { read, write, seek, control, close };

const char *nameOf(Operation operation) {
    switch (operation) {
    case Operation::read: return "RavloRead";
    case Operation::write: return "RavloWrite";
    case Operation::seek: return "RavloSeek";
    case Operation::control: return "RavloControl";
    case Operation::close: return "RavloClose";
    }
    return "?";
}

// The operation with fixed arguments (control: code 7).
int32_t run(Operation operation, ImageDescriptor *descriptor) {
    switch (operation) {
    case Operation::read: return RavloRead(descriptor, 1, 2);
    case Operation::write: return RavloWrite(descriptor, 1, 2);
    case Operation::seek: return RavloSeek(descriptor, 1);
    // Code 7 is neither 18 nor 19, the codes answered without a descriptor or a module, so this
    // call needs an open image like the other operations.
    case Operation::control: return RavloControl(descriptor, 7, 1, 2, nullptr);
    case Operation::close: return RavloClose(descriptor);
    }
    return -1;
}

// The refusal tests loop over this list, so a new enumerator is covered only once it is added here
// as well as to nameOf and run.
const Operation OPERATIONS[] = {Operation::read, Operation::write, Operation::seek, Operation::control,
                                Operation::close};

TEST_F(Operations, CallsReachTheModuleWithItsHandleAndTheirResultsComeBackUnchanged) {
    char buffer[16] = {};
    const intptr_t pointer = reinterpret_cast<intptr_t>(buffer);
    using Call = std::function<int32_t(ImageDescriptor *)>;
    const struct {
        const char *what;     // the call, for messages
        Call call;            // the call itself
        ZorEntryKind entry;   // the entry point it reaches
        int32_t answer;       // what the module returns
        // Arguments an entry point does not take are expected as 0, as in the seek row. For
        // control, 65536 + 5 leaves 5, 0x7FFF0000 leaves 0, and 0x18000 leaves 0x8000, which read
        // as a signed 16-bit number is -32768.
        intptr_t expected[4]; // the module's arguments after moduleHandle
    } cases[] = {
        // The line calls swap their two arguments and add 65535.
        {"RavloRead(7, 9)", [](ImageDescriptor *d) { return RavloRead(d, 7, 9); }, ZOR_GETLINE, -77, {9, 7, 65535, 0}},
        {"RavloRead(buffer, 3)", [&](ImageDescriptor *d) { return RavloRead(d, pointer, 3); }, ZOR_GETLINE,
         INT32_MIN, {3, pointer, 65535, 0}},
        {"RavloWrite(7, 9)", [](ImageDescriptor *d) { return RavloWrite(d, 7, 9); }, ZOR_PUTLINE, 123456,
         {9, 7, 65535, 0}},
        {"RavloWrite(-1, buffer)", [&](ImageDescriptor *d) { return RavloWrite(d, -1, pointer); }, ZOR_PUTLINE,
         INT32_MAX, {pointer, -1, 65535, 0}},
        {"RavloSeek(11)", [](ImageDescriptor *d) { return RavloSeek(d, 11); }, ZOR_SEEK, -1, {11, 0, 0, 0}},
        // The third argument reaches the module as its low 16 bits.
        {"RavloControl(7, 65536 + 5, 99, buffer)",
         [&](ImageDescriptor *d) { return RavloControl(d, 7, 65536 + 5, 99, buffer); }, ZOR_CONTROL, 42,
         {7, 5, 99, pointer}},
        {"RavloControl(20, 0x18000, -3, null)",
         [](ImageDescriptor *d) { return RavloControl(d, 20, 0x18000, -3, nullptr); }, ZOR_CONTROL, -6,
         {20, -32768, -3, 0}},
        {"RavloControl(17, -1, buffer, null)",
         [&](ImageDescriptor *d) { return RavloControl(d, 17, -1, pointer, nullptr); }, ZOR_CONTROL, 0,
         {17, -1, pointer, 0}},
        {"RavloControl(-18, 0x7FFF0000, 0, null)",
         [](ImageDescriptor *d) { return RavloControl(d, -18, 0x7FFF0000, 0, nullptr); }, ZOR_CONTROL, 3,
         {-18, 0, 0, 0}},
    };
    ImageDescriptor descriptor = opened();
    // Copied after the open, so the comparison at the end includes the handle that the open filled
    // in.
    const ImageDescriptor before = descriptor;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Forgetting the previous case's call is what lets each case demand exactly one call.
        recorder.reset();
        recorder.answer(c.entry, c.answer);
        EXPECT_EQ(c.call(&descriptor), c.answer);
        std::vector<ModuleCall> calls = recorder.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].entry, c.entry);
        EXPECT_EQ(calls[0].moduleHandle, MODULE_HANDLE);
        // The module's first argument is moduleHandle, so args[0] is reported as argument 2.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(calls[0].args[i], c.expected[i]) << "argument " << i + 2;
    }
    EXPECT_TRUE(sameDescriptor(descriptor, before)) << "the operations write nothing into the descriptor";
    recorder.reset();
    EXPECT_EQ(RavloClose(&descriptor), 0);
}

TEST_F(Operations, MissingEntryPointRefusesTheOperationWithoutCallingTheModule) {
    // A module without ZORSeek is not read from either; writing needs only ZORPutLine.
    const struct {
        const char *module;    // the module of the open image
        Operation operation;   // what is asked of it
        bool reaches;          // the module is called
    } cases[] = {
        {"ZORNSK32.DLL", Operation::read, false},   {"ZORNSK32.DLL", Operation::seek, false},
        {"ZORNSK32.DLL", Operation::write, true},   {"ZORNSK32.DLL", Operation::control, true},
        {"ZORNCT32.DLL", Operation::control, false}, {"ZORNCT32.DLL", Operation::read, true},
        {"ZORNCT32.DLL", Operation::seek, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.module) + " " + nameOf(c.operation));
        ImageDescriptor descriptor = opened(c.module);
        // The answers are set after opened(), which resets the recorder. All four are 31, so one
        // expected value serves whichever entry point the operation reaches.
        recorder.answer(ZOR_GETLINE, 31);
        recorder.answer(ZOR_PUTLINE, 31);
        recorder.answer(ZOR_SEEK, 31);
        recorder.answer(ZOR_CONTROL, 31);
        EXPECT_EQ(run(c.operation, &descriptor), c.reaches ? 31 : RESULT_INVALID);
        // A count of one also shows that a read which goes through makes no separate ZORSeek call,
        // although it is refused when that entry point is missing.
        EXPECT_EQ(recorder.calls().size(), c.reaches ? 1u : 0u);
        EXPECT_TRUE(moduleIsMapped(c.module)) << "a refused operation changes nothing";
        // The close succeeding shows that the refusal left the image open and its slot in use.
        EXPECT_EQ(RavloClose(&descriptor), 0);
    }
}

TEST_F(Operations, DescriptorThatNamesNoOpenImageIsRefused) {
    ImageDescriptor open = opened(); // slot 0 holds an image; slot 2 is free
    // -1 and 4 lie just outside the slots 0 to 3, 2 is in range but free, and the two extremes
    // would expose a range check that overflows or tests one side only.
    const int32_t handles[] = {-1, 4, 2, INT32_MIN, INT32_MAX};
    for (Operation operation : OPERATIONS) {
        SCOPED_TRACE(nameOf(operation));
        EXPECT_EQ(run(operation, nullptr), RESULT_INVALID);
        for (int32_t handle : handles) {
            // It names the same module as the image open in slot 0, so a lookup by name instead of
            // by handle would wrongly succeed.
            ImageDescriptor descriptor = describedFor("ZORTST32.DLL");
            descriptor.handle = handle;
            EXPECT_EQ(run(operation, &descriptor), RESULT_INVALID) << handle;
        }
    }
    EXPECT_TRUE(recorder.calls().empty());
    EXPECT_EQ(RavloClose(&open), 0);
}

TEST_F(Operations, CloseEndsTheImageWhateverTheModuleAnswers) {
    for (int32_t answer : {0, -9, 12345, INT32_MIN}) {
        SCOPED_TRACE(answer);
        ImageDescriptor descriptor = opened();
        const ImageDescriptor before = descriptor;
        recorder.answer(ZOR_CLOSE, answer);
        EXPECT_EQ(RavloClose(&descriptor), answer);
        std::vector<ModuleCall> closes = recorder.calls(ZOR_CLOSE);
        // Stops the test before closes[0] is read from an empty list.
        ASSERT_EQ(closes.size(), 1u);
        EXPECT_EQ(closes[0].moduleHandle, MODULE_HANDLE);
        EXPECT_TRUE(sameDescriptor(descriptor, before)) << "the close writes nothing into the descriptor";
        // Checked before allSlotsFree, which loads and unloads this same module itself and would
        // blur what this close did.
        EXPECT_FALSE(moduleIsMapped("ZORTST32.DLL"));
        EXPECT_TRUE(allSlotsFree());
    }
}

TEST_F(Operations, ClosedDescriptorIsStaleUntilItsSlotIsTakenAgain) {
    ImageDescriptor closed = opened();
    ASSERT_EQ(RavloClose(&closed), 0);
    // Drops the close just recorded, so that the empty list below speaks only for the refused
    // operations.
    recorder.reset();
    // The list includes the close, so closing the same descriptor twice is covered too.
    for (Operation operation : OPERATIONS) EXPECT_EQ(run(operation, &closed), RESULT_INVALID) << nameOf(operation);
    EXPECT_TRUE(recorder.calls().empty());

    // The handle is a bare slot index: once another open takes the slot, the
    // stale descriptor names that image.
    recorder.answer(ZOR_OPEN, 8);
    ImageDescriptor next = describedFor("ZORNSK32.DLL");
    ASSERT_EQ(RavloOpen(&next, "any", 4), RESULT_OK);
    // The rest of the test relies on the new image landing in the slot just freed; the closed
    // descriptor still holds that index because the close does not write to it.
    ASSERT_EQ(next.handle, closed.handle);
    recorder.reset();
    recorder.answer(ZOR_PUTLINE, 4);
    // A write is used because this module has no ZORSeek, so a read or a seek would be refused.
    EXPECT_EQ(RavloWrite(&closed, 1, 2), 4);
    std::vector<ModuleCall> calls = recorder.calls();
    ASSERT_EQ(calls.size(), 1u);
    // The stale descriptor still names ZORTST32.DLL, yet the call goes to the module in the slot,
    // with handle 8 rather than 5.
    EXPECT_EQ(calls[0].module, "ZORNSK32.DLL");
    EXPECT_EQ(calls[0].moduleHandle, 8);
    EXPECT_EQ(RavloClose(&next), 0);
}

// ---- moduleString: control codes 18 and 19 --------------------------------

// Reads moduleString into a buffer of 300 'x' bytes; returns the buffer.
std::string readModuleString(ImageDescriptor *descriptor = nullptr) {
    char buffer[300];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(RavloControl(descriptor, CONTROL_GET_STRING, 0, 0, buffer), RESULT_OK);
    // The explicit length keeps all 300 bytes; built from the pointer alone, the string would end
    // at the first terminator and hide what follows it.
    return std::string(buffer, sizeof buffer);
}

// What a get must leave in the 300-byte buffer for moduleString text: the
// text, its terminator, and the rest untouched.
std::string expectedBuffer(const std::string &text) {
    // For "abc" this is 3 characters, the terminator and 296 'x' bytes. The text must be at most
    // 299 characters, or the unsigned subtraction wraps round.
    return text + '\0' + std::string(300 - text.size() - 1, 'x');
}

TEST_F(Operations, ModuleStringKeepsAtMost259Characters) {
    const std::string long300(300, 'a');
    std::string s259;
    // The changing letters make a shifted or wrongly cut copy visible. The last one, at i = 258,
    // is 'Y', so the 'Z' added to s260 is exactly the character that must be dropped.
    for (int i = 0; i < 259; ++i) s259 += static_cast<char>('A' + i % 26);
    const std::string s260 = s259 + 'Z';
    const struct {
        const char *what;     // the text, for messages
        const char *text;     // what code 18 is given
        std::string kept;     // what code 19 then copies out
    } cases[] = {
        {"abc", "abc", "abc"},
        {"259 characters", s259.c_str(), s259},
        {"260 characters", s260.c_str(), s259},
        {"300 characters", long300.c_str(), long300.substr(0, 259)},
        {"empty", "", ""},
        {"after a long one, short", "x", "x"},
        {"null", nullptr, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Gives every case the same non-empty string to replace, so the empty and null cases prove
        // that the old text is cleared and not merely absent.
        RavloControl(nullptr, CONTROL_SET_STRING, 0, 0, const_cast<char *>("previous"));
        EXPECT_EQ(RavloControl(nullptr, CONTROL_SET_STRING, 0, 0, const_cast<char *>(c.text)), RESULT_OK);
        EXPECT_EQ(readModuleString(), expectedBuffer(c.kept));
    }
}

TEST_F(Operations, ModuleStringCodesLookAtNoDescriptorAndReachNoModule) {
    ImageDescriptor open = opened();
    ImageDescriptor stale = describedFor("ZORTST32.DLL");
    // Slot 3 is in range but free, since the one open image sits in slot 0.
    stale.handle = 3;
    // The cast gives all three elements the same type, without which the braced list has no
    // deducible element type.
    for (ImageDescriptor *descriptor : {static_cast<ImageDescriptor *>(nullptr), &open, &stale}) {
        EXPECT_EQ(RavloControl(descriptor, CONTROL_SET_STRING, 7, 8, const_cast<char *>("dpi=300")), RESULT_OK);
        EXPECT_EQ(readModuleString(descriptor), expectedBuffer("dpi=300"));
        // A null buffer is refused by the get, whereas the set accepts null and empties the
        // string.
        EXPECT_EQ(RavloControl(descriptor, CONTROL_GET_STRING, 0, 0, nullptr), RESULT_INVALID);
    }
    // Checked before the close, which would itself be recorded as a call.
    EXPECT_TRUE(recorder.calls().empty()) << "the open image's module learns nothing";
    EXPECT_EQ(readModuleString(), expectedBuffer("dpi=300")) << "a refused get leaves the string";
    EXPECT_EQ(RavloClose(&open), 0);

    // The next open hands the module the string as it now is, longest included.
    const std::string longest(259, 'q');
    RavloControl(nullptr, CONTROL_SET_STRING, 0, 0, const_cast<char *>(longest.c_str()));
    ImageDescriptor next = describedFor("ZORTST32.DLL");
    ASSERT_EQ(RavloOpen(&next, "any", 4), RESULT_OK);
    // Only control calls are picked out, and setting the string reaches no module, so the single
    // one found was made by the open.
    std::vector<ModuleCall> controls = recorder.calls(ZOR_CONTROL);
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].text, longest);
    EXPECT_EQ(RavloClose(&next), 0);
}

} // namespace
