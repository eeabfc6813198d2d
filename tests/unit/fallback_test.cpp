// fallback_test.cpp -- the module fallback's own image: ended even when its module cannot close it.
#include <gtest/gtest.h>

#include <string>

#include "frame/frame.h"
#include "identify/probes.h"
#include "platform/platform.h"
#include "support/module_host.h"
#include "support/module_recorder.h"

namespace {

namespace platform = ravlo::platform;
using ravlo::test::ModuleCall;
using ravlo::test::ModuleRecorder;

bool anySlotTaken() {
    for (int32_t slot = 0; slot < ravlo::IMAGE_SLOTS; ++slot) {
        if (ravlo::findImage(slot) != nullptr) return true;
    }
    return false;
}

TEST(Fallback, ModuleWithoutZORCloseLeavesNoSlotAndNoModule) {
    ModuleRecorder &recorder = ModuleRecorder::instance();
    recorder.reset();
    // The module describes a plausible image, as a flat-file module would.
    recorder.script([](const ModuleCall &call) -> int32_t {
        if (call.entry != ZOR_OPEN) return 0;
        ImageDescriptor *descriptor = call.descriptorArgument();
        descriptor->imageClass = 3, descriptor->width = 640, descriptor->height = 480;
        descriptor->bitDepth = 8, descriptor->attribute1 = 0, descriptor->attribute2 = 0;
        return 5;
    });
    const std::string path = ravlo::test::executableFolder() + "/recording_subject.img";
    for (const char *module : {"ZORNCL32.DLL", "ZORTST32.DLL"}) {
        SCOPED_TRACE(module);
        // More rounds than slots: a slot kept by any of them would show.
        for (int round = 0; round < ravlo::IMAGE_SLOTS + 1; ++round) {
            EXPECT_STREQ(ravlo::identify::probeModuleReport(module, path.c_str(), 1), module);
            EXPECT_FALSE(anySlotTaken());
            EXPECT_FALSE(platform::moduleIsLoaded(module));
        }
    }
    recorder.reset();
}

} // namespace
