// module_open_test.cpp -- loadModule, fileExists, and the open's failure paths driven by the platform's fault injection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "frame/frame.h"
#include "frame/module.h"
#include "platform/platform.h"
#include "support/module_host.h"
#include "support/module_recorder.h"

namespace {

namespace platform = ravlo::platform;
using platform::Fault;
using ravlo::findImage;
using ravlo::IMAGE_SLOTS;
using ravlo::OpenImage;
using ravlo::test::executableFolder;
using ravlo::test::ModuleCall;
using ravlo::test::ModuleRecorder;

// A file built beside the modules, which the recording modules never read.
std::string existingPath() { return executableFolder() + "/recording_subject.img"; }

const char *const MODULES[] = {"ZORTST32.DLL", "ZORNCT32.DLL", "ZORNSK32.DLL", "ZORNCL32.DLL", "ZORNOP32.DLL"};

bool anySlotTaken() {
    for (int32_t slot = 0; slot < IMAGE_SLOTS; ++slot) {
        if (findImage(slot) != nullptr) return true;
    }
    return false;
}

bool anyModuleLoaded() {
    for (const char *module : MODULES) {
        if (platform::moduleIsLoaded(module)) return true;
    }
    return false;
}

// Starts and ends with every slot free and no recording module loaded.
class ModuleOpen : public testing::Test {
protected:
    void SetUp() override {
        recorder.reset();
        ASSERT_FALSE(anySlotTaken());
        ASSERT_FALSE(anyModuleLoaded());
    }
    void TearDown() override {
        platform::faultClearAll();
        recorder.reset();
        EXPECT_FALSE(anySlotTaken());
        EXPECT_FALSE(anyModuleLoaded());
    }
    ModuleRecorder &recorder = ModuleRecorder::instance();
};

// A record whose every byte is 0xA5, so that any field written shows.
OpenImage untouchedRecord() {
    OpenImage record;
    std::memset(&record, 0xA5, sizeof record);
    return record;
}

TEST_F(ModuleOpen, LoadModuleLooksUpTheSixEntriesByName) {
    const struct {
        const char *module;              // the module loaded
        bool open, close, seek, control; // which entries it has (both line entries always)
    } cases[] = {
        {"ZORTST32.DLL", true, true, true, true},  {"ZORNCT32.DLL", true, true, true, false},
        {"ZORNSK32.DLL", true, true, false, true}, {"ZORNCL32.DLL", true, false, true, true},
        {"ZORNOP32.DLL", false, true, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.module);
        OpenImage record = untouchedRecord();
        const OpenImage before = record;
        platform::Module *module = ravlo::loadModule(c.module, record);
        ASSERT_NE(module, nullptr);
        EXPECT_TRUE(platform::moduleIsLoaded(c.module));
        EXPECT_EQ(record.openEntry != nullptr, c.open);
        EXPECT_EQ(record.closeEntry != nullptr, c.close);
        EXPECT_NE(record.getLineEntry, nullptr);
        EXPECT_NE(record.putLineEntry, nullptr);
        EXPECT_EQ(record.seekEntry != nullptr, c.seek);
        EXPECT_EQ(record.controlEntry != nullptr, c.control);
        EXPECT_EQ(std::memcmp(&record.moduleHandle, &before.moduleHandle, sizeof record.moduleHandle), 0);
        EXPECT_EQ(std::memcmp(&record.moduleInstance, &before.moduleInstance, sizeof record.moduleInstance), 0);

        // Each entry is the one of its name.
        recorder.reset();
        recorder.answer(ZOR_PUTLINE, 61);
        EXPECT_EQ(record.putLineEntry(3, 4, 5, 6), 61);
        std::vector<ModuleCall> calls = recorder.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].module, c.module);
        EXPECT_EQ(calls[0].entry, ZOR_PUTLINE);
        EXPECT_EQ(calls[0].moduleHandle, 3);
        platform::moduleUnload(module);
        EXPECT_FALSE(platform::moduleIsLoaded(c.module));
    }
}

TEST_F(ModuleOpen, LoadModuleThatFailsLeavesTheRecordUnwritten) {
    const char *const names[] = {"ZORNONE32.DLL", "ZORGBG32.DLL", "ZORNUL32.DLL", "ZORDIR32.DLL", "", nullptr};
    for (const char *name : names) {
        OpenImage record = untouchedRecord();
        const OpenImage before = record;
        EXPECT_EQ(ravlo::loadModule(name, record), nullptr) << (name ? name : "null");
        EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
    }
    platform::faultArm(Fault::moduleLoad, 0, 1);
    OpenImage record = untouchedRecord();
    const OpenImage before = record;
    EXPECT_EQ(ravlo::loadModule("ZORTST32.DLL", record), nullptr);
    EXPECT_EQ(std::memcmp(&record, &before, sizeof record), 0);
}

TEST_F(ModuleOpen, FileExistsOnlyForAFileThatCanBeOpenedForReading) {
    EXPECT_TRUE(ravlo::fileExists(existingPath().c_str()));
    EXPECT_FALSE(ravlo::fileExists((executableFolder() + "/no_such_image.img").c_str()));
    EXPECT_FALSE(ravlo::fileExists(executableFolder().c_str()));
    EXPECT_FALSE(ravlo::fileExists(nullptr));
}

enum class Opener { plain, flatFile };

const char FLAT_PARAMETER[] = "flat-file parameter";

int32_t openBy(Opener opener, ImageDescriptor *descriptor, const void *subject, uint32_t mode) {
    if (opener == Opener::plain) return RavloOpen(descriptor, subject, mode);
    return RavloOpenFlatFile(descriptor, subject, mode, FLAT_PARAMETER);
}

// What the open meets once it has a slot.
enum class Scenario {
    opens,       // ZORTST32.DLL, whose open answers 0
    refuses,     // ZORTST32.DLL, whose open answers -6
    noName,      // a null moduleName
    noModule,    // a module file that does not exist
    noOpenEntry, // ZORNOP32.DLL, which has no ZOROpen
};

TEST_F(ModuleOpen, EveryInjectedFailureLeavesNoSlotTakenAndNoModuleLoaded) {
    const struct {
        const char *what;   // the case, for messages
        Fault kind;         // the platform call that fails
        int32_t skip;       // calls of that kind that pass first
        Scenario scenario;  // what the open meets
        int32_t expected;   // the open's result
        int32_t injected;   // faults injected by the open and the close
    } cases[] = {
        {"the record cannot be allocated", Fault::allocation, 0, Scenario::opens, RESULT_NO_MEMORY, 1},
        {"the module cannot be loaded", Fault::moduleLoad, 0, Scenario::opens, RESULT_NO_MODULE, 1},
        {"the file cannot be opened", Fault::fileOpen, 0, Scenario::opens, RESULT_NO_FILE, 1},
        {"the slot's wait fails", Fault::mutexWait, 0, Scenario::opens, RESULT_NO_SLOT, 1},
        {"the slot's wait times out", Fault::mutexTimeout, 0, Scenario::opens, RESULT_NO_SLOT, 1},
        // The second wait is that of freeing the slot, which waits out a time-out.
        {"freeing after a refused open", Fault::mutexTimeout, 1, Scenario::refuses, 6, 1},
        {"freeing after a null name", Fault::mutexTimeout, 1, Scenario::noName, RESULT_INVALID, 1},
        {"freeing after a missing module", Fault::mutexTimeout, 1, Scenario::noModule, RESULT_NO_MODULE, 1},
        {"freeing after no ZOROpen", Fault::mutexTimeout, 1, Scenario::noOpenEntry, RESULT_INVALID, 1},
        {"freeing at the close", Fault::mutexTimeout, 1, Scenario::opens, RESULT_OK, 1},
        // An open makes one call of each of these kinds, so a later fault is never reached.
        {"no second allocation", Fault::allocation, 1, Scenario::opens, RESULT_OK, 0},
        {"no second module load", Fault::moduleLoad, 1, Scenario::opens, RESULT_OK, 0},
        {"no second file open", Fault::fileOpen, 1, Scenario::opens, RESULT_OK, 0},
    };
    const std::string path = existingPath();
    for (const auto &c : cases) {
        for (Opener opener : {Opener::plain, Opener::flatFile}) {
            SCOPED_TRACE(std::string(opener == Opener::plain ? "RavloOpen: " : "RavloOpenFlatFile: ") + c.what);
            recorder.reset();
            const char *module = "ZORTST32.DLL";
            if (c.scenario == Scenario::refuses) recorder.answer(ZOR_OPEN, -6);
            if (c.scenario == Scenario::noName) module = nullptr;
            if (c.scenario == Scenario::noModule) module = "ZORNONE32.DLL";
            if (c.scenario == Scenario::noOpenEntry) module = "ZORNOP32.DLL";
            ImageDescriptor descriptor{module, 640, 480, 0, 0, 0, 0, -77};

            platform::faultArm(c.kind, c.skip, 1);
            const int32_t result = openBy(opener, &descriptor, path.c_str(), 0);
            EXPECT_EQ(result, c.expected);
            EXPECT_EQ(descriptor.moduleName, module);
            // Only a module's refusal comes after the handle is written.
            if (result != RESULT_OK && c.scenario != Scenario::refuses) {
                EXPECT_EQ(descriptor.handle, -77);
            }
            if (result == RESULT_OK) {
                EXPECT_TRUE(anySlotTaken());
                EXPECT_EQ(RavloClose(&descriptor), 0);
            }
            EXPECT_EQ(platform::faultsInjected(c.kind), c.injected);
            platform::faultClearAll();
            EXPECT_FALSE(anySlotTaken());
            EXPECT_FALSE(anyModuleLoaded());
        }
    }
}

TEST_F(ModuleOpen, ImageOfAModuleWithoutZORCloseStaysOpen) {
    ImageDescriptor descriptor{"ZORNCL32.DLL", 640, 480, 0, 0, 0, 0, -1};
    ASSERT_EQ(RavloOpen(&descriptor, "any", 4), RESULT_OK);
    EXPECT_EQ(RavloClose(&descriptor), RESULT_INVALID);
    OpenImage *record = findImage(descriptor.handle);
    ASSERT_NE(record, nullptr) << "the slot stays taken";
    EXPECT_TRUE(platform::moduleIsLoaded("ZORNCL32.DLL"));
    recorder.answer(ZOR_GETLINE, 9);
    EXPECT_EQ(RavloRead(&descriptor, 1, 2), 9) << "the image is still open";

    // Only the library's internals can end it.
    platform::moduleUnload(record->moduleInstance);
    ravlo::freeImageSlot(descriptor.handle);
}

} // namespace
