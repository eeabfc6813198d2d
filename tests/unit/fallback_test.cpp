// fallback_test.cpp -- the module fallback's own image: ended even when its module cannot close it.
#include <gtest/gtest.h>

#include <string>

#include "frame/frame.h"
#include "identify/probes.h"
#include "platform/platform.h"
#include "support/host.h"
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

// A module may clear its whole descriptor in its open, handle included, so
// that the handle names another caller's image in slot 0.  The fallback ends
// the image it opened by the slot it took: the caller's image stays open,
// and the fallback keeps no slot and no module.
TEST(Fallback, ModuleThatRewritesItsDescriptorLeavesOtherImagesAlone) {
    ModuleRecorder &recorder = ModuleRecorder::instance();
    recorder.reset();
    ravlo::test::ScopedEnvironment report("RAVLO_TEST_FLATFILE", "0 3 640 480 8 0 0");
    const std::string path = ravlo::test::executableFolder() + "/recording_subject.img";
    ImageDescriptor caller{"ZORTST32.DLL", 640, 480, 0, 0, 0, 0, -1};
    ASSERT_EQ(RavloOpen(&caller, path.c_str(), 1), RESULT_OK);
    ASSERT_EQ(caller.handle, 0);
    const ravlo::OpenImage *callersImage = ravlo::findImage(0);
    // More rounds than slots: a slot kept by any of them would show.
    for (int round = 0; round < ravlo::IMAGE_SLOTS + 1; ++round) {
        SCOPED_TRACE(round);
        EXPECT_STREQ(ravlo::identify::probeModuleReport("ZORFLZ32.DLL", path.c_str(), 1), "ZORFLZ32.DLL");
        EXPECT_EQ(ravlo::findImage(0), callersImage);
        for (int32_t slot = 1; slot < ravlo::IMAGE_SLOTS; ++slot) EXPECT_EQ(ravlo::findImage(slot), nullptr) << slot;
        EXPECT_FALSE(platform::moduleIsLoaded("ZORFLZ32.DLL"));
        EXPECT_TRUE(platform::moduleIsLoaded("ZORTST32.DLL"));
        EXPECT_TRUE(recorder.calls(ZOR_CLOSE).empty()) << "the caller's image was closed";
    }
    EXPECT_EQ(RavloClose(&caller), 0);
    EXPECT_FALSE(anySlotTaken());
    recorder.reset();
}

} // namespace
