// View: the engine's child window (Windows). It paints the application's
// text centred on a background that follows the user's light or dark app
// theme, with fonts sized for the DPI of the monitor it is on.
//
// A frame is drawn into a back buffer (RenderFrame), so frames exist before
// the window is visible; painting copies the latest frame to the screen. The
// buffer is a device-independent bitmap, drawn in the process rather than by
// the display (under Wine a display bitmap makes every fill a round trip).
// A frame asked for while nothing it shows has changed (text, size, theme,
// DPI, fonts) keeps the pixels of the latest one and counts as drawn.
// At rest the buffer is let go: once a shown frame has stayed unchanged for
// kRestDelayMs (a one-shot timer, re-armed by each paint), the bitmap is
// released (a 1280×720 frame is 3.5 MB), and the next frame or paint draws
// it again.
// After each drawn frame the engine is told (next-frame callback, textures);
// after each paint of a visible window, that the frame was shown.
// Created parked under a hidden parent; the host re-parents it into its own
// window. Platform thread only. Its window procedure lets no exception out.
#ifndef EMBEDDING_STANDIN_VIEW_WIN32_H_
#define EMBEDDING_STANDIN_VIEW_WIN32_H_

#include <windows.h>

#include <string>

#include "embedding/standin/win32_handles.h"

namespace lattice_standin {

class Engine;

class View {
 public:
  // Null window() when the window could not be created.
  View(HWND parent, int width, int height, Engine* engine);
  ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  static constexpr UINT_PTR kRestTimer = 1;
  static constexpr UINT kRestDelayMs = 2000;

  HWND window() const { return window_; }
  // Whether the back buffer is held (false before the first frame and at rest).
  bool holds_frame() const { return static_cast<bool>(frame_); }
  void SetText(const std::string& utf8);
  // The text of the latest frame.
  const std::wstring& text() const { return text_; }
  // How many frames had their pixels drawn (the rest reused the latest).
  int frames_painted() const { return frames_painted_; }
  void ReloadFonts();
  // Theme or DPI may have changed: read them again and draw.
  void RefreshAppearance();
  void RenderFrame();
  void FrameSize(size_t* width, size_t* height) const;

  struct Colors {
    COLORREF background;
    COLORREF text;
  };
  static Colors ThemeColors(bool dark);
  bool dark() const { return dark_; }

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT HandleMessage(UINT message, WPARAM wparam, LPARAM lparam);
  void Paint();
  // Draws the frame of the current text, theme, `dpi` and `size` into the
  // back buffer, making it when missing or of another size. False when the
  // buffer cannot be made.
  bool DrawFrame(SIZE size, UINT dpi);
  // The DPI of the view's monitor, with fonts made for it.
  UINT CurrentDpi();
  void ReleaseFrame();
  // The latest frame is the one to show: paint it and tell the engine.
  void FrameReady();
  void ReadTheme();
  void EnsureFonts(UINT dpi);
  SIZE ClientSize() const;

  HWND window_ = nullptr;
  Engine* engine_;
  SIZE initial_size_;
  std::wstring text_;
  bool dark_ = false;
  UINT font_dpi_ = 0;
  UniqueFont title_font_;
  UniqueFont body_font_;
  // The back buffer: frame_ stays selected into frame_dc_ while the size
  // stays the same, so a frame is drawn into memory already touched
  // (declared in this order: the DC goes first, releasing the bitmap).
  UniqueBitmap frame_;
  UniqueMemoryDc frame_dc_;
  SIZE frame_size_{0, 0};
  // What frame_ shows, besides its size; frame_dpi_ 0 when it must be drawn
  // again.
  std::wstring frame_text_;
  bool frame_dark_ = false;
  UINT frame_dpi_ = 0;
  int frames_painted_ = 0;
  // The buffer was let go at rest: a paint draws the frame again.
  bool released_ = false;
};

}  // namespace lattice_standin

#endif  // EMBEDDING_STANDIN_VIEW_WIN32_H_
