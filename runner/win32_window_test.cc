/*
 * Exercises Win32Window against the real window system, with the fake embedding reset before each
 * test and a RecordingWindowCalls member whose recorded default-procedure and attribute calls the
 * tests read. Parameterized suites cover scaling of origin and size by monitor DPI, the dark-mode
 * attribute taken from the user's registry theme value, and whether closing posts WM_QUIT. Other
 * tests check the registered class and window styles, DPI-change and colour-change handling, how
 * the content child is reparented, sized and focused, that an exception from HandleMessage stays
 * inside the window procedure, that a shown window is never hidden before it is destroyed, and
 * that the class is unregistered with the last Win32Window object and registered again by the next
 * Create.
 */
#include "runner/win32_window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include "embedding/fake/fake_embedding.h"
#include "runner/recording_window_calls.h"
#include "runner/resource.h"

namespace {

using lattice_fake::Knobs;
using lattice_fake::Record;

// ScopedThemeValue writes under HKEY_CURRENT_USER, so these tests temporarily change the running
// user's own theme setting.
constexpr wchar_t kThemeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";
constexpr wchar_t kThemeValue[] = L"AppsUseLightTheme";

// Sets (or removes) the user's theme value in the registry for the test's
// duration and puts the old state back afterwards.
class ScopedThemeValue {
 public:
  // The current DWORD is read first so the destructor can put it back; if the read fails (value
  // absent or of another type), saved_ stays empty and the destructor deletes the value instead of
  // writing one.
  explicit ScopedThemeValue(std::optional<DWORD> value) {
    DWORD old = 0;
    DWORD size = sizeof(old);
    if (RegGetValueW(HKEY_CURRENT_USER, kThemeKey, kThemeValue, RRF_RT_REG_DWORD, nullptr, &old,
                     &size) == ERROR_SUCCESS) {
      saved_ = old;
    }
    Set(value);
  }
  ~ScopedThemeValue() { Set(saved_); }

  // Static so a test can change the theme in the middle, as ColourChangeReadsTheThemeAgain does; a
  // failed write is a fatal failure that returns only from this helper.
  static void Set(std::optional<DWORD> value) {
    if (value) {
      ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kThemeKey, kThemeValue, REG_DWORD, &*value,
                                sizeof(DWORD)),
                ERROR_SUCCESS);
    } else {
      // The result is ignored because the value may already be absent, as in the Missing case.
      RegDeleteKeyValueW(HKEY_CURRENT_USER, kThemeKey, kThemeValue);
    }
  }

 private:
  std::optional<DWORD> saved_;
};

RECT WindowRect(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

// Whether a WM_QUIT is waiting in this thread's queue (removes it).
bool QuitPosted() {
  MSG message;
  // Filtering on WM_QUIT alone leaves every other queued message in place.
  return PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE) != 0;
}

class Win32WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // The fake's state is cleared and any WM_QUIT left over from an earlier test is drained, so
    // QuitPosted reports only this test's.
    lattice_fake::Reset();
    QuitPosted();
  }
  // Lives for the whole test; its records are read through RecordingWindowCalls' static accessors.
  RecordingWindowCalls calls_;
};

// Origin and size are in 96-DPI units; expected is the window rectangle in pixels, each value
// scaled by dpi / 96 and truncated, e.g. 1280 * 144 / 96 = 1920.
struct GeometryCase {
  const char* name;
  unsigned dpi;
  Win32Window::Point origin;
  Win32Window::Size size;
  RECT expected;  // left, top, right, bottom
};

class WindowGeometryTest : public Win32WindowTest,
                           public testing::WithParamInterface<GeometryCase> {};

TEST_P(WindowGeometryTest, ScalesOriginAndSizeForTheMonitorAndTruncates) {
  const GeometryCase& c = GetParam();
  // The fake embedding reports this DPI for the monitor, so the scale factor is dpi / 96.
  Knobs().monitor_dpi = c.dpi;
  Win32Window window;
  ASSERT_TRUE(window.Create(L"geometry", c.origin, c.size));
  // The DPI is the one of the monitor nearest to the origin.
  const HMONITOR nearest =
      MonitorFromPoint(POINT{c.origin.x, c.origin.y}, MONITOR_DEFAULTTONEAREST);
  // Exactly one DPI query, for the monitor nearest the origin, even when the origin lies off every
  // screen.
  EXPECT_THAT(Record().dpi_monitors, testing::ElementsAre(static_cast<const void*>(nearest)));
  const RECT rect = WindowRect(window.GetHandle());
  EXPECT_EQ(rect.left, c.expected.left);
  EXPECT_EQ(rect.top, c.expected.top);
  // Width and height are compared rather than right and bottom, so the check is on the scaled
  // extent together with the origin.
  EXPECT_EQ(rect.right - rect.left, c.expected.right - c.expected.left);
  EXPECT_EQ(rect.bottom - rect.top, c.expected.bottom - c.expected.top);
}

// Off-screen case traced: at 144 DPI the factor is 1.5, so origin {-3000, -2000} becomes {-4500,
// -3000} and size {400, 300} becomes {600, 450}; test names come from each case's name field.
INSTANTIATE_TEST_SUITE_P(
    Dpis, WindowGeometryTest,
    testing::Values(
        GeometryCase{"Dpi96", 96, {10, 10}, {1280, 720}, {10, 10, 10 + 1280, 10 + 720}},
        // 12.5 truncates to 12.
        GeometryCase{"Dpi120", 120, {10, 10}, {1280, 720}, {12, 12, 12 + 1600, 12 + 900}},
        GeometryCase{"Dpi144", 144, {10, 10}, {1280, 720}, {15, 15, 15 + 1920, 15 + 1080}},
        // 3.75 -> 3, 6.25 -> 6, 1251.25 -> 1251, 1003.75 -> 1003.
        GeometryCase{"Dpi120Fractions", 120, {3, 5}, {1001, 803}, {3, 6, 3 + 1251, 6 + 1003}},
        // Off every screen: still scaled for the nearest monitor.
        GeometryCase{"Dpi144OffScreen", 144, {-3000, -2000}, {400, 300},
                     {-4500, -3000, -4500 + 600, -3000 + 450}}),
    [](const auto& info) { return std::string(info.param.name); });

// Create must leave the window hidden; only Show makes it visible.
TEST_F(Win32WindowTest, CreatesAHiddenWindowOfTheHostClass) {
  Win32Window window;
  ASSERT_TRUE(window.Create(L"orvanta", {10, 10}, {400, 300}));
  HWND handle = window.GetHandle();
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(IsWindowVisible(handle));

  wchar_t text[64] = {};
  GetClassNameW(handle, text, 64);
  EXPECT_STREQ(text, L"LATTICE_RUNNER_WIN32_WINDOW");
  GetWindowTextW(handle, text, 64);
  EXPECT_STREQ(text, L"orvanta");
  // The system adds WS_CLIPSIBLINGS to every top-level window, and the
  // window edge to every captioned one; nothing else may be there.
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(handle, GWL_STYLE)) & ~DWORD{WS_CLIPSIBLINGS},
            static_cast<DWORD>(WS_OVERLAPPEDWINDOW));
  EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(handle, GWL_EXSTYLE)) &
                ~DWORD{WS_EX_WINDOWEDGE},
            0u);

  // Show must use the normal show command, so the placement reads SW_SHOWNORMAL rather than
  // minimized or maximized.
  window.Show();
  EXPECT_TRUE(IsWindowVisible(handle));
  WINDOWPLACEMENT placement{};
  placement.length = sizeof(placement);
  GetWindowPlacement(handle, &placement);
  EXPECT_EQ(placement.showCmd, static_cast<UINT>(SW_SHOWNORMAL));
}

// The class is looked up with the executable's module handle, so it must be registered against
// that module.
TEST_F(Win32WindowTest, RegistersItsClassWithTheProgramIconTheArrowAndRedrawOnResize) {
  Win32Window window;
  ASSERT_TRUE(window.Create(L"class", {10, 10}, {400, 300}));
  const HINSTANCE module = GetModuleHandleW(nullptr);
  // The test executable carries the program's icon resource as well.
  const HICON icon = LoadIconW(module, MAKEINTRESOURCEW(IDI_APP_ICON));
  ASSERT_NE(icon, nullptr);
  WNDCLASSEXW info{};
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetClassInfoExW(module, L"LATTICE_RUNNER_WIN32_WINDOW", &info));
  // LoadIconW returns a shared handle for a module's icon resource, so the handles can be compared
  // directly.
  EXPECT_EQ(info.hIcon, icon);
  EXPECT_EQ(info.hCursor, LoadCursorW(nullptr, IDC_ARROW));
  EXPECT_EQ(info.style, static_cast<UINT>(CS_HREDRAW | CS_VREDRAW));
  EXPECT_EQ(info.hbrBackground, nullptr);
  EXPECT_EQ(info.lpszMenuName, nullptr);
  EXPECT_EQ(info.cbClsExtra, 0);
  EXPECT_EQ(info.cbWndExtra, 0);
  EXPECT_EQ(info.hInstance, module);
  // The icon is checked again on the live window, through its class.
  EXPECT_EQ(reinterpret_cast<HICON>(GetClassLongPtrW(window.GetHandle(), GCLP_HICON)), icon);
}

// apps_use_light_theme is the registry value installed before Create (empty removes it); dark_mode
// is what the window must pass, TRUE for 0 and FALSE for 1, or empty when no attribute call may
// happen.
struct ThemeCase {
  const char* name;
  std::optional<DWORD> apps_use_light_theme;
  std::optional<BOOL> dark_mode;  // the attribute set, or none
};

class WindowThemeTest : public Win32WindowTest, public testing::WithParamInterface<ThemeCase> {};

TEST_P(WindowThemeTest, FollowsTheUsersAppTheme) {
  const ThemeCase& c = GetParam();
  // The value is set before Create because Create applies the theme.
  ScopedThemeValue theme(c.apps_use_light_theme);
  Win32Window window;
  ASSERT_TRUE(window.Create(L"theme", {10, 10}, {400, 300}));
  const auto& set = RecordingWindowCalls::attribute_calls();
  if (!c.dark_mode) {
    EXPECT_TRUE(set.empty());
    return;
  }
  // Exactly one attribute call at Create, on the window's own handle with a four-byte value; the
  // attribute number is pinned as a literal.
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0].window, window.GetHandle());
  EXPECT_EQ(set[0].attribute, 20u);
  EXPECT_EQ(set[0].size, 4u);
  EXPECT_EQ(set[0].value, *c.dark_mode);
}

INSTANTIATE_TEST_SUITE_P(Values, WindowThemeTest,
                         testing::Values(ThemeCase{"Dark", 0, TRUE},
                                         ThemeCase{"Light", 1, FALSE},
                                         ThemeCase{"Missing", std::nullopt, std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Win32WindowTest, ColourChangeReadsTheThemeAgain) {
  ScopedThemeValue theme(1);
  Win32Window window;
  ASSERT_TRUE(window.Create(L"theme", {10, 10}, {400, 300}));
  // The value changes after Create, so the second call can only come from reading the registry
  // again on WM_DWMCOLORIZATIONCOLORCHANGED: 1 gave FALSE, 0 now gives TRUE.
  ScopedThemeValue::Set(0);
  EXPECT_EQ(SendMessageW(window.GetHandle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0), 0);
  const auto& set = RecordingWindowCalls::attribute_calls();
  ASSERT_EQ(set.size(), 2u);
  EXPECT_EQ(set[0].value, FALSE);
  EXPECT_EQ(set[1].value, TRUE);
}

TEST_F(Win32WindowTest, DpiChangeAppliesTheSuggestedRectangleExactly) {
  Win32Window window;
  ASSERT_TRUE(window.Create(L"dpi", {10, 10}, {400, 300}));
  // A rectangle unrelated to any scaling of 400x300, so all four edges match only if the window
  // takes lParam's rectangle verbatim.
  RECT suggested{101, 53, 101 + 777, 53 + 555};
  EXPECT_EQ(SendMessageW(window.GetHandle(), WM_DPICHANGED, MAKEWPARAM(144, 144),
                         reinterpret_cast<LPARAM>(&suggested)),
            0);
  const RECT rect = WindowRect(window.GetHandle());
  EXPECT_EQ(rect.left, suggested.left);
  EXPECT_EQ(rect.top, suggested.top);
  EXPECT_EQ(rect.right, suggested.right);
  EXPECT_EQ(rect.bottom, suggested.bottom);
}

// content_ starts as a child of a separate popup owner_, so SetContentWindow has to reparent it;
// TearDown destroys owner_, which takes content_ with it unless it was moved into window_, whose
// destruction then takes it.
class ContentWindowTest : public Win32WindowTest {
 protected:
  void SetUp() override {
    Win32WindowTest::SetUp();
    ASSERT_TRUE(window_.Create(L"content", {10, 10}, {400, 300}));
    owner_ = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr,
                             nullptr, nullptr);
    content_ = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 50, 50, owner_,
                               nullptr, nullptr, nullptr);
    ASSERT_NE(content_, nullptr);
  }
  void TearDown() override { DestroyWindow(owner_); }

  // The content's rectangle in the window's client coordinates.
  RECT ContentRect() {
    RECT rect{};
    GetWindowRect(content_, &rect);
    // MapWindowPoints treats the RECT as two POINTs and converts both corners from screen to
    // window_'s client coordinates.
    MapWindowPoints(HWND_DESKTOP, window_.GetHandle(), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
  }

  void ExpectContentFillsClientArea() {
    const RECT client = window_.ClientArea();
    const RECT content = ContentRect();
    EXPECT_EQ(content.left, client.left);
    EXPECT_EQ(content.top, client.top);
    EXPECT_EQ(content.right, client.right);
    EXPECT_EQ(content.bottom, client.bottom);
  }

  Win32Window window_;
  HWND owner_ = nullptr;
  HWND content_ = nullptr;
};

TEST_F(ContentWindowTest, ContentIsReparentedToFillTheClientArea) {
  window_.SetContentWindow(content_);
  EXPECT_EQ(GetParent(content_), window_.GetHandle());
  ExpectContentFillsClientArea();
}

TEST_F(ContentWindowTest, ResizingKeepsTheContentFillingTheClientArea) {
  window_.SetContentWindow(content_);
  // 640x480 is the outer size; the client must come out wider than the original 400 for the fill
  // check to mean anything.
  SetWindowPos(window_.GetHandle(), nullptr, 0, 0, 640, 480, SWP_NOMOVE | SWP_NOZORDER);
  const RECT client = window_.ClientArea();
  ASSERT_GT(client.right, 400);  // the resize happened
  ExpectContentFillsClientArea();
}

TEST_F(ContentWindowTest, ActivationGivesTheContentTheFocus) {
  window_.SetContentWindow(content_);
  window_.Show();
  // Focus is moved to the frame first so that the WM_ACTIVATE sent below, not the earlier Show, is
  // what puts it on content_.
  SetFocus(window_.GetHandle());
  ASSERT_NE(GetFocus(), content_);
  EXPECT_EQ(SendMessageW(window_.GetHandle(), WM_ACTIVATE, WA_ACTIVE, 0), 0);
  EXPECT_EQ(GetFocus(), content_);
}

TEST_F(ContentWindowTest, ContentOfAHiddenWindowGetsTheFocusWhenTheWindowIsShown) {
  window_.SetContentWindow(content_);
  // Focusing now would activate the hidden window.
  EXPECT_NE(GetActiveWindow(), window_.GetHandle());
  window_.Show();
  EXPECT_EQ(GetActiveWindow(), window_.GetHandle());
  // Show activates the window, and that activation moves the focus into content_.
  EXPECT_EQ(GetFocus(), content_);
}

TEST_F(ContentWindowTest, ContentOfTheActiveWindowGetsTheFocusAtOnce) {
  window_.Show();
  ASSERT_EQ(GetActiveWindow(), window_.GetHandle());
  // With the window already active, SetContentWindow focuses content_ at once instead of waiting
  // for another activation.
  window_.SetContentWindow(content_);
  EXPECT_EQ(GetFocus(), content_);
}

TEST_F(Win32WindowTest, SizeAndActivateWithoutContentAreHandled) {
  Win32Window window;
  ASSERT_TRUE(window.Create(L"empty", {10, 10}, {400, 300}));
  // Earlier records are cleared so only these two messages count; both must be handled by the
  // window itself and return 0 even with no content window.
  RecordingWindowCalls::def_window_proc_calls().clear();
  EXPECT_EQ(SendMessageW(window.GetHandle(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(10, 10)), 0);
  EXPECT_EQ(SendMessageW(window.GetHandle(), WM_ACTIVATE, WA_ACTIVE, 0), 0);
  EXPECT_FALSE(RecordingWindowCalls::DefWindowProcSaw(WM_SIZE));
  EXPECT_FALSE(RecordingWindowCalls::DefWindowProcSaw(WM_ACTIVATE));
}

TEST_F(Win32WindowTest, OtherMessagesGetTheDefaultHandlingOfThisWindow) {
  Win32Window window;
  ASSERT_TRUE(window.Create(L"before", {10, 10}, {400, 300}));
  // WM_SETTEXT is not handled by the window, so the new title and the recorded call show it
  // reached the default procedure through the replaceable table, for this handle.
  SendMessageW(window.GetHandle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"after"));
  wchar_t text[16] = {};
  GetWindowTextW(window.GetHandle(), text, 16);
  EXPECT_STREQ(text, L"after");
  bool seen = false;
  for (const auto& call : RecordingWindowCalls::def_window_proc_calls()) {
    seen = seen || (call.message == WM_SETTEXT && call.window == window.GetHandle());
  }
  EXPECT_TRUE(seen);
}

// A window whose own message handling throws.
class ThrowingWindow : public Win32Window {
 protected:
  // WM_APP + 9 is a private message number used only by this test; every other message keeps the
  // base handling.
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override {
    if (message == WM_APP + 9) {
      throw std::runtime_error("handler broke");
    }
    return Win32Window::HandleMessage(window, message, wparam, lparam);
  }
};

TEST_F(Win32WindowTest, AnExceptionInTheMessageHandlingStaysInsideTheWindowProcedure) {
  ThrowingWindow window;
  ASSERT_TRUE(window.Create(L"throws", {10, 10}, {400, 300}));
  // Standard error is captured so the single reported line can be inspected.
  testing::internal::CaptureStderr();
  LRESULT result = -1;
  // The exception must not leave SendMessageW; the window procedure answers 0 in place of the -1
  // stored here.
  EXPECT_NO_THROW(result = SendMessageW(window.GetHandle(), WM_APP + 9, 0, 0));
  const std::string error = testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, 0);
  EXPECT_THAT(error, testing::HasSubstr("handler broke"));
  // Counting newlines checks that the report is exactly one line.
  EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << "one line";
  // The window goes on working.
  SendMessageW(window.GetHandle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"still here"));
  wchar_t text[16] = {};
  GetWindowTextW(window.GetHandle(), text, 16);
  EXPECT_STREQ(text, L"still here");
}

struct CloseCase {
  const char* name;
  bool quit_when_closed;
};

class WindowCloseTest : public Win32WindowTest, public testing::WithParamInterface<CloseCase> {};

TEST_P(WindowCloseTest, ClosingEndsTheLoopOnlyWhenAsked) {
  Win32Window window;
  ASSERT_TRUE(window.Create(L"close", {10, 10}, {400, 300}));
  window.SetQuitWhenClosed(GetParam().quit_when_closed);
  HWND handle = window.GetHandle();
  SendMessageW(handle, WM_CLOSE, 0, 0);  // the default handling destroys it
  EXPECT_FALSE(IsWindow(handle));
  // GetHandle turns null once WM_DESTROY has run, although Destroy was never called.
  EXPECT_EQ(window.GetHandle(), nullptr);
  // QuitPosted also removes the WM_QUIT, so it does not leak into later tests.
  EXPECT_EQ(QuitPosted(), GetParam().quit_when_closed);
  if (!GetParam().quit_when_closed) {
    // The loop keeps delivering.
    PostThreadMessageW(GetCurrentThreadId(), WM_APP + 7, 0, 0);
    MSG message{};
    ASSERT_GT(GetMessageW(&message, nullptr, 0, 0), 0);
    EXPECT_EQ(message.message, static_cast<UINT>(WM_APP + 7));
  }
}

INSTANTIATE_TEST_SUITE_P(Flags, WindowCloseTest,
                         testing::Values(CloseCase{"Quit", true}, CloseCase{"KeepRunning", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Messages that say a window is being hidden, seen on this thread while the
// hook is installed.
class HideWatch {
 public:
  // The count is static and shared, so each watch resets it; the hook covers only the current
  // thread.
  HideWatch() {
    hides_ = 0;
    hook_ = SetWindowsHookExW(WH_CALLWNDPROC, &Watch, nullptr, GetCurrentThreadId());
  }
  ~HideWatch() { UnhookWindowsHookEx(hook_); }
  int hides() const { return hides_; }

 private:
  static LRESULT CALLBACK Watch(int code, WPARAM wparam, LPARAM lparam) {
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lparam);
    if (code == HC_ACTION && sent != nullptr) {
      // A window can be hidden by WM_SHOWWINDOW with wParam FALSE or by a position change carrying
      // SWP_HIDEWINDOW; both count.
      if (sent->message == WM_SHOWWINDOW && sent->wParam == FALSE) {
        ++hides_;
      } else if (sent->message == WM_WINDOWPOSCHANGING &&
                 (reinterpret_cast<const WINDOWPOS*>(sent->lParam)->flags & SWP_HIDEWINDOW)) {
        ++hides_;
      }
    }
    // Every message is passed on, so the hook only observes.
    return CallNextHookEx(nullptr, code, wparam, lparam);
  }
  // Static because the hook procedure is a plain function with no instance pointer to reach.
  static int hides_;
  HHOOK hook_;
};
int HideWatch::hides_ = 0;

// Hiding a top-level window under Wine without a window manager waits 2 s
// for an answer that never comes: a shown window is destroyed without being
// hidden first, whichever way it goes.
TEST_F(Win32WindowTest, AShownWindowIsDestroyedWithoutBeingHiddenFirst) {
  // Each case ends a shown window another way: by WM_CLOSE, by Destroy, or by destroying the
  // object through std::optional::reset.
  const struct {
    const char* name;
    void (*end)(std::optional<Win32Window>* window);
  } cases[] = {
      {"closed", [](std::optional<Win32Window>* window) {
         SendMessageW((*window)->GetHandle(), WM_CLOSE, 0, 0);
       }},
      {"Destroy", [](std::optional<Win32Window>* window) { (*window)->Destroy(); }},
      {"object destroyed", [](std::optional<Win32Window>* window) { window->reset(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<Win32Window> window;
    window.emplace();
    ASSERT_TRUE(window->Create(L"shown", {10, 10}, {400, 300}));
    HWND handle = window->GetHandle();
    window->Show();
    ASSERT_TRUE(IsWindowVisible(handle));
    // The watch starts after Show, so Show's own messages are not counted.
    HideWatch watch;
    c.end(&window);
    EXPECT_FALSE(IsWindow(handle));
    EXPECT_EQ(watch.hides(), 0) << "the window was hidden before it was destroyed";
  }
}

// Both objects live but only first creates a window: whether the class stays registered follows
// the objects, not their windows.
TEST_F(Win32WindowTest, ClassIsUnregisteredWithTheLastWindowObjectAndComesBack) {
  WNDCLASSW info{};
  {
    Win32Window first;
    Win32Window second;
    ASSERT_TRUE(first.Create(L"a", {10, 10}, {200, 200}));
    first.Destroy();
    // `second` is still alive: the class stays.
    EXPECT_TRUE(GetClassInfoW(GetModuleHandleW(nullptr), L"LATTICE_RUNNER_WIN32_WINDOW", &info));
  }
  // With both destructors run the class is gone, and a new object's Create registers it again.
  EXPECT_FALSE(GetClassInfoW(GetModuleHandleW(nullptr), L"LATTICE_RUNNER_WIN32_WINDOW", &info));
  Win32Window again;
  EXPECT_TRUE(again.Create(L"b", {10, 10}, {200, 200}));
}

}  // namespace
