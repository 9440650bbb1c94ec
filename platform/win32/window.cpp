/*
 * Imitates the window part of the Win32 API on one process-wide state: window records, a class
 * table and a single message queue, guarded by one mutex. A handle is the address of its window
 * record and is looked up again in each call that uses it. Peeking at the queue first pumps SDL,
 * whose events become queued messages; focus changes go straight to the window procedure instead.
 * Dispatched, sent and activation messages meet in Call, which runs the procedure after releasing
 * its own lock. When SDL is not running, the same records change and nothing is drawn.
 */
#include "platform/win32/window.h"
#include "platform/win32/display_env.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if ZV_HAVE_SDL2
#include <SDL.h>
#endif

namespace {

// One window. Its address serves as the HWND, so a record must never move; the list therefore
// holds pointers to the records.
struct Window {
  std::string class_name;
  WNDPROC proc = nullptr;
  RECT rect{};
  bool visible = false;
  bool topmost = false;
  bool active = false;
  int set_window_pos_calls = 0;
#if ZV_HAVE_SDL2
  // Null without a display or when SDL could not create the window. The renderer and texture below
  // stay null until PresentPixels first needs them.
  SDL_Window* sdl = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  // Size and format the texture was last created for; PresentPixels compares them with the new
  // picture.
  int tex_w = 0, tex_h = 0;
  Uint32 tex_format = 0;
#endif
};

struct State {
  // Guards everything below. Find, FindSdl and Post do not lock, so their callers must hold it.
  std::recursive_mutex mutex;
  std::map<std::string, WNDPROC> classes;  // by lower-case name
  std::vector<std::unique_ptr<Window>> windows;
  std::deque<MSG> queue;
  int presents = 0;
};

// Built on first use, so it is ready even when called during static initialisation.
State& st() {
  static State s;
  return s;
}

// Null gives an empty string, a name RegisterClassA refuses, so a null class name finds no class.
// The cast matters because tolower is undefined for negative char values.
std::string Lower(const char* s) {
  std::string out = s ? s : "";
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Compares addresses without reading through the handle, so null or special values such as
// HWND_TOPMOST simply find nothing. The result is valid only while the lock keeps the window from
// being destroyed.
Window* Find(HWND hwnd) {
  for (auto& w : st().windows)
    if (reinterpret_cast<HWND>(w.get()) == hwnd) return w.get();
  return nullptr;
}

// Cut to 32 bits, the count wraps after about 49.7 days.
DWORD Now() {
  using namespace std::chrono;
  return DWORD(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Appends without checking the handle; PostMessageA does that for outside callers. The cursor
// point stays zero.
void Post(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  MSG m{};
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wp;
  m.lParam = lp;
  m.time = Now();
  st().queue.push_back(m);
}

// Copies the procedure under the lock and runs it unlocked, so it may block, send messages or
// destroy its own window without holding up other threads. An unknown handle answers 0.
LRESULT Call(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  WNDPROC proc = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    Window* w = Find(hwnd);
    if (!w) return 0;
    proc = w->proc;
  }
  return proc ? proc(hwnd, message, wp, lp) : DefWindowProcA(hwnd, message, wp, lp);
}

// Tells the window only about a change. The flag is stored before the messages go out, so a
// procedure that asks for the same state again ends here instead of recursing. If it destroys the
// window during the first message, the second finds no window and does nothing.
void SetActive(HWND hwnd, bool active) {
  {
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    Window* w = Find(hwnd);
    if (!w || w->active == active) return;
    w->active = active;
  }
  Call(hwnd, WM_ACTIVATEAPP, active ? 1 : 0, 0);
  Call(hwnd, WM_ACTIVATE, active ? WA_ACTIVE : WA_INACTIVE, 0);
}

#if ZV_HAVE_SDL2
// Lets Pump see whether SDL runs without starting it.
bool g_sdl_started = false;

// Tries once and remembers the result: -1 not tried, 0 failed, 1 running. Storing 0 before the
// attempts makes each early return a lasting failure. Callers hold the lock, which also protects
// this static.
bool StartSdl() {
  static int state = -1;
  if (state >= 0) return state == 1;
  state = 0;
  if (!platform::DisplayRequested()) return false;
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  g_sdl_started = true;
  state = 1;
  return true;
}

// Null when the event belongs to no listed window, for example one destroyed while its events were
// still waiting.
Window* FindSdl(Uint32 id) {
  for (auto& w : st().windows)
    if (w->sdl && SDL_GetWindowID(w->sdl) == id) return w.get();
  return nullptr;
}

// Relies on SDL numbering letters, digits and F1 to F12 consecutively: SDLK_c becomes 'A' + 2 =
// 'C', and SDLK_F3 becomes 0x70 + 2 = 0x72. Left and right modifiers share one code, and 0 means
// the key has no counterpart and is dropped.
int VirtualKey(SDL_Keycode k) {
  if (k >= SDLK_a && k <= SDLK_z) return 'A' + (k - SDLK_a);
  if (k >= SDLK_0 && k <= SDLK_9) return '0' + (k - SDLK_0);
  if (k >= SDLK_F1 && k <= SDLK_F12) return VK_F1 + (k - SDLK_F1);
  switch (k) {
    case SDLK_BACKSPACE: return VK_BACK;
    case SDLK_TAB: return VK_TAB;
    case SDLK_RETURN: case SDLK_KP_ENTER: return VK_RETURN;
    case SDLK_ESCAPE: return VK_ESCAPE;
    case SDLK_SPACE: return VK_SPACE;
    case SDLK_PAGEUP: return VK_PRIOR;
    case SDLK_PAGEDOWN: return VK_NEXT;
    case SDLK_END: return VK_END;
    case SDLK_HOME: return VK_HOME;
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_INSERT: return VK_INSERT;
    case SDLK_DELETE: return VK_DELETE;
    case SDLK_PAUSE: return VK_PAUSE;
    case SDLK_LSHIFT: case SDLK_RSHIFT: return VK_SHIFT;
    case SDLK_LCTRL: case SDLK_RCTRL: return VK_CONTROL;
    case SDLK_LALT: case SDLK_RALT: return VK_MENU;
    default: return 0;
  }
}

// Turns pending SDL events into window messages.
void Pump() {
  if (!g_sdl_started) return;
  SDL_Event e;
  // Focus changes wait here until the lock is released, because SetActive runs window procedures.
  // They are therefore delivered after the whole batch has been queued, but in their own order.
  std::vector<std::pair<HWND, bool>> activations;
  {
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    while (SDL_PollEvent(&e)) {
      if (e.type == SDL_WINDOWEVENT) {
        Window* w = FindSdl(e.window.windowID);
        if (!w) continue;
        HWND h = reinterpret_cast<HWND>(w);
        switch (e.window.event) {
          // Closing is only a request: the window lives until its procedure lets DefWindowProcA
          // destroy it.
          case SDL_WINDOWEVENT_CLOSE: Post(h, WM_CLOSE, 0, 0); break;
          case SDL_WINDOWEVENT_FOCUS_GAINED: activations.push_back({h, true}); break;
          case SDL_WINDOWEVENT_FOCUS_LOST: activations.push_back({h, false}); break;
          case SDL_WINDOWEVENT_MOVED: {
            // The event carries only the new corner, so the size is saved first and the far edges
            // rebuilt from it.
            LONG wd = w->rect.right - w->rect.left, ht = w->rect.bottom - w->rect.top;
            w->rect = {e.window.data1, e.window.data2, e.window.data1 + wd, e.window.data2 + ht};
            // x goes in the low 16 bits and y in the next 16: (100, 50) gives 50 * 65536 + 100 =
            // 3276900. The masks stop a negative x from spilling into y.
            Post(h, WM_MOVE, 0, LPARAM((e.window.data1 & 0xFFFF) | ((e.window.data2 & 0xFFFF) << 16)));
            break;
          }
          default: break;
        }
      } else if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
        Window* w = FindSdl(e.key.windowID);
        if (!w) continue;
        int vk = VirtualKey(e.key.keysym.sym);
        if (!vk) continue;
        HWND h = reinterpret_cast<HWND>(w);
        // Bit 0 is a repeat count of 1, and bits 16 to 23 hold the low byte of SDL's scancode.
        LPARAM lp = 1 | (LPARAM(e.key.keysym.scancode & 0xFF) << 16);
        if (e.type == SDL_KEYDOWN) {
          // Bit 30 says the key was already down, which lets a procedure tell auto-repeat from a
          // fresh press.
          if (e.key.repeat) lp |= LPARAM(1) << 30;
          Post(h, WM_KEYDOWN, WPARAM(vk), lp);
          // Keys that type a control character.
          if (vk == VK_RETURN || vk == VK_ESCAPE || vk == VK_BACK || vk == VK_TAB) Post(h, WM_CHAR, WPARAM(vk), lp);
        } else {
          // A release has both bits set: 30, the key was down before, and 31, it is going up.
          lp |= (LPARAM(1) << 30) | (LPARAM(1) << 31);
          Post(h, WM_KEYUP, WPARAM(vk), lp);
        }
      } else if (e.type == SDL_TEXTINPUT) {
        Window* w = FindSdl(e.text.windowID);
        if (!w) continue;
        // UTF-8 to single-byte characters; what has no Latin-1 form is dropped.
        const unsigned char* p = reinterpret_cast<const unsigned char*>(e.text.text);
        while (*p) {
          unsigned cp = *p++;
          // Two-byte sequence: C3 A9 gives (3 << 6) | 0x29 = 0xE9. Checking the next byte first
          // keeps a cut-off sequence from reading past the terminating zero.
          if (cp >= 0xC0 && cp < 0xE0 && (*p & 0xC0) == 0x80) {
            cp = ((cp & 0x1F) << 6) | (*p++ & 0x3F);
          } else if (cp >= 0x80) {
            while ((*p & 0xC0) == 0x80) ++p;
            // Longer sequences and stray bytes are skipped along with their continuation bytes, so
            // decoding resumes at the next character.
            continue;
          }
          // Two bytes can encode up to 0x7FF, so a value such as C4 80 = 256 still has to be
          // dropped here.
          if (cp < 256) Post(reinterpret_cast<HWND>(w), WM_CHAR, WPARAM(cp), 1);
        }
      } else if (e.type == SDL_QUIT) {
        // Quitting asks each window to close; WM_QUIT comes only from PostQuitMessage or an
        // explicit post.
        for (auto& w : st().windows) Post(reinterpret_cast<HWND>(w.get()), WM_CLOSE, 0, 0);
      }
    }
  }
  for (auto& [h, a] : activations) SetActive(h, a);
}
#else
void Pump() {}
#endif

// A null window accepts messages for any window, and a range of 0 to 0 means no range filter.
// Otherwise both bounds are inclusive.
bool Matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
  if (hwnd && m.hwnd != hwnd) return false;
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

}  // namespace

namespace platform {

// The first call may itself start SDL video.
bool HasDisplay() {
#if ZV_HAVE_SDL2
  std::lock_guard<std::recursive_mutex> lock(st().mutex);
  return StartSdl();
#else
  return false;
#endif
}

void PresentPixels(HWND hwnd, const void* pixels, int width, int height, int pitch, int bits, DWORD red_mask,
                   DWORD green_mask, DWORD blue_mask) {
  std::lock_guard<std::recursive_mutex> lock(st().mutex);
  // Counted before any check, so calls that draw nothing count too.
  ++st().presents;
#if ZV_HAVE_SDL2
  Window* w = Find(hwnd);
  if (!w || !w->sdl || !pixels || width <= 0 || height <= 0) return;
  if (!w->renderer) {
    w->renderer = SDL_CreateRenderer(w->sdl, -1, 0);
    if (!w->renderer) return;
  }
  // The masks select the SDL format: 16 bits with F800, 07E0 and 001F is RGB565. A layout SDL does
  // not know is not drawn.
  Uint32 format = SDL_MasksToPixelFormatEnum(bits, red_mask, green_mask, blue_mask, 0);
  if (format == SDL_PIXELFORMAT_UNKNOWN) return;
  // The texture is reused from frame to frame and rebuilt only when size or format changes. If
  // creation fails it stays null, so the next call tries again.
  if (!w->texture || w->tex_w != width || w->tex_h != height || w->tex_format != format) {
    if (w->texture) SDL_DestroyTexture(w->texture);
    w->texture = SDL_CreateTexture(w->renderer, format, SDL_TEXTUREACCESS_STREAMING, width, height);
    w->tex_w = width;
    w->tex_h = height;
    w->tex_format = format;
    if (!w->texture) return;
  }
  SDL_UpdateTexture(w->texture, nullptr, pixels, pitch);
  SDL_RenderClear(w->renderer);
  // Null rectangles stretch the whole picture over the whole window.
  SDL_RenderCopy(w->renderer, w->texture, nullptr, nullptr);
  SDL_RenderPresent(w->renderer);
#else
  (void)hwnd, (void)pixels, (void)width, (void)height, (void)pitch, (void)bits;
  (void)red_mask, (void)green_mask, (void)blue_mask;
#endif
}

int PresentCount() {
  std::lock_guard<std::recursive_mutex> lock(st().mutex);
  return st().presents;
}

bool GetWindowState(HWND hwnd, WindowState* state) {
  std::lock_guard<std::recursive_mutex> lock(st().mutex);
  Window* w = Find(hwnd);
  if (!w || !state) return false;
  *state = {w->rect, w->visible, w->topmost, w->active, w->set_window_pos_calls};
  return true;
}

}  // namespace platform

// Returns 0 for a missing or empty name and for one already registered, ignoring case. Classes are
// never removed, so the new count works as a unique atom, starting at 1.
ATOM RegisterClassA(const WNDCLASSA* wc) {
  if (!wc || !wc->lpszClassName || !*wc->lpszClassName) return 0;
  std::lock_guard<std::recursive_mutex> lock(st().mutex);
  std::string name = Lower(wc->lpszClassName);
  if (st().classes.count(name)) return 0;
  st().classes[name] = wc->lpfnWndProc;
  return ATOM(st().classes.size());
}

HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR title, DWORD style, int x, int y, int width,
                     int height, HWND, void*, HINSTANCE, void*) {
  HWND hwnd;
  {
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    auto w = std::make_unique<Window>();
    w->class_name = class_name ? class_name : "";
    auto it = st().classes.find(Lower(class_name));
    // An unknown class is not an error; the window just has no procedure.
    w->proc = it == st().classes.end() ? nullptr : it->second;
    if (x == CW_USEDEFAULT) x = 0;
    if (y == CW_USEDEFAULT) y = 0;
    if (width == CW_USEDEFAULT || width <= 0) width = 640;
    if (height == CW_USEDEFAULT || height <= 0) height = 480;
    w->rect = {x, y, x + width, y + height};
    w->topmost = (ex_style & WS_EX_TOPMOST) != 0;
#if ZV_HAVE_SDL2
    if (StartSdl()) {
      // Created hidden; ShowWindow reveals it later. SDL centres it, so the requested x and y give
      // way to the position read back below.
      w->sdl = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                SDL_WINDOW_HIDDEN);
      if (w->sdl) {
        int sx = 0, sy = 0;
        SDL_GetWindowPosition(w->sdl, &sx, &sy);
        w->rect = {sx, sy, sx + width, sy + height};
      }
    }
#else
    (void)title;
#endif
    hwnd = reinterpret_cast<HWND>(w.get());
    // The window must be listed before WM_CREATE goes out, because Call and anything the procedure
    // does with the handle look it up there.
    st().windows.push_back(std::move(w));
  }
  // The procedure can refuse creation with -1. The window then still receives WM_DESTROY before
  // the caller gets null.
  if (Call(hwnd, WM_CREATE, 0, 0) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

// WM_DESTROY is sent while the window still exists, so the procedure can use the handle one last
// time. If it destroys the window itself, the search below finds nothing more to free.
BOOL DestroyWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
  Call(hwnd, WM_DESTROY, 0, 0);
  std::lock_guard<std::recursive_mutex> lock(st().mutex);
  auto& ws = st().windows;
  for (auto it = ws.begin(); it != ws.end(); ++it) {
    if (reinterpret_cast<HWND>(it->get()) != hwnd) continue;
#if ZV_HAVE_SDL2
    // Texture, renderer and window go in this order, each before the object it was made from.
    if ((*it)->texture) SDL_DestroyTexture((*it)->texture);
    if ((*it)->renderer) SDL_DestroyRenderer((*it)->renderer);
    if ((*it)->sdl) SDL_DestroyWindow((*it)->sdl);
#endif
    ws.erase(it);
    break;
  }
  auto& q = st().queue;
  // Drops the messages still waiting for the window. A WM_QUIT posted during WM_DESTROY has a null
  // handle and survives.
  for (auto it = q.begin(); it != q.end();) it = it->hwnd == hwnd ? q.erase(it) : it + 1;
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  std::lock_guard<std::recursive_mutex> lock(st().mutex);
  return Find(hwnd) ? TRUE : FALSE;
}

// Returns whether the window was visible before, not whether the call worked. A minimised window
// counts as not visible. The activation messages follow after the lock is released.
BOOL ShowWindow(HWND hwnd, int command) {
  bool was_visible;
  bool activate;
  {
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    Window* w = Find(hwnd);
    if (!w) return FALSE;
    was_visible = w->visible;
    w->visible = command != SW_HIDE && command != SW_MINIMIZE;
    activate = w->visible && command != SW_MINIMIZE;
#if ZV_HAVE_SDL2
    if (w->sdl) {
      if (w->visible) {
        SDL_ShowWindow(w->sdl);
        SDL_RaiseWindow(w->sdl);
      } else if (command == SW_MINIMIZE) {
        SDL_MinimizeWindow(w->sdl);
      } else {
        SDL_HideWindow(w->sdl);
      }
    }
#endif
  }
  if (activate) SetActive(hwnd, true);
  if (command == SW_MINIMIZE) SetActive(hwnd, false);
  return was_visible ? TRUE : FALSE;
}

// Sends no WM_PAINT; it only reports whether the window exists.
BOOL UpdateWindow(HWND hwnd) { return IsWindow(hwnd); }

BOOL SetForegroundWindow(HWND hwnd) {
  if (!IsWindow(hwnd)) return FALSE;
#if ZV_HAVE_SDL2
  {
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    if (Window* w = Find(hwnd); w && w->sdl) SDL_RaiseWindow(w->sdl);
  }
#endif
  // Activates at once, without waiting for SDL; its later focus event then finds the state already
  // set and sends nothing.
  SetActive(hwnd, true);
  return TRUE;
}

BOOL SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags) {
  std::lock_guard<std::recursive_mutex> lock(st().mutex);
  Window* w = Find(hwnd);
  if (!w) return FALSE;
  ++w->set_window_pos_calls;
  // Only the two topmost handles change the flag; HWND_TOP and HWND_BOTTOM leave it as it is.
  if (!(flags & SWP_NOZORDER)) {
    if (insert_after == HWND_TOPMOST) w->topmost = true;
    if (insert_after == HWND_NOTOPMOST) w->topmost = false;
  }
  // The size is taken before the corner moves, since the rectangle stores edges. Moving {10, 20,
  // 110, 70} to (0, 0) with SWP_NOSIZE keeps 100 x 50 and gives {0, 0, 100, 50}.
  LONG wd = w->rect.right - w->rect.left, ht = w->rect.bottom - w->rect.top;
  if (!(flags & SWP_NOMOVE)) w->rect.left = x, w->rect.top = y;
  if (!(flags & SWP_NOSIZE)) wd = cx, ht = cy;
  w->rect.right = w->rect.left + wd;
  w->rect.bottom = w->rect.top + ht;
  if (flags & SWP_SHOWWINDOW) w->visible = true;
  if (flags & SWP_HIDEWINDOW) w->visible = false;
#if ZV_HAVE_SDL2
  if (w->sdl) {
    if (!(flags & SWP_NOMOVE)) SDL_SetWindowPosition(w->sdl, x, y);
    if (!(flags & SWP_NOSIZE)) SDL_SetWindowSize(w->sdl, cx, cy);
    if (flags & SWP_SHOWWINDOW) SDL_ShowWindow(w->sdl);
    if (flags & SWP_HIDEWINDOW) SDL_HideWindow(w->sdl);
  }
#endif
  return TRUE;
}

// Windows have no frame here, so the client area is the full size with its origin at 0, 0.
BOOL GetClientRect(HWND hwnd, RECT* rect) {
  std::lock_guard<std::recursive_mutex> lock(st().mutex);
  Window* w = Find(hwnd);
  if (!w || !rect) return FALSE;
  *rect = {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  std::lock_guard<std::recursive_mutex> lock(st().mutex);
  Window* w = Find(hwnd);
  if (!w || !rect) return FALSE;
  *rect = w->rect;
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
  std::lock_guard<std::recursive_mutex> lock(st().mutex);
  Window* w = Find(hwnd);
  if (!w || !point) return FALSE;
  point->x += w->rect.left;
  point->y += w->rect.top;
  return TRUE;
}

// Uses the desktop size of the first display, or 1024 x 768 when SDL is not running or cannot
// tell. Other indices give 0.
int GetSystemMetrics(int index) {
  int width = 1024, height = 768;
#if ZV_HAVE_SDL2
  {
    std::lock_guard<std::recursive_mutex> lock(st().mutex);
    SDL_DisplayMode mode;
    if (StartSdl() && SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0) {
      width = mode.w;
      height = mode.h;
    }
  }
#endif
  if (index == SM_CXSCREEN) return width;
  if (index == SM_CYSCREEN) return height;
  return 0;
}

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT lo, UINT hi, UINT remove) {
  // Runs before the lock is taken, because pumping may call window procedures.
  Pump();
  std::lock_guard<std::recursive_mutex> lock(st().mutex);
  auto& q = st().queue;
  for (auto it = q.begin(); it != q.end(); ++it) {
    // WM_QUIT passes every filter, so a loop that watches one window or range still ends.
    if (!Matches(*it, hwnd, lo, hi) && it->message != WM_QUIT) continue;
    if (msg) *msg = *it;
    // Without PM_REMOVE the message stays queued and the next call finds it again.
    if (remove & PM_REMOVE) q.erase(it);
    return TRUE;
  }
  return FALSE;
}

// Waits by peeking about once a millisecond, which also keeps SDL events flowing. It returns FALSE
// only for WM_QUIT, the usual end of a message loop.
BOOL GetMessageA(MSG* msg, HWND hwnd, UINT lo, UINT hi) {
  MSG m{};
  while (!PeekMessageA(&m, hwnd, lo, hi, PM_REMOVE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (msg) *msg = m;
  return m.message == WM_QUIT ? FALSE : TRUE;
}

BOOL TranslateMessage(const MSG* msg) { return msg && (msg->message == WM_KEYDOWN || msg->message == WM_SYSKEYDOWN); }

LRESULT DispatchMessageA(const MSG* msg) {
  // Messages without a window, WM_QUIT among them, reach no procedure.
  if (!msg || !msg->hwnd) return 0;
  return Call(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

BOOL PostMessageA(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  std::lock_guard<std::recursive_mutex> lock(st().mutex);
  // A null handle is allowed and queues a message that belongs to no window.
  if (hwnd && !Find(hwnd)) return FALSE;
  Post(hwnd, message, wp, lp);
  return TRUE;
}

// Skips the queue: the procedure runs on the calling thread and has finished on return.
LRESULT SendMessageA(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) { return Call(hwnd, message, wp, lp); }

// Joins the end of the queue, so messages posted earlier come out first in an unfiltered loop. The
// exit code travels in wParam.
void PostQuitMessage(int exit_code) {
  std::lock_guard<std::recursive_mutex> lock(st().mutex);
  Post(nullptr, WM_QUIT, WPARAM(exit_code), 0);
}

// Closing destroys the window. The 0 for everything else also lets WM_CREATE succeed.
LRESULT DefWindowProcA(HWND hwnd, UINT message, WPARAM, LPARAM) {
  if (message == WM_CLOSE) DestroyWindow(hwnd);
  return 0;
}
