/*
 * Draws the application's text into an in-memory 32-bit DIB, a title line above a body, centred on
 * theme colours with fonts made for the monitor's DPI, and copies that buffer to the child window
 * on paint. SetText, ReloadFonts, RefreshAppearance and size or DPI messages all go through
 * RenderFrame, which redraws only when text, size, theme or DPI differ from what the buffer holds
 * and in either case invalidates the window and tells the engine a frame was drawn. Paint blits
 * the buffer and, for a visible window, arms the one-shot rest timer and tells the engine the
 * frame was shown; when the timer fires the buffer is released and the next paint redraws it
 * without reporting a new frame. WindowProc ties each HWND to its View through GWLP_USERDATA from
 * WM_NCCREATE to WM_NCDESTROY.
 */
#include "embedding/standin/view_win32.h"

#include <algorithm>

#include "embedding/lattice_windows.h"
#include "embedding/standin/engine.h"
#include "embedding/standin/guarded_call.h"
#include "embedding/standin/startup_timing.h"

namespace lattice_standin {
namespace {

constexpr wchar_t kViewClass[] = L"LatticeStandinView";
constexpr COLORREF kLightBackground = RGB(0xFA, 0xFA, 0xFA);
constexpr COLORREF kLightText = RGB(0x20, 0x21, 0x24);
constexpr COLORREF kDarkBackground = RGB(0x20, 0x21, 0x24);
constexpr COLORREF kDarkText = RGB(0xE8, 0xEA, 0xED);
// Point sizes of the first line and of the rest.
constexpr int kTitlePoints = 28;
constexpr int kBodyPoints = 12;

// Two passes, measuring and then converting; empty input, or a measure of 0 on failure, gives an
// empty string.
std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) {
    return std::wstring();
  }
  int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(std::max(size, 0)), L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), size);
  }
  return wide;
}

// A negative height asks for character height in pixels: points × dpi / 72, so 12 pt at 144 DPI
// gives -24.
HFONT MakeFont(int points, UINT dpi, int weight) {
  return CreateFontW(-MulDiv(points, static_cast<int>(dpi), 72), 0, 0, 0, weight, FALSE, FALSE,
                     FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                     CLEARTYPE_QUALITY, DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
}

}  // namespace

View::Colors View::ThemeColors(bool dark) {
  return dark ? Colors{kDarkBackground, kDarkText} : Colors{kLightBackground, kLightText};
}

// Each side is raised to at least 1, so the fallback size in ClientSize is never empty.
View::View(HWND parent, int width, int height, Engine* engine)
    : engine_(engine), initial_size_{std::max(width, 1), std::max(height, 1)} {
  static const bool registered = [] {
    WNDCLASSW window_class{};
    window_class.style = CS_HREDRAW | CS_VREDRAW;
    window_class.lpfnWndProc = WindowProc;
    window_class.hInstance = ThisModule();
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = kViewClass;
    return RegisterClassW(&window_class) != 0;
  }();
  (void)registered;
  // Read before the window exists, so the first frame already uses the theme.
  ReadTheme();
  // `this` goes in as the creation parameter; WindowProc stores it at WM_NCCREATE, so window_ is
  // set while CreateWindowExW is still running.
  window_ = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0,
                            initial_size_.cx, initial_size_.cy, parent, nullptr, ThisModule(),
                            this);
}

View::~View() {
  // Skipped when the window is already gone, for example with its parent, since WM_NCDESTROY then
  // cleared window_.
  if (window_ != nullptr) {
    HWND window = window_;
    DestroyWindow(window);  // WM_NCDESTROY clears window_
  }
}

void View::SetText(const std::string& utf8) {
  text_ = Utf8ToWide(utf8);
  RenderFrame();
}

void View::ReloadFonts() {
  // Dropping the fonts makes EnsureFonts build new ones, and clearing frame_dpi_ makes the
  // RenderFrame comparison fail so the text is drawn with them.
  title_font_.reset();
  body_font_.reset();
  font_dpi_ = 0;
  frame_dpi_ = 0;
  RenderFrame();
}

void View::RefreshAppearance() {
  ReadTheme();
  RenderFrame();
}

void View::FrameSize(size_t* width, size_t* height) const {
  SIZE size = ClientSize();
  *width = static_cast<size_t>(size.cx);
  *height = static_cast<size_t>(size.cy);
}

// Falls back to the construction size while the window is missing or its client area is empty, so
// a frame is never zero-sized.
SIZE View::ClientSize() const {
  RECT client{};
  if (window_ != nullptr && GetClientRect(window_, &client) && client.right > 0 &&
      client.bottom > 0) {
    return SIZE{client.right, client.bottom};
  }
  return initial_size_;
}

void View::ReadTheme() {
  DWORD light = 1;
  DWORD size = sizeof(light);
  // A zero AppsUseLightTheme means dark; any other value means light.
  if (RegGetValueW(HKEY_CURRENT_USER,
                   L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light,
                   &size) != ERROR_SUCCESS) {
    light = 1;  // No preference recorded: the system default is light.
  }
  dark_ = light == 0;
}

void View::EnsureFonts(UINT dpi) {
  // Rebuilt only when the DPI differs or either font was dropped.
  if (font_dpi_ == dpi && title_font_ && body_font_) {
    return;
  }
  title_font_.reset(MakeFont(kTitlePoints, dpi, FW_SEMIBOLD));
  body_font_.reset(MakeFont(kBodyPoints, dpi, FW_NORMAL));
  font_dpi_ = dpi;
}

UINT View::CurrentDpi() {
  const UINT dpi =
      LatticeDesktopGetDpiForMonitor(MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST));
  EnsureFonts(dpi);
  return dpi;
}

void View::RenderFrame() {
  if (window_ == nullptr) {
    return;
  }
  const SIZE size = ClientSize();
  const UINT dpi = CurrentDpi();
  // When all inputs match, nothing is drawn but the engine is still told, so a frame request is
  // answered even when nothing changed.
  if (frame_ && frame_dpi_ == dpi && frame_dark_ == dark_ && frame_text_ == text_ &&
      frame_size_.cx == size.cx && frame_size_.cy == size.cy) {
    FrameReady();  // the same pixels again
    return;
  }
  // If the buffer cannot be made, no frame is reported to the engine.
  if (!DrawFrame(size, dpi)) {
    return;
  }
  ++frames_painted_;
  FrameReady();
}

void View::ReleaseFrame() {
  if (!frame_) {
    return;
  }
  frame_dc_.reset();  // the DC first: it holds the bitmap
  frame_.reset();
  // Lets Paint know it must draw the frame again rather than show nothing.
  released_ = true;
}

bool View::DrawFrame(SIZE size, UINT dpi) {
  // A buffer is made only when missing or of another size; otherwise the same bitmap is drawn
  // over.
  if (!frame_ || frame_size_.cx != size.cx || frame_size_.cy != size.cy) {
    WindowDc screen(window_);
    UniqueMemoryDc dc(CreateCompatibleDC(screen.get()));
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof(format.bmiHeader);
    format.bmiHeader.biWidth = size.cx;
    format.bmiHeader.biHeight = -size.cy;  // top-down
    format.bmiHeader.biPlanes = 1;
    // 32 bits per pixel: a 200×100 frame takes 80,000 bytes.
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    UniqueBitmap frame(
        CreateDIBSection(screen.get(), &format, DIB_RGB_COLORS, &pixels, nullptr, 0));
    // On failure the previous buffer, if any, is kept and the caller reports no frame.
    if (!dc || !frame) {
      return false;
    }
    SelectObject(dc.get(), frame.get());  // for the buffer's life
    frame_dc_ = std::move(dc);  // the old one first: it holds the old bitmap
    frame_ = std::move(frame);
    frame_size_ = size;
  }
  {
    HDC dc = frame_dc_.get();
    RECT all{0, 0, size.cx, size.cy};
    const Colors colors = ThemeColors(dark_);
    HBRUSH background = CreateSolidBrush(colors.background);
    FillRect(dc, &all, background);
    DeleteObject(background);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colors.text);

    // The first line is the title, the rest the body; the block is centred.
    const size_t line_end = text_.find(L'\n');
    // With no newline, substr(0, npos) takes all the text as the title and the body stays empty.
    const std::wstring title = text_.substr(0, line_end);
    const std::wstring body = line_end == std::wstring::npos ? L"" : text_.substr(line_end + 1);
    // Scaled from 96 DPI: at 144 DPI the margin is 36 px and the gap 18 px.
    const int margin = MulDiv(24, static_cast<int>(dpi), 96);
    const int gap = MulDiv(12, static_cast<int>(dpi), 96);
    const UINT flags = DT_CENTER | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS;
    // The right edge stays at least one pixel right of the left, so a window narrower than two
    // margins still gets a box to wrap in.
    RECT title_box{margin, 0, std::max<LONG>(size.cx - margin, margin + 1), 0};
    RECT body_box = title_box;
    {
      SelectedObject font(dc, title_font_.get());
      // DT_CALCRECT only measures, setting the box's bottom to the wrapped height without drawing,
      // each part with its own font selected.
      DrawTextW(dc, title.c_str(), -1, &title_box, flags | DT_CALCRECT);
    }
    {
      SelectedObject font(dc, body_font_.get());
      DrawTextW(dc, body.c_str(), -1, &body_box, flags | DT_CALCRECT);
    }
    const int title_height = title_box.bottom - title_box.top;
    const int body_height = body.empty() ? 0 : body_box.bottom - body_box.top;
    // For a height of 300, a title of 40, a gap of 12 and a body of 20, top is (300 - 72) / 2 =
    // 114; it is clamped to 0 when the text is taller than the window.
    int top = std::max<LONG>(0, (size.cy - title_height - (body.empty() ? 0 : gap) - body_height) / 2);
    title_box = RECT{margin, top, std::max<LONG>(size.cx - margin, margin + 1), top + title_height};
    {
      SelectedObject font(dc, title_font_.get());
      DrawTextW(dc, title.c_str(), -1, &title_box, flags);
    }
    if (!body.empty()) {
      top += title_height + gap;
      body_box = RECT{margin, top, std::max<LONG>(size.cx - margin, margin + 1), top + body_height};
      SelectedObject font(dc, body_font_.get());
      DrawTextW(dc, body.c_str(), -1, &body_box, flags);
    }
  }
  // Recorded so RenderFrame can tell when a later request changes nothing.
  frame_text_ = text_;
  frame_dark_ = dark_;
  frame_dpi_ = dpi;
  released_ = false;
  return true;
}

void View::FrameReady() {
  // FALSE skips the erase; the frame covers the whole client area.
  InvalidateRect(window_, nullptr, FALSE);
  MarkStartup(StartupMilestone::kFirstFrameDrawn);
  engine_->OnFrameDrawn();
}

void View::Paint() {
  // Only after a release at rest; before the first frame nothing is drawn here, and DrawFrame
  // alone does not report a frame to the engine.
  if (!frame_ && released_) {
    // Let go at rest: the same frame again, not a new one for the engine.
    DrawFrame(ClientSize(), CurrentDpi());
  }
  PAINTSTRUCT paint;
  HDC target = BeginPaint(window_, &paint);
  // Before the first frame the paint only validates the window and draws nothing.
  if (target != nullptr && frame_) {
    BitBlt(target, 0, 0, frame_size_.cx, frame_size_.cy, frame_dc_.get(), 0, 0, SRCCOPY);
  }
  EndPaint(window_, &paint);
  // A paint of a hidden window does not count as shown; SetTimer with the same id restarts the
  // 2000 ms count at each paint.
  if (frame_ && IsWindowVisible(window_)) {
    MarkStartup(StartupMilestone::kWindowShown);
    SetTimer(window_, kRestTimer, kRestDelayMs, nullptr);
    engine_->OnFrameShown();
  }
}

LRESULT CALLBACK View::WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // WM_NCCREATE carries the View given to CreateWindowExW; storing it lets later messages find
  // their View.
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
    auto* view = static_cast<View*>(create->lpCreateParams);
    view->window_ = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
  }
  auto* view = reinterpret_cast<View*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  // Messages that arrive before WM_NCCREATE have no View and go to the default procedure.
  if (view == nullptr) {
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // Unlinking here leaves window_ null, so the destructor does not destroy the window a second
  // time.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    view->window_ = nullptr;
    return DefWindowProcW(window, message, wparam, lparam);
  }
  // The handler runs through GuardedCall with 0 as its fallback result.
  return GuardedCall<LRESULT>("the view's window procedure", 0,
                              [&] { return view->HandleMessage(message, wparam, lparam); });
}

LRESULT View::HandleMessage(UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // The frame covers everything.
    case WM_PAINT:
      Paint();
      return 0;
    case WM_SIZE:
      // Skipped when minimised or zero-sized, and when no buffer is held (before the first frame
      // or at rest); then the next paint or frame draws at the new size.
      if (LOWORD(lparam) > 0 && HIWORD(lparam) > 0 && frame_) {
        SIZE size = ClientSize();
        if (size.cx != frame_size_.cx || size.cy != frame_size_.cy) {
          RenderFrame();
        }
      }
      return 0;
    case WM_DPICHANGED_AFTERPARENT:
      RenderFrame();
      return 0;
    case WM_TIMER:
      // Other timer ids go on to DefWindowProcW.
      if (wparam == kRestTimer) {
        // Killed on its first tick, making the timer one-shot.
        KillTimer(window_, kRestTimer);
        ReleaseFrame();
        return 0;
      }
      break;
  }
  return DefWindowProcW(window_, message, wparam, lparam);
}

}  // namespace lattice_standin
