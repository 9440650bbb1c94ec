/*
 * Checks how errors reach the user: numeric codes become fixed texts in a message box, and
 * formatted messages are cut to a fixed length. The recorder inherited from the fixture captures
 * each box, so caption, text, buttons and scripted answer can be compared without a screen. The
 * layer's Error and ReportError end their text with a line end, while the plain ErrorBox does not.
 * One test follows the window through an error, because a topmost window is lowered first while
 * the layer is exclusive.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/display/d3d/d3d_errors.h"
#include "tests/engine/display/d3d/d3d_fixture.h"

namespace {

using d3dtest::LayerTest;
using ErrorTest = LayerTest;

TEST_F(ErrorTest, EveryCodeShowsItsTextWithALineEndUnderTheLayerCaption) {
  // Codes outside the table, here -1 and 1000, fall back to the general text of code 51. Some
  // entries already end in "\n"; the line end is added to these as well, so their boxes finish
  // with "\n\r\n".
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {0, "DirectDrawEnumerate failed!"},
      {1, "DirectDrawCreate failed"},
      {2, "GetDisplayMode error!"},
      {3, "EnumDisplayModes failed."},
      {4, "Creation of IDirect3D failed!"},
      {5, "Enumeration of drivers failed."},
      {6, "SetCooperativeLevel to fullscreen failed."},
      {7, "Invalid video mode!"},
      {8, "PrimarySurface creation error!"},
      {9, "GetAttachedSurface failed"},
      {10, "GetSurfDesc failed!"},
      {11, "Clearing the front buffer error"},
      {12, "Create D3D device failed."},
      {13, "Create D3D viewport failed!"},
      {14, "Add D3D viewport failed!"},
      {15, "SetViewport failed!"},
      {16, "CreateMaterial failed!"},
      {17, "SetMaterial failed!"},
      {18, "Get Handle failed!"},
      {19, "Set BackGround failed!"},
      {20, "Creating execute buffer failed!"},
      {21, "Locking execute buffer failed!"},
      {22, "Clear BackBuffer failed!"},
      {23, "Set execute buffer failed!"},
      {24, "Begin Scene failed!"},
      {25, "Execute buffer failed!"},
      {26, "End Scene failed!"},
      {27, "Swap Buffer failed!"},
      {28, "Create surface for texture failed!"},
      {29, "Get surface handle failed!"},
      {30, "Create clipper failed!"},
      {31, "Set Hwnd failed!"},
      {32, "Render Software not available"},
      {33, "Enum texture failed!"},
      {34, "Set clipper failed!"},
      {35, "Create palette failed!"},
      {36, "Set palette failed!"},
      {37, "Cannot open palette file!\n"},
      {38, "Create Z-Buffer surface failed!\n"},
      {39, "Surfaces overflow!\n"},
      {40, "Cannot allocate memory for all textures!\n"},
      {41, "Cannot allocate memory for shrinking!\n"},
      {42, "Insufficient video memory!\n"},
      {43, "Texture format not supported!\n"},
      {44, "No more space for surfaces cache!\n"},
      {45, "Unsupported Z-buffer depth\n"},
      {46, "There's not video memory for Z-buffer\n"},
      {47, "Could not fit the rendering surfaces in video memory for this hardware device.\n"},
      {48, "Texture size no valid! (size must be != 0)\n"},
      {49, "Texture cache, range error\n"},
      {50, "Hardware already set!\n"},
      {51, "General D3D Interface Error"},
      {-1, "General D3D Interface Error"},
      {1000, "General D3D Interface Error"},
  };
  for (const auto& c : cases) {
    // Dropping the previous box lets the count below prove that each code shows exactly one.
    boxes_.Clear();
    EXPECT_EQ(layer_->Error(c.code), IDOK);
    ASSERT_EQ(boxes_.Calls().size(), 1u) << c.code;
    EXPECT_EQ(boxes_.Calls()[0].caption, "D3D Error Message");
    EXPECT_EQ(boxes_.Calls()[0].text, std::string(c.text) + "\r\n") << c.code;
    EXPECT_EQ(boxes_.Calls()[0].type, MB_OK);
  }
}

// Counts the window's position calls to see whether Error touched it. With the exclusive flag
// clear, the count must stay at 0.
TEST_F(ErrorTest, WindowLeavesTheTopMostOrderOnlyWhileExclusive) {
  platform::WindowState state{};
  layer_->m_hWnd = window_;
  layer_->Error(7);
  ASSERT_TRUE(platform::GetWindowState(window_, &state));
  EXPECT_EQ(state.set_window_pos_calls, 0);

  // This call is itself counted, so the total of 2 below means that Error made exactly one.
  SetWindowPos(window_, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  layer_->m_bExclusive = 1;
  layer_->Error(7);
  ASSERT_TRUE(platform::GetWindowState(window_, &state));
  EXPECT_EQ(state.set_window_pos_calls, 2);
  EXPECT_FALSE(state.topmost);
  EXPECT_EQ(state.rect.right, 800);  // neither moved nor resized
  // The flag was set by hand with no exclusive mode behind it, so it is cleared before the layer
  // is destroyed.
  layer_->m_bExclusive = 0;
}

// The prefix has 25 characters, so 228 of the 600 letters fit before the two of the line end: 25 +
// 228 + 2 = 255. The cut must take letters and leave the line end whole.
TEST_F(ErrorTest, LongTextsAreCutAndStillEndTheLine) {
  const std::string name(600, 'x');
  CD3DInterface::ReportError(nullptr, "Cannot open sprite file! %s", name.c_str());
  ASSERT_EQ(boxes_.Calls().size(), 1u);
  const std::string& text = boxes_.Calls()[0].text;
  EXPECT_EQ(text.size(), 255u);
  EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
  EXPECT_EQ(text.compare(0, 25, "Cannot open sprite file! "), 0);

  boxes_.Clear();
  boxes_.Script({IDCANCEL});
  // The scripted button comes back as the result, and the text is shown exactly as formatted, with
  // nothing appended.
  EXPECT_EQ(ErrorBox("model_lib::open_lib_file", "Incorrect MODEL library version! %d", 3), IDCANCEL);
  ASSERT_EQ(boxes_.Calls().size(), 1u);
  EXPECT_EQ(boxes_.Calls()[0].caption, "model_lib::open_lib_file");
  EXPECT_EQ(boxes_.Calls()[0].text, "Incorrect MODEL library version! 3");
  boxes_.Clear();
  // The same limit of 255 holds here, with no room set aside for a line end.
  ErrorBox("engine", "%s", name.c_str());
  EXPECT_EQ(boxes_.Calls()[0].text.size(), 255u);
  // Nothing can be observed from this call; it has to accept mixed argument types and return.
  NoOp(1, "two", 3.0);
}

}  // namespace
