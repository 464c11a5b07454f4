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
    DestroyWindow(parent);
  }
  EXPECT_NE(View::ThemeColors(true).background, View::ThemeColors(false).background);
}

}  // namespace
}  // namespace lattice_standin
