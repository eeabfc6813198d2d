// library_unload_test.cpp -- unloading the shared library while one of its images is open.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "ravlo32.h"
#include "support/module_recorder.h"

namespace {

namespace platform = ravlo::platform;
using ravlo::test::ModuleRecorder;

using OpenExport = int32_t(RAVLO_CALL *)(ImageDescriptor *, const void *, uint32_t);

TEST(LibraryUnload, LeavesOpenImagesAndTheirModulesAlone) {
    ModuleRecorder &recorder = ModuleRecorder::instance();
    recorder.reset();
    // The shipped library itself, loaded and unloaded as a program would.
    platform::Module *library = platform::moduleLoad(RAVLO_SHARED_LIBRARY);
    ASSERT_NE(library, nullptr) << RAVLO_SHARED_LIBRARY;
    auto open = reinterpret_cast<OpenExport>(platform::moduleSymbol(library, "RavloOpen"));
    ASSERT_NE(open, nullptr);
    ImageDescriptor image{"ZORTST32.DLL", 640, 480, 0, 0, 0, 0, -1};
    ASSERT_EQ(open(&image, "any", 1), RESULT_OK);
    EXPECT_EQ(image.handle, 0); // the first open in a freshly loaded library
    ASSERT_TRUE(platform::moduleIsLoaded("ZORTST32.DLL"));

    platform::moduleUnload(library);
    EXPECT_FALSE(platform::moduleIsLoaded(RAVLO_SHARED_LIBRARY));
    EXPECT_TRUE(recorder.calls(ZOR_CLOSE).empty()) << "the unload closed the image";
    EXPECT_TRUE(platform::moduleIsLoaded("ZORTST32.DLL")) << "the unload unloaded the image's module";

    // The module's load now belongs to nobody: drop it so later tests start clean.
    platform::Module *module = platform::moduleLoad("ZORTST32.DLL");
    platform::moduleUnload(module);
    platform::moduleUnload(module);
    EXPECT_FALSE(platform::moduleIsLoaded("ZORTST32.DLL"));
    recorder.reset();
}

} // namespace
