#include "embedding/standin/view_win32.h"

#include <gtest/gtest.h>

#include "embedding/standin/engine.h"

namespace lattice_standin {
namespace {

constexpr wchar_t kThemeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Sets "AppsUseLightTheme" for the test and puts the old state back.
class ThemeSetting {
 public:
  ThemeSetting() {
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (RegGetValueW(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme", RRF_RT_REG_DWORD,
                     nullptr, &value, &size) == ERROR_SUCCESS) {
      saved_ = value;
      had_value_ = true;
    }
  }
  ~ThemeSetting() {
    if (had_value_) {
      Set(saved_);
    } else {
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme");
    }
  }
  void Set(DWORD light) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme", REG_DWORD, &light,
                    sizeof(light));
  }

 private:
  bool had_value_ = false;
  DWORD saved_ = 0;
};

void Pump() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageW(&message);
  }
}

void NoApp(const LatticeAppApi*, int, const char* const*) {}

// Destroys a shown top-level window without hiding it first: under Wine
// without a window manager, hiding waits 2 s for nothing.
void DestroyShown(HWND window) {
  SendMessageW(window, WM_SETREDRAW, FALSE, 0);
  DestroyWindow(window);
}

TEST(ViewTest, PaintsTheTextInTheColoursOfTheTheme) {
  ThemeSetting theme;
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    theme.Set(dark ? 0 : 1);
    Engine engine(NoApp, {}, nullptr);
    HWND parent = CreateWindowExW(0, L"STATIC", L"view test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                  0, 420, 240, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent, nullptr);
    {
      View view(parent, 400, 200, &engine);
      ASSERT_NE(view.window(), nullptr);
      EXPECT_EQ(view.dark(), dark);
      view.SetText("orvanta\nsecond line");
      UpdateWindow(view.window());
      Pump();

      const View::Colors colors = View::ThemeColors(dark);
      HDC dc = GetDC(view.window());
      EXPECT_EQ(GetPixel(dc, 2, 2), colors.background);
      // The title sits in the middle: some pixels of the middle rows differ
      // from the background.
      int marked = 0;
      for (int y = 60; y < 140; y += 2) {
        for (int x = 100; x < 300; ++x) {
          marked += GetPixel(dc, x, y) != colors.background;
        }
      }
      ReleaseDC(view.window(), dc);
      EXPECT_GT(marked, 50);
    }
    DestroyShown(parent);
  }
  EXPECT_NE(View::ThemeColors(true).background, View::ThemeColors(false).background);
}

// Whether the pixel in the middle of the view's client area differs from the
// background, and the background in the corner is `colors`.
struct Seen {
  bool corner_is_background;
  int marked;
};
Seen Look(HWND window, const View::Colors& colors) {
  HDC dc = GetDC(window);
  Seen seen{GetPixel(dc, 2, 2) == colors.background, 0};
  for (int y = 60; y < 140; y += 2) {
    for (int x = 100; x < 300; ++x) {
      seen.marked += GetPixel(dc, x, y) != colors.background;
    }
  }
  ReleaseDC(window, dc);
  return seen;
}

void CountFrame(void* user_data) { ++*static_cast<int*>(user_data); }

TEST(ViewTest, AFrameWithNothingChangedKeepsItsPixelsAndStillCountsAsDrawn) {
  ThemeSetting theme;
  theme.Set(1);
  Engine engine(NoApp, {}, nullptr);
  HWND parent = CreateWindowExW(0, L"STATIC", L"view test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                0, 420, 240, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  {
    View view(parent, 400, 200, &engine);
    ASSERT_NE(view.window(), nullptr);
    const View::Colors colors = View::ThemeColors(false);
    // Each step asks for a frame; the engine's next-frame callback tells that
    // one was drawn, and frames_painted whether its pixels were drawn anew.
    const struct {
      const char* name;
      void (*step)(View* view);
      int painted_after;
    } steps[] = {
        {"first text", [](View* view) { view->SetText("orvanta\nfirst"); }, 1},
        {"same text", [](View* view) { view->SetText("orvanta\nfirst"); }, 1},
        {"frame asked for", [](View* view) { view->RenderFrame(); }, 1},
        {"new text", [](View* view) { view->SetText("orvanta\nsecond"); }, 2},
        {"fonts reloaded", [](View* view) { view->ReloadFonts(); }, 3},
        {"appearance unchanged", [](View* view) { view->RefreshAppearance(); }, 3},
    };
    for (const auto& step : steps) {
      SCOPED_TRACE(step.name);
      int frames = 0;
      engine.SetNextFrameCallback(CountFrame, &frames);
      step.step(&view);
      engine.platform_queue().RunPending();
      EXPECT_EQ(frames, 1) << "the frame was not reported drawn";
      EXPECT_EQ(view.frames_painted(), step.painted_after);
      UpdateWindow(view.window());
      Pump();
      const Seen seen = Look(view.window(), colors);
      EXPECT_TRUE(seen.corner_is_background);
      EXPECT_GT(seen.marked, 50) << "the text is not on screen";
    }
    // A theme change is a change.
    theme.Set(0);
    view.RefreshAppearance();
    EXPECT_EQ(view.frames_painted(), 4);
    UpdateWindow(view.window());
    Pump();
    EXPECT_TRUE(Look(view.window(), View::ThemeColors(true)).corner_is_background);
  }
  DestroyShown(parent);
}

// At rest the back buffer is let go; the window still shows the frame when
// it is painted again, without a new frame for the engine, and the next
// change draws as usual.
TEST(ViewTest, AtRestTheBackBufferIsLetGoAndTheFrameStillShows) {
  ThemeSetting theme;
  theme.Set(1);
  Engine engine(NoApp, {}, nullptr);
  HWND parent = CreateWindowExW(0, L"STATIC", L"view test", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0,
                                0, 420, 240, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  {
    View view(parent, 400, 200, &engine);
    ASSERT_NE(view.window(), nullptr);
    const View::Colors colors = View::ThemeColors(false);
    view.SetText("orvanta\nat rest");
    UpdateWindow(view.window());
    Pump();
    ASSERT_TRUE(view.holds_frame());
    EXPECT_EQ(view.frames_painted(), 1);

    // The timer armed by the paint fires once nothing has changed for a while.
    const DWORD deadline = GetTickCount() + View::kRestDelayMs + 3000;
    while (view.holds_frame() && GetTickCount() < deadline) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
      Pump();
    }
    EXPECT_FALSE(view.holds_frame()) << "the back buffer is still held at rest";

    InvalidateRect(view.window(), nullptr, FALSE);
    UpdateWindow(view.window());
    Pump();
    Seen seen = Look(view.window(), colors);
    EXPECT_TRUE(seen.corner_is_background);
    EXPECT_GT(seen.marked, 50) << "the text is not on screen after the buffer was let go";
    EXPECT_EQ(view.frames_painted(), 1) << "a repaint is not a new frame";

    SendMessageW(view.window(), WM_TIMER, View::kRestTimer, 0);
    ASSERT_FALSE(view.holds_frame());
    int frames = 0;
    engine.SetNextFrameCallback(CountFrame, &frames);
    view.SetText("orvanta\nawake");
    engine.platform_queue().RunPending();
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(view.frames_painted(), 2);
    EXPECT_TRUE(view.holds_frame());
  }
  DestroyShown(parent);
}

}  // namespace
}  // namespace lattice_standin
