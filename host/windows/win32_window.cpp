#include "host/windows/win32_window.h"

#include <dwmapi.h>

#include "host/windows/window_frame.h"

namespace pos {
namespace {

constexpr const wchar_t kWindowClassName[] = L"KESTRIN_RUNNER_WIN32_WINDOW";
constexpr int kIconResourceId = 101;

// Not in every SDK's headers under this name.
constexpr DWORD kDwmUseImmersiveDarkMode = 20;

constexpr const wchar_t kPersonalizeKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr const wchar_t kAppsUseLightTheme[] = L"AppsUseLightTheme";

// Shared by every window object of the process.
int liveWindowCount = 0;
bool windowClassRegistered = false;

bool registerWindowClass(WNDPROC procedure) {
  if (windowClassRegistered) return true;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSW windowClass{};
  windowClass.style = CS_HREDRAW | CS_VREDRAW;
  windowClass.lpfnWndProc = procedure;
  windowClass.cbClsExtra = 0;
  windowClass.cbWndExtra = 0;
  windowClass.hInstance = instance;
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResourceId));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = nullptr;
  windowClass.lpszMenuName = nullptr;
  windowClass.lpszClassName = kWindowClassName;
  windowClassRegistered = RegisterClassW(&windowClass) != 0;
  return windowClassRegistered;
}

void unregisterWindowClass() {
  // Fails while a window of the class still exists; the flag stays set then
  // and the last destroy tries again.
  if (windowClassRegistered && UnregisterClassW(kWindowClassName, GetModuleHandleW(nullptr))) {
    windowClassRegistered = false;
  }
}

// Scales the non-client area (caption, borders) with the monitor's DPI where
// Windows offers it; looked up at run time as older systems lack it.
void enableNonClientDpiScalingIfPresent(HWND window) {
  HMODULE user32 = LoadLibraryW(L"User32.dll");
  if (user32 == nullptr) return;
  using EnableNonClientDpiScalingFn = BOOL(WINAPI*)(HWND);
  const FARPROC proc = GetProcAddress(user32, "EnableNonClientDpiScaling");
  if (proc != nullptr) {
    reinterpret_cast<EnableNonClientDpiScalingFn>(reinterpret_cast<void (*)()>(proc))(window);
  }
  FreeLibrary(user32);
}

// Dark title bar when the user's apps use the dark theme; without the setting
// the system's default stays.
void applyTitleBarTheme(HWND window) {
  DWORD lightTheme = 0;
  DWORD size = sizeof(lightTheme);
  const LONG status = RegGetValueW(HKEY_CURRENT_USER, kPersonalizeKey, kAppsUseLightTheme,
                                   RRF_RT_REG_DWORD, nullptr, &lightTheme, &size);
  if (status != ERROR_SUCCESS) return;
  BOOL dark = lightTheme == 0 ? TRUE : FALSE;
  DwmSetWindowAttribute(window, kDwmUseImmersiveDarkMode, &dark, sizeof(dark));
}

}  // namespace

Win32Window::Win32Window(DpiQuery dpiForMonitor) : dpiForMonitor_(dpiForMonitor) {
  ++liveWindowCount;
}

Win32Window::~Win32Window() {
  --liveWindowCount;
  Destroy();
}

bool Win32Window::Create(const std::wstring& title, const Point& origin, const Size& size) {
  Destroy();
  if (!registerWindowClass(&Win32Window::WndProc)) return false;

  const POINT target{origin.x, origin.y};
  HMONITOR monitor = MonitorFromPoint(target, MONITOR_DEFAULTTONEAREST);
  const unsigned int dpi = dpiForMonitor_ != nullptr ? dpiForMonitor_(monitor) : kLogicalDpi;
  const WindowFrame frame = scaleWindowFrame({origin.x, origin.y, size.width, size.height}, dpi);

  HWND window =
      CreateWindowExW(0, kWindowClassName, title.c_str(), WS_OVERLAPPEDWINDOW, frame.x, frame.y,
                      frame.width, frame.height, nullptr, nullptr, GetModuleHandleW(nullptr), this);
  if (window == nullptr) return false;
  applyTitleBarTheme(window);
  return OnCreate();
}

// A terminal fills its screen: maximised, so the title bar and the taskbar stay reachable.
void Win32Window::Show() {
  if (window_ != nullptr) ShowWindow(window_, SW_SHOWMAXIMIZED);
}

void Win32Window::Destroy() {
  OnDestroy();
  if (window_ != nullptr) {
    // Forgotten first: DestroyWindow sends WM_DESTROY back through here.
    HWND window = window_;
    window_ = nullptr;
    DestroyWindow(window);
  }
  if (liveWindowCount == 0) unregisterWindowClass();
}

void Win32Window::SetChildContent(HWND content) {
  childContent_ = content;
  SetParent(content, window_);
  const RECT frame = GetClientArea();
  MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top,
             TRUE);
  SetFocus(childContent_);
}

RECT Win32Window::GetClientArea() const {
  RECT frame{};
  if (window_ != nullptr) GetClientRect(window_, &frame);
  return frame;
}

Win32Window* Win32Window::FromHandle(HWND window) noexcept {
  return reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK Win32Window::WndProc(HWND window, UINT message, WPARAM wparam,
                                      LPARAM lparam) noexcept {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    auto* self = static_cast<Win32Window*>(create->lpCreateParams);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    enableNonClientDpiScalingIfPresent(window);
    self->window_ = window;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  if (Win32Window* self = FromHandle(window)) {
    return self->MessageHandler(window, message, wparam, lparam);
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::MessageHandler(HWND window, UINT message, WPARAM wparam,
                                    LPARAM lparam) noexcept {
  switch (message) {
    case WM_DESTROY:
      window_ = nullptr;
      Destroy();
      if (quitOnClose_) PostQuitMessage(0);
      return 0;

    case WM_DPICHANGED: {
      const auto* suggested = reinterpret_cast<const RECT*>(lparam);
      SetWindowPos(window, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }

    case WM_SIZE:
      if (childContent_ != nullptr) {
        const RECT frame = GetClientArea();
        MoveWindow(childContent_, frame.left, frame.top, frame.right - frame.left,
                   frame.bottom - frame.top, TRUE);
      }
      return 0;

    case WM_ACTIVATE:
      if (childContent_ != nullptr) SetFocus(childContent_);
      return 0;

    case WM_DWMCOLORIZATIONCOLORCHANGED:
      applyTitleBarTheme(window);
      return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace pos
