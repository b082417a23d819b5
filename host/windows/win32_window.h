// A top-level Win32 window that scales itself for the monitor's DPI, follows
// the user's light or dark setting in its title bar and hosts one child
// window filling its client area.
#pragma once

#include <windows.h>

#include <string>

namespace pos {

class Win32Window {
 public:
  struct Point {
    int x = 0;
    int y = 0;
  };
  struct Size {
    int width = 0;
    int height = 0;
  };
  // DPI of a monitor (an HMONITOR); the engine knows how to ask.
  using DpiQuery = unsigned int (*)(void* monitor);

  explicit Win32Window(DpiQuery dpiForMonitor);
  virtual ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  // Creates the window hidden at `origin` with `size`, both in logical pixels.
  // False when the window cannot be created or its content cannot be set up.
  bool Create(const std::wstring& title, const Point& origin, const Size& size);
  // Shows the window normally.
  void Show();
  // Runs the destroy hook, destroys the window if it still exists and gives up
  // the window class once no window object is left.
  void Destroy();
  // Makes `content` a child of this window that fills its client area and has
  // the focus.
  void SetChildContent(HWND content);
  // When true, destroying the window ends the message loop.
  void SetQuitOnClose(bool quitOnClose) { quitOnClose_ = quitOnClose; }
  RECT GetClientArea() const;
  HWND GetHandle() const { return window_; }

 protected:
  virtual LRESULT MessageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  // Sets up the window's content once the window exists.
  virtual bool OnCreate() { return true; }
  // Called before the window goes away.
  virtual void OnDestroy() {}

 private:
  static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
  static Win32Window* FromHandle(HWND window) noexcept;

  DpiQuery dpiForMonitor_;
  HWND window_ = nullptr;
  HWND childContent_ = nullptr;
  bool quitOnClose_ = false;
};

}  // namespace pos
