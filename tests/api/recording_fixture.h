// recording_fixture.h -- the fixture of the API tests that open images through the recording modules.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ravlo32.h"
#include "support/module_host.h"
#include "support/module_recorder.h"

namespace ravlo::test {

// Every recording module, and the files named like modules that no loader takes.
inline constexpr const char *RECORDING_MODULES[] = {"ZORTST32.DLL", "ZORNCT32.DLL", "ZORNSK32.DLL",
                                                    "ZORNCL32.DLL", "ZORNOP32.DLL", "ZORLIB32.DLL"};

// A descriptor that names module and has every other field set to a value
// that neither the library nor the recording modules ever write.
inline ImageDescriptor describedFor(const char *module, int32_t width = 640, int32_t height = 480) {
    return ImageDescriptor{module, width, height, -101, -102, -103, -104, -77};
}

inline bool sameDescriptor(const ImageDescriptor &a, const ImageDescriptor &b) {
    return a.moduleName == b.moduleName && a.width == b.width && a.height == b.height &&
           a.imageClass == b.imageClass && a.bitDepth == b.bitDepth && a.attribute1 == b.attribute1 &&
           a.attribute2 == b.attribute2 && a.handle == b.handle;
}

// Starts and ends each test with no recording module loaded, the recorder
// cleared and moduleString empty; tests close every image they open.
class RecordingTest : public testing::Test {
protected:
    void SetUp() override {
        recorder.reset();
        for (const char *module : RECORDING_MODULES) ASSERT_FALSE(moduleIsMapped(module)) << module;
    }
    void TearDown() override {
        // Close whatever a failed check left open, so that later tests start clean.
        for (int32_t handle = 0; handle < 4; ++handle) {
            ImageDescriptor leftover{};
            leftover.handle = handle;
            EXPECT_EQ(RavloClose(&leftover), RESULT_INVALID) << "image left open in slot " << handle;
        }
        RavloControl(nullptr, CONTROL_SET_STRING, 0, 0, nullptr);
        recorder.reset();
        for (const char *module : RECORDING_MODULES) EXPECT_FALSE(moduleIsMapped(module)) << module << " left loaded";
    }

    // A file that exists (built beside the modules), and a path that names none.
    static std::string existingPath() { return executableFolder() + "/recording_subject.img"; }
    static std::string missingPath() { return executableFolder() + "/no_such_image.img"; }

    // True when all four slots are free: four opens get handles 0 to 3 and a
    // fifth is refused.  Clears the recorder first and closes them again.
    bool allSlotsFree() {
        recorder.reset();
        bool free = true;
        ImageDescriptor images[4];
        for (int32_t slot = 0; slot < 4; ++slot) {
            images[slot] = describedFor("ZORTST32.DLL");
            free = RavloOpen(&images[slot], "any", 4) == RESULT_OK && images[slot].handle == slot && free;
        }
        ImageDescriptor fifth = describedFor("ZORTST32.DLL");
        free = RavloOpen(&fifth, "any", 4) == RESULT_NO_SLOT && free;
        for (ImageDescriptor &image : images) RavloClose(&image);
        recorder.reset();
        return free;
    }

    ModuleRecorder &recorder = ModuleRecorder::instance();
};

} // namespace ravlo::test
