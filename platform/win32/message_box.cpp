/*
 * Turns a message box request into the id of a button. An installed hook answers first and alone;
 * otherwise the text goes to standard error, and then an SDL box or, with no display, the default
 * button answers. ButtonsOf feeds both the box and DefaultAnswer, so they agree on the ids and
 * their order.
 */
#include "platform/win32/message_box.h"
#include "platform/win32/display_env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#if ZV_HAVE_SDL2
#include <SDL.h>
#endif

namespace platform {
namespace {

// Built on first use, as is the hook below, so a hook can be installed even from another file's
// static initialiser.
std::mutex& HookMutex() {
  static std::mutex m;
  return m;
}

MessageBoxHook& Hook() {
  static MessageBoxHook hook;
  return hook;
}

struct Button {
  int id;
  const char* label;
};

// Never empty: an unknown set becomes a lone OK, and callers rely on that when they fall back to
// button 0.
std::vector<Button> ButtonsOf(UINT type) {
  switch (type & 0x0F) {
    case MB_OKCANCEL: return {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
    case MB_ABORTRETRYIGNORE: return {{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}};
    case MB_YESNOCANCEL: return {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}};
    case MB_YESNO: return {{IDYES, "Yes"}, {IDNO, "No"}};
    case MB_RETRYCANCEL: return {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}};
    default: return {{IDOK, "OK"}};
  }
}

#if ZV_HAVE_SDL2
bool DisplayAvailable() { return platform::DisplayRequested(); }

int ShowSdlBox(const MessageBoxCall& call) {
  std::vector<Button> buttons = ButtonsOf(call.type);
  std::vector<SDL_MessageBoxButtonData> data;
  const size_t def = ((call.type >> 8) & 0x0F) < buttons.size() ? ((call.type >> 8) & 0x0F) : 0;
  for (size_t i = 0; i < buttons.size(); ++i) {
    SDL_MessageBoxButtonData b{};
    b.flags = i == def ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0;
    b.buttonid = buttons[i].id;
    b.text = buttons[i].label;
    data.push_back(b);
  }
  SDL_MessageBoxData box{};
  // The icon is a number, not separate flags: 0x30 for a warning contains the error's 0x10 bit, so
  // the whole field is compared.
  const UINT icon = call.type & 0xF0;
  box.flags = icon == MB_ICONERROR     ? SDL_MESSAGEBOX_ERROR
              : icon == MB_ICONWARNING ? SDL_MESSAGEBOX_WARNING
                                       : SDL_MESSAGEBOX_INFORMATION;
  // The box only borrows these strings and the button array; `call` and `data` must live until
  // SDL_ShowMessageBox returns.
  box.title = call.caption.c_str();
  box.message = call.text.c_str();
  box.numbuttons = static_cast<int>(data.size());
  box.buttons = data.data();
  int answer = -1;
  if (SDL_ShowMessageBox(&box, &answer) != 0 || answer < 0) return DefaultAnswer(call.type);
  return answer;
}
#endif

}  // namespace

void SetMessageBoxHook(MessageBoxHook hook) {
  std::lock_guard<std::mutex> lock(HookMutex());
  Hook() = std::move(hook);
}

int DefaultAnswer(UINT type) {
  std::vector<Button> buttons = ButtonsOf(type);
  // Counts buttons from 0. MB_YESNO | MB_DEFBUTTON2 is 0x0104, which gives 1 and so IDNO; with
  // MB_DEFBUTTON3 the index 2 is out of range and IDYES is taken.
  const size_t def = (type >> 8) & 0x0F;
  return buttons[def < buttons.size() ? def : 0].id;
}

}  // namespace platform

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  platform::MessageBoxCall call{caption ? caption : "Error", text ? text : "", type};
  platform::MessageBoxHook hook;
  {
    std::lock_guard<std::mutex> lock(platform::HookMutex());
    // Copied under the lock but called after it is let go, so a hook may itself call
    // SetMessageBoxHook without deadlock.
    hook = platform::Hook();
  }
  if (hook) return hook(call);
  std::fprintf(stderr, "[%s] %s\n", call.caption.c_str(), call.text.c_str());
  std::fflush(stderr);
#if ZV_HAVE_SDL2
  if (platform::DisplayAvailable()) return platform::ShowSdlBox(call);
#endif
  return platform::DefaultAnswer(type);
}
