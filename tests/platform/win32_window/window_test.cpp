/*
 * Follows one window from creation to quitting, then checks the headless desktop. Messages sent
 * during creation and showing reach the procedure directly, while posted ones wait until they are
 * peeked and dispatched. The procedure logs each message in a shared list, which the test reads to
 * see what arrived.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/win32/window.h"

namespace {

std::vector<UINT> g_seen;

LRESULT Proc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  g_seen.push_back(message);
  // Returning the character lets the test see that DispatchMessageA hands back the procedure's own
  // result.
  if (message == WM_CHAR) return LRESULT(wp);
  return DefWindowProcA(hwnd, message, wp, lp);
}

TEST(WindowTest, MessagesFlowThroughTheQueueToTheWindowProcedure) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.lpszClassName = "NoxenClassTest";
  RegisterClassA(&wc);
  g_seen.clear();
  HWND hwnd = CreateWindowExA(0, "noxenclasstest", "t", WS_POPUP, 10, 20, 800, 600, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(hwnd);
  // WM_CREATE arrives before the creating call returns, with no message loop running.
  EXPECT_EQ(g_seen, std::vector<UINT>{WM_CREATE});
  ShowWindow(hwnd, SW_SHOW);
  platform::WindowState state{};
  ASSERT_TRUE(platform::GetWindowState(hwnd, &state));
  EXPECT_TRUE(state.visible);
  EXPECT_TRUE(state.active);
  EXPECT_EQ(g_seen.back(), WM_ACTIVATE);

  RECT client{};
  ASSERT_TRUE(GetClientRect(hwnd, &client));
  EXPECT_EQ(client.right, 800);
  EXPECT_EQ(client.bottom, 600);
  // The window stands at 10, 20 and its client area starts at the same corner, so 5, 5 becomes 15,
  // 25.
  POINT p{5, 5};
  ClientToScreen(hwnd, &p);
  EXPECT_EQ(p.x, 15);
  EXPECT_EQ(p.y, 25);

  PostMessageA(hwnd, WM_KEYDOWN, VK_ESCAPE, 1);
  PostMessageA(hwnd, WM_CHAR, 'x', 1);
  MSG msg{};
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
  EXPECT_EQ(msg.message, WM_KEYDOWN);
  // The filter takes WM_CHAR from behind the older WM_KEYDOWN, which PM_NOREMOVE had left in the
  // queue and the next peek finds.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_CHAR, WM_CHAR, PM_REMOVE));
  EXPECT_EQ(DispatchMessageA(&msg), LRESULT('x'));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, WPARAM(VK_ESCAPE));
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));

  // The two flags make the zero position and size ignored, so the width stays 800.
  SetWindowPos(hwnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  ASSERT_TRUE(platform::GetWindowState(hwnd, &state));
  EXPECT_EQ(state.set_window_pos_calls, 1);
  EXPECT_EQ(state.rect.right - state.rect.left, 800);

  // The default procedure closes by destroying; the queue keeps nothing for the dead window.
  PostMessageA(hwnd, WM_CLOSE, 0, 0);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  DispatchMessageA(&msg);
  EXPECT_EQ(g_seen.back(), WM_DESTROY);
  EXPECT_FALSE(IsWindow(hwnd));
  PostQuitMessage(3);
  // GetMessageA returns 0 for the quit message, which carries the exit code in wParam.
  EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.wParam, 3u);
}

TEST(WindowTest, HeadlessDesktopHasASizeAndPresentsAreCounted) {
  EXPECT_FALSE(platform::HasDisplay());
  EXPECT_GT(GetSystemMetrics(SM_CXSCREEN), 0);
  EXPECT_GT(GetSystemMetrics(SM_CYSCREEN), 0);
  // Compared as a difference, since the count covers the whole process and not just this test.
  const int before = platform::PresentCount();
  std::uint16_t pixels[4] = {};
  platform::PresentPixels(nullptr, pixels, 2, 2, 4, 16, 0xF800, 0x07E0, 0x001F);
  EXPECT_EQ(platform::PresentCount(), before + 1);
}

}  // namespace
