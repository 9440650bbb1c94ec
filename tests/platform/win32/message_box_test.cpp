/*
 * Checks how a message box call gets its answer. With the recorder in place, scripted answers come
 * first and the default button after them; without it, the caption and text go to standard error
 * and the default button answers.
 */
#include "platform/win32/message_box.h"

#include <gtest/gtest.h>

#include "platform/win32/process.h"
#include "tests/fixtures/message_box_recorder.h"

namespace {

TEST(MessageBox, HookRecordsCaptionAndTextAndScriptsTheAnswer) {
  fixtures::MessageBoxRecorder boxes;
  boxes.Script({IDRETRY});
  EXPECT_EQ(MessageBoxA(nullptr, "Data\\x.dat", "File not found", MB_ABORTRETRYIGNORE | MB_ICONWARNING),
            IDRETRY);
  // Out of script: the default button answers.
  EXPECT_EQ(MessageBoxA(nullptr, "Data\\x.dat", "File not found", MB_ABORTRETRYIGNORE), IDABORT);
  // MB_DEFBUTTON2 moves the default to the second of Yes and No, hence IDNO. Unscripted calls are
  // recorded too, so the count below is three.
  EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_YESNO | MB_DEFBUTTON2), IDNO);
  ASSERT_EQ(boxes.Calls().size(), 3u);
  EXPECT_EQ(boxes.Calls()[0].caption, "File not found");
  EXPECT_EQ(boxes.Calls()[0].text, "Data\\x.dat");
  EXPECT_EQ(boxes.Calls()[0].type, static_cast<UINT>(MB_ABORTRETRYIGNORE | MB_ICONWARNING));
}

TEST(MessageBox, WithoutHookPrintsToStandardErrorAndGivesTheDefault) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(MessageBoxA(nullptr, "MAX_VISIB_MODELS", "OVERFLOW", MB_OK), IDOK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[OVERFLOW] MAX_VISIB_MODELS\n");
}

// The call ends its process, so it runs in a child, whose standard error is matched against the
// pattern.
TEST(FatalExitDeathTest, ShowsTheBoxThenExitsWithTheCode) {
  EXPECT_EXIT(platform::FatalExit("model_lib::open_lib_file", "Incorrect MODEL library version!", 3),
              testing::ExitedWithCode(3), "model_lib::open_lib_file.*Incorrect MODEL library version!");
}

}  // namespace
