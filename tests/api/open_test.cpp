// open_test.cpp -- RavloOpen and RavloOpenFlatFile through the shared library, with recording modules loaded from disk.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "api/recording_fixture.h"

namespace {

using ravlo::test::describedFor;
using ravlo::test::executableFolder;
using ravlo::test::ModuleCall;
using ravlo::test::moduleIsMapped;
using ravlo::test::RECORDING_MODULES;
using ravlo::test::sameDescriptor;

// The flat-file open with a parameter of its own, or RavloOpen.
enum class Opener { plain, flatFile };
// Most tests here loop over both opens and share one set of expectations; where the two differ, as
// in the extra ZORControl call, the test branches on the opener.
const Opener OPENERS[] = {Opener::plain, Opener::flatFile};
const char *nameOf(Opener opener) { return opener == Opener::plain ? "RavloOpen" : "RavloOpenFlatFile"; }

// FlatFileModuleSeesItsParameterOnlyDuringItsOpen compares the address of this array, not its
// text, so a second literal with the same words would not do in its place.
const char FLAT_PARAMETER[] = "flat-file parameter";

// Gives both opens the same signature so that a loop can swap them. RavloOpen takes no parameter,
// so FLAT_PARAMETER goes to the flat-file open alone.
int32_t openBy(Opener opener, ImageDescriptor *descriptor, const void *subject, uint32_t mode) {
    if (opener == Opener::plain) return RavloOpen(descriptor, subject, mode);
    return RavloOpenFlatFile(descriptor, subject, mode, FLAT_PARAMETER);
}

// Looks at every name in RECORDING_MODULES rather than just the one a case asked for, so a failed
// open that left some other recording module mapped is noticed too.
bool noModuleLoaded() {
    for (const char *module : RECORDING_MODULES) {
        if (moduleIsMapped(module)) return false;
    }
    return true;
}

// googletest builds a fresh fixture for each TEST_F, but the rounds of a loop inside one test
// share it. That is why the loops call recorder.reset() before the open they examine.
class Open : public ravlo::test::RecordingTest {};

// none is a null pointer; existing, missing and folder are path texts; record is the address of an
// IoProcs. Each record case in the table also sets OPEN_WITH_PROCS in its mode.
enum class Subject { none, existing, missing, folder, record };

// One row of the table. reachesModule is true in just the rows that expect RESULT_OK, so every
// failure listed is one the open finds by itself; refusals by the module are left to
// RefusedModuleOpenComesBackNegatedAndLeavesOnlyTheHandle.
struct OpenCase {
    const char *what;     // the case, for messages
    // The test still builds a descriptor from the row, but the open gets a null pointer in its
    // place.
    bool nullDescriptor;  // pass no descriptor at all
    // Null and empty differ: with an existing file in mode 0, a null name expects RESULT_INVALID
    // and "" expects RESULT_NO_MODULE.
    const char *module;   // the descriptor's moduleName
    Subject subject;      // what the subject argument is
    // Upper bits must not disturb the access mode: 0x12340004 acts like 4 and skips the size and
    // existence tests, while 0x100 acts like 0 and so gives RESULT_NO_FILE for a missing file. The
    // module still receives the word unmasked.
    uint32_t mode;        // the whole mode word
    // Signed on purpose. In modes 1 to 3 the rows have 65535 pass and 0 and 65536 fail, yet -1
    // passes; in mode 4 even 70000 passes, as no size test is made.
    int32_t width;        // descriptor width
    int32_t height;       // descriptor height
    int32_t expected;     // the open's result
    bool reachesModule;   // ZOROpen is called
};

// In the order of the open's tests; each case fails (or passes) one test while
// a later one would decide otherwise, so the first failing test must decide.
const OpenCase OPEN_CASES[] = {
    {"descriptor before subject", true, "ZORTST32.DLL", Subject::none, 0, 640, 480, RESULT_INVALID, false},
    {"null subject with a path mode", false, "ZORTST32.DLL", Subject::none, 0, 640, 480, RESULT_NO_FILE, false},
    {"null subject before the size test", false, "ZORTST32.DLL", Subject::none, OPEN_WITH_PROCS | 1, 0, 0,
     RESULT_NO_FILE, false},
    {"size before existence", false, "ZORTST32.DLL", Subject::missing, 2, 0, 480, RESULT_BAD_SIZE, false},
    {"width above 65535", false, "ZORTST32.DLL", Subject::existing, 1, 65536, 480, RESULT_BAD_SIZE, false},
    {"height 0", false, "ZORTST32.DLL", Subject::existing, 3, 640, 0, RESULT_BAD_SIZE, false},
    {"height above 65535", false, "ZORTST32.DLL", Subject::existing, 2, 640, 65536, RESULT_BAD_SIZE, false},
    {"sizes at their limits", false, "ZORTST32.DLL", Subject::existing, 2, 65535, 1, RESULT_OK, true},
    {"negative sizes pass; mode 1 needs no file", false, "ZORTST32.DLL", Subject::missing, 1, -1, -5, RESULT_OK,
     true},
    {"mode 0 tests no size", false, "ZORTST32.DLL", Subject::existing, 0, 0, 0, RESULT_OK, true},
    {"mode 4 tests neither", false, "ZORTST32.DLL", Subject::missing, 4, 70000, 70000, RESULT_OK, true},
    {"mode 127 tests neither", false, "ZORTST32.DLL", Subject::missing, 127, 0, 0, RESULT_OK, true},
    {"upper bits are no access mode (4)", false, "ZORTST32.DLL", Subject::missing, 0x12340004u, 0, 0, RESULT_OK,
     true},
    {"upper bits are no access mode (0)", false, "ZORTST32.DLL", Subject::missing, 0x100, 0, 0, RESULT_NO_FILE,
     false},
    {"mode 0 on a missing file", false, "ZORTST32.DLL", Subject::missing, 0, 640, 480, RESULT_NO_FILE, false},
    {"mode 2 on a missing file", false, "ZORTST32.DLL", Subject::missing, 2, 640, 480, RESULT_NO_FILE, false},
    {"mode 3 on a missing file", false, "ZORTST32.DLL", Subject::missing, 3, 640, 480, RESULT_NO_FILE, false},
    {"a folder is no file", false, "ZORTST32.DLL", Subject::folder, 0, 640, 480, RESULT_NO_FILE, false},
    {"a record makes no existence test", false, "ZORTST32.DLL", Subject::record, OPEN_WITH_PROCS, 0, 0, RESULT_OK,
     true},
    {"a record is size-tested too", false, "ZORTST32.DLL", Subject::record, OPEN_WITH_PROCS | 1, 0, 480,
     RESULT_BAD_SIZE, false},
    {"a record in mode 2", false, "ZORTST32.DLL", Subject::record, OPEN_WITH_PROCS | 2, 640, 480, RESULT_OK, true},
    {"no module name: size first", false, nullptr, Subject::existing, 2, 0, 480, RESULT_BAD_SIZE, false},
    {"no module name: file first", false, nullptr, Subject::missing, 0, 640, 480, RESULT_NO_FILE, false},
    {"no module name", false, nullptr, Subject::existing, 0, 640, 480, RESULT_INVALID, false},
    {"no such module", false, "ZORNONE32.DLL", Subject::existing, 0, 640, 480, RESULT_NO_MODULE, false},
    {"empty module name", false, "", Subject::existing, 0, 640, 480, RESULT_NO_MODULE, false},
    {"text named like a module", false, "ZORGBG32.DLL", Subject::existing, 0, 640, 480, RESULT_NO_MODULE, false},
    {"empty file named like a module", false, "ZORNUL32.DLL", Subject::existing, 0, 640, 480, RESULT_NO_MODULE,
     false},
    {"folder named like a module", false, "ZORDIR32.DLL", Subject::existing, 0, 640, 480, RESULT_NO_MODULE, false},
    {"module without ZOROpen", false, "ZORNOP32.DLL", Subject::existing, 0, 640, 480, RESULT_INVALID, false},
    {"module without ZOROpen, record", false, "ZORNOP32.DLL", Subject::record, OPEN_WITH_PROCS, 640, 480,
     RESULT_INVALID, false},
};

// Runs each row through both opens with a new descriptor, record and block. A success is closed at
// once; a failure must leave the descriptor, the record, the slots and the loaded modules as they
// were before the call.
TEST_F(Open, FirstFailingTestDecidesAndAFailureLeavesNothingBehind) {
    // These strings must outlive the loop: subject points into them, and the pointer recorded by
    // the module is compared with it afterwards.
    const std::string existing = existingPath(), missing = missingPath(), folder = executableFolder();
    for (const OpenCase &c : OPEN_CASES) {
        for (Opener opener : OPENERS) {
            SCOPED_TRACE(std::string(nameOf(opener)) + ": " + c.what);
            // Without this the calls of earlier rounds would still be counted in opens.size()
            // below.
            recorder.reset();
            MemoryBlock block{};
            IoProcs record{};
            // openProc stays null here, which asks the open to fill in the memory-stream
            // procedures. The check after a failure relies on that null to show that the record
            // was not written too early.
            record.memoryBlock = &block;
            const void *subject = nullptr;
            // Subject::none leaves the null pointer set above.
            switch (c.subject) {
            case Subject::none: break;
            case Subject::existing: subject = existing.c_str(); break;
            case Subject::missing: subject = missing.c_str(); break;
            case Subject::folder: subject = folder.c_str(); break;
            case Subject::record: subject = &record; break;
            }
            ImageDescriptor descriptor = describedFor(c.module, c.width, c.height);
            // Taken before the call because even handle must be unchanged when the open fails
            // ahead of the module's ZOROpen.
            const ImageDescriptor before = descriptor;

            const int32_t result = openBy(opener, c.nullDescriptor ? nullptr : &descriptor, subject, c.mode);
            EXPECT_EQ(result, c.expected);
            std::vector<ModuleCall> opens = recorder.calls(ZOR_OPEN);
            // An ASSERT because opens[0] is read next; a wrong count ends the whole test, not just
            // this round.
            ASSERT_EQ(opens.size(), c.reachesModule ? 1u : 0u);
            if (c.reachesModule) {
                EXPECT_EQ(opens[0].mode(), c.mode) << "the module receives the whole mode word";
                EXPECT_EQ(opens[0].subject(), subject);
            }
            if (result == RESULT_OK) {
                // Needed for the rounds that follow: a failing case expects no module mapped and
                // every slot free, which an image left open would spoil.
                EXPECT_EQ(RavloClose(&descriptor), 0);
                continue;
            }
            EXPECT_TRUE(sameDescriptor(descriptor, before)) << "handle " << descriptor.handle;
            EXPECT_EQ(record.openProc, nullptr) << "the record is written only once the module is there";
            EXPECT_TRUE(noModuleLoaded());
            EXPECT_TRUE(allSlotsFree());
        }
    }
}

// Four open images take all the slots. With a free slot the three names would give RESULT_INVALID,
// RESULT_NO_MODULE and RESULT_INVALID, as OPEN_CASES shows for the same file and mode, so
// RESULT_NO_SLOT proves that the slot is looked for first.
TEST_F(Open, NoFreeSlotDecidesBeforeTheModuleName) {
    ImageDescriptor open[4];
    for (ImageDescriptor &image : open) {
        image = describedFor("ZORTST32.DLL");
        // Mode 4 makes neither the size nor the existence test, so "any" need not name a file.
        ASSERT_EQ(RavloOpen(&image, "any", 4), RESULT_OK);
    }
    const char *const modules[] = {nullptr, "ZORNONE32.DLL", "ZORNOP32.DLL"};
    for (const char *module : modules) {
        for (Opener opener : OPENERS) {
            ImageDescriptor descriptor = describedFor(module);
            const ImageDescriptor before = descriptor;
            EXPECT_EQ(openBy(opener, &descriptor, existingPath().c_str(), 0), RESULT_NO_SLOT) << nameOf(opener);
            EXPECT_TRUE(sameDescriptor(descriptor, before));
        }
    }
    // Of the three names only this one belongs to a module that can be loaded, so it is the only
    // one that could have been left mapped.
    EXPECT_FALSE(moduleIsMapped("ZORNOP32.DLL"));
    // Gives the slots back; other tests here expect their first open to receive handle 0.
    for (ImageDescriptor &image : open) EXPECT_EQ(RavloClose(&image), 0);
}

// Every test of the open itself passes here, so the module's negative answer alone decides. A
// module result of -4 comes back as 4, and INT32_MIN + 1 as INT32_MAX.
TEST_F(Open, RefusedModuleOpenComesBackNegatedAndLeavesOnlyTheHandle) {
    // -2 comes back as RESULT_INVALID and -17 as RESULT_NO_MODULE: the ranges
    // are shared.  INT32_MIN has no negation and comes back as itself.
    const struct {
        int32_t moduleResult; // what ZOROpen returns
        int32_t expected;     // what the open returns
    } refusals[] = {{-1, 1},   {-2, RESULT_INVALID}, {-4, 4}, {-13, 13}, {-17, RESULT_NO_MODULE}, {-65536, 65536},
                    {INT32_MIN + 1, INT32_MAX}, {INT32_MIN, INT32_MIN}};
    // Set once for all rounds. RavloOpen hands the string to the module through ZORControl and the
    // flat-file open does not, hence two recorded calls against one.
    RavloControl(nullptr, CONTROL_SET_STRING, 0, 0, const_cast<char *>("abc"));
    for (const auto &refusal : refusals) {
        for (Opener opener : OPENERS) {
            SCOPED_TRACE(std::string(nameOf(opener)) + " " + std::to_string(refusal.moduleResult));
            recorder.reset();
            recorder.answer(ZOR_OPEN, refusal.moduleResult);
            // The position starts at 3 rather than 0 so that the check below can tell an untouched
            // block from one that was rewound while the record was filled.
            MemoryBlock block{3, 0, 10, nullptr};
            IoProcs record{};
            record.memoryBlock = &block;
            ImageDescriptor descriptor = describedFor("ZORTST32.DLL");
            // Kept to compare the pointer itself afterwards, because RavloOpenFlatFile puts its
            // parameter in this field while the module's open runs.
            const char *const name = descriptor.moduleName;

            EXPECT_EQ(openBy(opener, &descriptor, &record, OPEN_WITH_PROCS), refusal.expected);

            // Without an entry, calls() returns the calls of all entries in the order they came,
            // so the string is shown to arrive before ZOROpen.
            std::vector<ModuleCall> calls = recorder.calls();
            ASSERT_EQ(calls.size(), opener == Opener::plain ? 2u : 1u);
            if (opener == Opener::plain) {
                EXPECT_EQ(calls[0].entry, ZOR_CONTROL);
                EXPECT_EQ(calls[0].code(), CONTROL_SET_STRING);
            }
            EXPECT_EQ(calls.back().entry, ZOR_OPEN);
            // The open has unloaded the module itself, and no RavloClose follows a refusal.
            EXPECT_FALSE(moduleIsMapped("ZORTST32.DLL"));
            // Only handle changed: it names the slot that was taken and freed again.
            ImageDescriptor expected = describedFor("ZORTST32.DLL");
            // No other image is open, so the slot taken was the first one, 0.
            expected.handle = 0;
            EXPECT_TRUE(sameDescriptor(descriptor, expected));
            EXPECT_EQ(descriptor.moduleName, name);
            // Unlike a failure before the module is loaded, which leaves openProc null, a refusal
            // by ZOROpen comes after the record was filled, and the filling is not undone.
            EXPECT_EQ(record.openProc, &dm_open) << "the record keeps the memory-stream procedures";
            EXPECT_EQ(record.memoryBlock, &block);
            EXPECT_EQ(block.position, 3);
            EXPECT_TRUE(allSlotsFree());
        }
    }
}

// Two handles are in play: the descriptor holds the slot number, and the module's own result is
// passed to its later calls. If ZOROpen returns 7, descriptor.handle is 0 while ZORSeek and
// ZORClose receive 7.
TEST_F(Open, ModuleOpenResultOfZeroOrMoreBecomesTheModuleHandle) {
    // 0 and INT32_MAX are the ends of the accepted range; 0 is a valid module handle, not a
    // failure.
    const int32_t results[] = {0, 1, 7, INT32_MAX};
    for (int32_t moduleResult : results) {
        for (Opener opener : OPENERS) {
            SCOPED_TRACE(std::string(nameOf(opener)) + " " + std::to_string(moduleResult));
            recorder.reset();
            recorder.answer(ZOR_OPEN, moduleResult);
            ImageDescriptor descriptor = describedFor("ZORTST32.DLL");
            ASSERT_EQ(openBy(opener, &descriptor, existingPath().c_str(), 0), RESULT_OK);
            EXPECT_EQ(descriptor.handle, 0);
            EXPECT_TRUE(moduleIsMapped("ZORTST32.DLL"));
            // A call between open and close, to show which handle the module is given while the
            // image is in use.
            EXPECT_EQ(RavloSeek(&descriptor, 3), 0);
            EXPECT_EQ(RavloClose(&descriptor), 0);
            // Read after the close: the recorder still holds the calls once the module has been
            // unloaded.
            std::vector<ModuleCall> seeks = recorder.calls(ZOR_SEEK), closes = recorder.calls(ZOR_CLOSE);
            ASSERT_EQ(seeks.size(), 1u);
            ASSERT_EQ(closes.size(), 1u);
            EXPECT_EQ(seeks[0].moduleHandle, moduleResult);
            EXPECT_EQ(closes[0].moduleHandle, moduleResult);
        }
    }
}

TEST_F(Open, ModuleFindsItsSlotAndModuleStringBeforeItsOpen) {
    RavloControl(nullptr, CONTROL_SET_STRING, 0, 0, const_cast<char *>("scanner settings"));
    for (Opener opener : OPENERS) {
        SCOPED_TRACE(nameOf(opener));
        // first occupies slot 0, so second must get slot 1. A handle of 1 seen by the module
        // cannot be mistaken for a field that is merely zero.
        ImageDescriptor first = describedFor("ZORTST32.DLL"), second = describedFor("ZORTST32.DLL");
        ASSERT_EQ(RavloOpen(&first, "any", 4), RESULT_OK);
        // Drops the calls made by the open of first, so that calls() below holds those of second
        // alone.
        recorder.reset();
        ASSERT_EQ(openBy(opener, &second, existingPath().c_str(), 0), RESULT_OK);

        std::vector<ModuleCall> calls = recorder.calls();
        ASSERT_EQ(calls.size(), opener == Opener::plain ? 2u : 1u);
        if (opener == Opener::plain) {
            // ZORControl(0, 18, 0, 0, moduleString), before the open.
            const ModuleCall &control = calls[0];
            EXPECT_EQ(control.entry, ZOR_CONTROL);
            // ZOROpen has not run yet for this image, so there is no module handle to pass.
            EXPECT_EQ(control.moduleHandle, 0);
            EXPECT_EQ(control.code(), CONTROL_SET_STRING);
            EXPECT_EQ(control.value16(), 0);
            EXPECT_EQ(control.value(), 0);
            EXPECT_EQ(control.text, "scanner settings");
        }
        const ModuleCall &open = calls.back();
        EXPECT_EQ(open.entry, ZOR_OPEN);
        EXPECT_EQ(open.descriptor.handle, 1) << "the handle is written before the module's open";
        // The module gets the address of the caller's own descriptor, not of a copy;
        // open.descriptor above is its content as recorded during the call.
        EXPECT_EQ(open.descriptorArgument(), &second);
        EXPECT_EQ(open.text, existingPath());
        EXPECT_EQ(RavloClose(&second), 0);
        EXPECT_EQ(RavloClose(&first), 0);
    }
}

// During ZOROpen the descriptor's moduleName holds the parameter; after it, the caller's pointer
// is back, whether the module accepted or refused. For the case with -9 the module sees
// FLAT_PARAMETER, the open returns 9 and moduleName equals name again.
TEST_F(Open, FlatFileModuleSeesItsParameterOnlyDuringItsOpen) {
    const struct {
        int32_t moduleResult; // what ZOROpen returns
        // A null parameter is passed on as null; the module does not find its own name there
        // instead.
        const void *parameter; // moduleParameter
    } cases[] = {{0, FLAT_PARAMETER}, {-9, FLAT_PARAMETER}, {5, nullptr}, {-1, nullptr}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.moduleResult);
        recorder.reset();
        recorder.answer(ZOR_OPEN, c.moduleResult);
        ImageDescriptor descriptor = describedFor("ZORTST32.DLL");
        const char *const name = descriptor.moduleName;
        const int32_t result = RavloOpenFlatFile(&descriptor, existingPath().c_str(), 0, c.parameter);
        EXPECT_EQ(result, c.moduleResult >= 0 ? RESULT_OK : -c.moduleResult);
        std::vector<ModuleCall> calls = recorder.calls();
        ASSERT_EQ(calls.size(), 1u) << "no moduleString for the flat-file module";
        EXPECT_EQ(calls[0].entry, ZOR_OPEN);
        // Compared as addresses, since the parameter is an untyped pointer and need not be text.
        EXPECT_EQ(static_cast<const void *>(calls[0].descriptor.moduleName), c.parameter);
        EXPECT_EQ(descriptor.moduleName, name) << "the module name is put back";
        if (result == RESULT_OK) {
            EXPECT_EQ(RavloClose(&descriptor), 0);
        }
        // Holds for both outcomes: after a success RavloClose unloads the module, after a refusal
        // the open has already done so.
        EXPECT_FALSE(moduleIsMapped("ZORTST32.DLL"));
    }
}

// A missing ZORControl does not make a module unusable, whereas a missing ZOROpen gives
// RESULT_INVALID in OPEN_CASES. RavloOpen skips the module string here, so both opens leave the
// same single call.
TEST_F(Open, ModuleWithoutZORControlOpensWithBothOpens) {
    for (Opener opener : OPENERS) {
        recorder.reset();
        ImageDescriptor descriptor = describedFor("ZORNCT32.DLL");
        ASSERT_EQ(openBy(opener, &descriptor, existingPath().c_str(), 0), RESULT_OK) << nameOf(opener);
        std::vector<ModuleCall> calls = recorder.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].entry, ZOR_OPEN);
        EXPECT_EQ(calls[0].module, "ZORNCT32.DLL");
        EXPECT_EQ(RavloClose(&descriptor), 0);
    }
}

// Stream procedures of a caller's own, which the open must pass on untouched.
int32_t RAVLO_CALL ownOpen(void *, int32_t, int32_t) { return 5; }
// The tests look only at the addresses of these functions, to tell a kept procedure from a
// replaced one.
int32_t RAVLO_CALL ownClose(int32_t) { return 0; }
int32_t RAVLO_CALL ownRead(int32_t, void *, int32_t) { return 0; }
int32_t RAVLO_CALL ownWrite(int32_t, const void *, int32_t) { return 0; }
int32_t RAVLO_CALL ownSeek(int32_t, int32_t, int32_t) { return 0; }

// All five must match, so a record filled only in part does not count. memoryBlock is left out
// because it belongs to the caller and is checked on its own.
bool holdsMemoryProcedures(const IoProcs &record) {
    return record.openProc == &dm_open && record.closeProc == &dm_close && record.readProc == &dm_read &&
           record.writeProc == &dm_write && record.lseekProc == &dm_lseek;
}

TEST_F(Open, EmptyRecordReceivesTheMemoryStreamBeforeTheModulesOpen) {
    // Fields after an empty openProc are overwritten too; memoryBlock is not.
    for (int32_t moduleResult : {0, -3}) {
        for (Opener opener : OPENERS) {
            SCOPED_TRACE(std::string(nameOf(opener)) + " " + std::to_string(moduleResult));
            recorder.reset();
            recorder.answer(ZOR_OPEN, moduleResult);
            MemoryBlock block{7, 0, 0, nullptr};
            // A mix of null and own procedures: the null openProc alone decides, so ownClose,
            // ownRead and ownSeek are replaced along with the null writeProc.
            IoProcs record{nullptr, ownClose, ownRead, nullptr, ownSeek, &block};
            ImageDescriptor descriptor = describedFor("ZORTST32.DLL");
            const int32_t result = openBy(opener, &descriptor, &record, OPEN_WITH_PROCS);
            EXPECT_EQ(result, moduleResult >= 0 ? RESULT_OK : -moduleResult);
            EXPECT_TRUE(holdsMemoryProcedures(record));
            EXPECT_EQ(record.memoryBlock, &block);
            EXPECT_EQ(block.position, 7);
            std::vector<ModuleCall> opens = recorder.calls(ZOR_OPEN);
            ASSERT_EQ(opens.size(), 1u);
            EXPECT_EQ(opens[0].subject(), &record);
            // procs is the record as it stood when ZOROpen was called, while the check above sees
            // it after the return. Only this one proves that the filling comes first.
            EXPECT_TRUE(holdsMemoryProcedures(opens[0].procs)) << "the module's open already finds them";
            if (result == RESULT_OK) {
                EXPECT_EQ(RavloClose(&descriptor), 0);
            }
        }
    }
}

TEST_F(Open, RecordWithItsOwnOpenProcReachesTheModuleAsItIs) {
    for (Opener opener : OPENERS) {
        recorder.reset();
        MemoryBlock block{};
        // lseekProc is null on purpose: once openProc is set, the open must not fill the gaps that
        // remain.
        IoProcs record{ownOpen, ownClose, ownRead, ownWrite, nullptr, &block};
        ImageDescriptor descriptor = describedFor("ZORTST32.DLL");
        ASSERT_EQ(openBy(opener, &descriptor, &record, OPEN_WITH_PROCS), RESULT_OK) << nameOf(opener);
        const IoProcs expected{ownOpen, ownClose, ownRead, ownWrite, nullptr, &block};
        // A byte comparison covers the null lseekProc as well as the procedures that were given.
        EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);
        std::vector<ModuleCall> opens = recorder.calls(ZOR_OPEN);
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].subject(), &record);
        EXPECT_EQ(std::memcmp(&opens[0].procs, &expected, sizeof expected), 0);
        EXPECT_EQ(RavloClose(&descriptor), 0);
    }
}

TEST_F(Open, ModuleReadsItsImageThroughTheFilledRecord) {
    // The module opens, reads and closes the caller's memory through the
    // procedures that the open wrote into the record.
    recorder.script([](const ModuleCall &call) -> int32_t {
        // The script answers each call to the module, so entries other than ZOROpen, such as
        // ZORClose, must simply succeed.
        if (call.entry != ZOR_OPEN) return 0;
        auto *record = static_cast<IoProcs *>(call.subject());
        int32_t id = record->openProc(record, IO_BINARY, 438);
        // The module's failures come back negated, so a failed RavloOpen tells the stages apart:
        // 20 means the stream did not open, 21 that reading, comparing or closing went wrong.
        if (id < 0) return -20;
        // Six zeroed bytes for a read of five, so the last one ends the text for strcmp.
        char header[6] = {};
        int32_t got = record->readProc(id, header, 5);
        int32_t closed = record->closeProc(id);
        return got == 5 && std::strcmp(header, "HELLO") == 0 && closed == 0 ? 0 : -21;
    });
    char bytes[] = "HELLO, memory";
    // sizeof counts the terminating zero, so the size is 14 - 1 = 13, the characters of the text
    // alone.
    MemoryBlock block{0, 0, static_cast<int32_t>(sizeof bytes - 1), bytes};
    IoProcs record{};
    record.memoryBlock = &block;
    ImageDescriptor descriptor = describedFor("ZORTST32.DLL");
    ASSERT_EQ(RavloOpen(&descriptor, &record, OPEN_WITH_PROCS), RESULT_OK);
    // Reading five bytes moved the position from 0 to 5 in the caller's own block, and closing the
    // stream did not rewind it.
    EXPECT_EQ(block.position, 5);
    EXPECT_EQ(block.data, static_cast<void *>(bytes));
    EXPECT_EQ(RavloClose(&descriptor), 0);
}

// Loads are counted per image, whichever open made them. Two opens hold the module twice: closing
// first leaves it mapped for second, and only the second close removes it.
TEST_F(Open, EachOpenLoadsTheModuleOnceMoreAndEachCloseUnloadsItOnce) {
    ImageDescriptor first = describedFor("ZORTST32.DLL"), second = describedFor("ZORTST32.DLL");
    ASSERT_EQ(RavloOpen(&first, "any", 4), RESULT_OK);
    ASSERT_EQ(RavloOpenFlatFile(&second, "any", 4, FLAT_PARAMETER), RESULT_OK);
    EXPECT_EQ(first.handle, 0);
    EXPECT_EQ(second.handle, 1);
    EXPECT_EQ(RavloClose(&first), 0);
    EXPECT_TRUE(moduleIsMapped("ZORTST32.DLL")) << "the second image still holds its load";
    EXPECT_EQ(RavloClose(&second), 0);
    EXPECT_FALSE(moduleIsMapped("ZORTST32.DLL"));
}

TEST_F(Open, ModulesAreFoundWhereTheyAreKept) {
    // ZORLIB32.DLL lies in the folder ravlo32 beside the library on POSIX (in
    // the test program's folder on Windows); a name with a folder is taken as
    // it stands.
    const std::string byPath = executableFolder() + "/ZORTST32.DLL";
    const struct {
        const char *module; // moduleName
        // Differs from module when a path is given: the recorder reports the bare file name, so
        // the path ending in /ZORTST32.DLL is answered by ZORTST32.DLL.
        const char *called; // the module that answers
    } cases[] = {{"ZORLIB32.DLL", "ZORLIB32.DLL"}, {byPath.c_str(), "ZORTST32.DLL"}};
    for (const auto &c : cases) {
        recorder.reset();
        ImageDescriptor descriptor = describedFor(c.module);
        ASSERT_EQ(RavloOpen(&descriptor, "any", 4), RESULT_OK) << c.module;
        std::vector<ModuleCall> opens = recorder.calls(ZOR_OPEN);
        ASSERT_EQ(opens.size(), 1u);
        EXPECT_EQ(opens[0].module, c.called);
        EXPECT_TRUE(moduleIsMapped(c.called));
        EXPECT_EQ(RavloClose(&descriptor), 0);
        EXPECT_FALSE(moduleIsMapped(c.called));
    }
}

} // namespace
