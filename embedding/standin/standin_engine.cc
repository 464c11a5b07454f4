// A minimal lattice_windows.dll: just enough engine for orvanta.exe to start,
// show its window and close again. It runs no application: engine creation
// checks the project's files and reports the entry-point arguments on
// standard output; the view is an empty child window; ForceRedraw "draws" a
// frame through the message loop and then runs the pending next-frame
// callback. Messages are refused and textures are not supported. The
// arguments are reported first, so they show even when the files are missing.
// With the argument --exit-when-done the window is closed after the first
// frame, as scripts/run expects of the application.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "embedding/lattice_windows.h"

namespace {

// Posted by ForceRedraw to the view window with the engine pointer in lparam; the WM_APP range
// keeps it clear of system messages.
constexpr UINT kDrawFrame = WM_APP + 1;
constexpr wchar_t kViewClass[] = L"LATTICE_STANDIN_VIEW";

// Both checks count a failed GetFileAttributesW as false; IsFile only excludes directories.
bool IsDirectory(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsFile(const wchar_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Converts to UTF-8 for printing. The first call returns the length including the terminator, so 0
// (failure) and 1 (empty) both give an empty string. The buffer holds size-1 chars, and the second
// call writes its terminator into the string's own terminating slot.
std::string Narrow(const wchar_t* text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) {
    return std::string();
  }
  std::string out(static_cast<size_t>(size - 1), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

// Empty types: only their addresses are used, as refs; no function reads their contents.
struct LatticeDesktopMessenger {};
struct LatticeDesktopTextureRegistrar {};

// host is a hidden popup that exists only to parent the child at creation; window is the child
// returned by LatticeDesktopViewGetHWND.
struct LatticeDesktopView {
  HWND host = nullptr;
  HWND window = nullptr;
};

// Each registrar holds its own empty texture registrar, so each registrar hands out a different
// texture ref. engine is the back pointer used for the messenger and the view.
struct LatticeDesktopPluginRegistrar {
  std::string name;
  LatticeDesktopEngine* engine = nullptr;
  LatticeDesktopOnPluginRegistrarDestroyed on_destroyed = nullptr;
  LatticeDesktopTextureRegistrar textures;
};

// next_frame is cleared as each frame runs, so a callback runs once per setting. view points into
// the owning controller and stays null until one is created.
struct LatticeDesktopEngine {
  LatticeDesktopMessenger messenger;
  std::vector<std::unique_ptr<LatticeDesktopPluginRegistrar>> registrars;
  LatticeDesktopVoidCallback next_frame = nullptr;
  void* next_frame_data = nullptr;
  LatticeDesktopView* view = nullptr;
  bool exit_when_done = false;
};

// The controller owns its engine, so destroying the controller destroys the engine.
struct LatticeDesktopViewController {
  std::unique_ptr<LatticeDesktopEngine> engine;
  LatticeDesktopView view;
};

namespace {

// For kDrawFrame, the pending callback is taken and cleared before it is called, so a callback
// that sets a new one keeps it for the next frame. The window closes only with --exit-when-done
// and a callback that actually ran. The WM_CLOSE is posted to the root ancestor, so the callback
// finishes first.
LRESULT CALLBACK ViewProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kDrawFrame) {
    auto* engine = reinterpret_cast<LatticeDesktopEngine*>(lparam);
    LatticeDesktopVoidCallback callback = engine->next_frame;
    engine->next_frame = nullptr;
    const bool close = engine->exit_when_done && callback != nullptr;
    if (callback != nullptr) {
      callback(engine->next_frame_data);
    }
    if (close) {
      PostMessageW(GetAncestor(window, GA_ROOT), WM_CLOSE, 0, 0);
    }
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

// Registers the class on first use; the popup and the child both use it, so both windows get
// ViewProc.
void EnsureViewClass() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &ViewProc;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    window_class.lpszClassName = kViewClass;
    RegisterClassW(&window_class);
    registered = true;
  }
}

}  // namespace

// ---- Engine -----------------------------------------------------------------

LatticeDesktopEngineRef LatticeDesktopEngineCreate(const LatticeDesktopEngineProperties* p) {
  // argv is printed only as "set" or "null". The loops below check it on every step, so a null
  // argv with a positive argc is never read.
  std::printf("stand-in engine: argc=%d argv=%s\n", p->entrypoint_argc,
              p->entrypoint_argv == nullptr ? "null" : "set");
  for (int i = 0; i < p->entrypoint_argc && p->entrypoint_argv != nullptr; ++i) {
    std::printf("stand-in engine: argv[%d]=%s\n", i, p->entrypoint_argv[i]);
  }
  std::fflush(stdout);
  // The assets path must be a directory and the ICU data path a regular file. If either is
  // missing, a message is printed and null is returned before any engine is allocated.
  if (!IsDirectory(p->assets_path)) {
    std::fprintf(stderr, "Engine not started: assets folder %s not found.\n",
                 Narrow(p->assets_path).c_str());
    std::fflush(stderr);
    return nullptr;
  }
  if (!IsFile(p->icu_data_path)) {
    std::fprintf(stderr, "Engine not started: ICU data file %s not found.\n",
                 Narrow(p->icu_data_path).c_str());
    std::fflush(stderr);
    return nullptr;
  }
  auto* engine = new LatticeDesktopEngine();
  // The flag is set if any argument matches exactly; for argv {"app", "--exit-when-done"} it
  // becomes true on the second pass.
  for (int i = 0; i < p->entrypoint_argc && p->entrypoint_argv != nullptr; ++i) {
    engine->exit_when_done |= std::string(p->entrypoint_argv[i]) == "--exit-when-done";
  }
  return engine;
}

// Calls each destruction handler in creation order while the registrar and engine are still whole.
// It then deletes the engine, which frees the registrars with it. The result is always true.
bool LatticeDesktopEngineDestroy(LatticeDesktopEngineRef engine) {
  for (auto& registrar : engine->registrars) {
    if (registrar->on_destroyed != nullptr) {
      registrar->on_destroyed(registrar.get());
    }
  }
  delete engine;
  return true;
}

LatticeDesktopMessengerRef LatticeDesktopEngineGetMessenger(LatticeDesktopEngineRef engine) {
  return &engine->messenger;
}

// Linear search by name: the first request creates the registrar and later ones return the same
// pointer. The pointer stays valid as the vector grows, since each object sits behind its own
// unique_ptr.
LatticeDesktopPluginRegistrarRef LatticeDesktopEngineGetPluginRegistrar(
    LatticeDesktopEngineRef engine, const char* plugin_name) {
  for (auto& registrar : engine->registrars) {
    if (registrar->name == plugin_name) {
      return registrar.get();
    }
  }
  auto registrar = std::make_unique<LatticeDesktopPluginRegistrar>();
  registrar->name = plugin_name;
  registrar->engine = engine;
  engine->registrars.push_back(std::move(registrar));
  return engine->registrars.back().get();
}

void LatticeDesktopEngineReloadSystemFonts(LatticeDesktopEngineRef engine) {}

// Replaces any pending callback: only the last one set before a frame runs.
void LatticeDesktopEngineSetNextFrameCallback(LatticeDesktopEngineRef engine,
                                              LatticeDesktopVoidCallback callback,
                                              void* user_data) {
  engine->next_frame = callback;
  engine->next_frame_data = user_data;
}

// ---- View controller and view -------------------------------------------------

LatticeDesktopViewControllerRef LatticeDesktopViewControllerCreate(int width, int height,
                                                                   LatticeDesktopEngineRef engine) {
  // A null engine gives null without creating windows. Otherwise the controller owns the engine
  // from here on, so a failure below must destroy it.
  if (engine == nullptr) {
    return nullptr;
  }
  EnsureViewClass();
  auto controller = std::make_unique<LatticeDesktopViewController>();
  controller->engine.reset(engine);
  // A child window needs a parent at creation; the host re-parents it.
  controller->view.host = CreateWindowExW(0, kViewClass, L"", WS_POPUP, 0, 0, width, height,
                                          nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  controller->view.window =
      CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height,
                      controller->view.host, nullptr, GetModuleHandleW(nullptr), nullptr);
  // On failure the engine is destroyed here, because the controller owns it, and the popup is
  // destroyed if it was created.
  if (controller->view.window == nullptr) {
    LatticeDesktopEngineDestroy(controller->engine.release());
    if (controller->view.host != nullptr) {
      DestroyWindow(controller->view.host);
    }
    return nullptr;
  }
  // Set only once both windows exist, so a registrar's view stays null until a controller
  // succeeds.
  engine->view = &controller->view;
  return controller.release();
}

// The engine goes first, so destruction handlers run while the windows still exist. The child is
// checked with IsWindow because it may already be gone along with the parent it was moved to.
void LatticeDesktopViewControllerDestroy(LatticeDesktopViewControllerRef controller) {
  LatticeDesktopEngineDestroy(controller->engine.release());
  if (IsWindow(controller->view.window)) {
    DestroyWindow(controller->view.window);
  }
  DestroyWindow(controller->view.host);
  delete controller;
}

LatticeDesktopViewRef LatticeDesktopViewControllerGetView(
    LatticeDesktopViewControllerRef controller) {
  return &controller->view;
}

// Only posts the message; the frame runs when the thread's message loop dispatches kDrawFrame to
// the child.
void LatticeDesktopViewControllerForceRedraw(LatticeDesktopViewControllerRef controller) {
  PostMessageW(controller->view.window, kDrawFrame, 0,
               reinterpret_cast<LPARAM>(controller->engine.get()));
}

// Returns false for every message and never writes result.
bool LatticeDesktopViewControllerHandleTopLevelWindowProc(LatticeDesktopViewControllerRef controller,
                                                          HWND hwnd, UINT message, WPARAM wparam,
                                                          LPARAM lparam, LRESULT* result) {
  return false;
}

HWND LatticeDesktopViewGetHWND(LatticeDesktopViewRef view) { return view->window; }

// Ignores the monitor and reads the screen DC's horizontal DPI, using 96 when that is not
// positive.
UINT LatticeDesktopGetDpiForMonitor(HMONITOR monitor) {
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : 96;
}

void LatticeDesktopResyncOutputStreams(void) {}

// ---- Messenger: no application, so nothing is ever delivered ------------------

bool LatticeDesktopMessengerSend(LatticeDesktopMessengerRef messenger, const char* channel,
                                 const uint8_t* message, size_t message_size) {
  // Every send returns false because nothing receives, and the reply passed below is never called.
  return false;
}

bool LatticeDesktopMessengerSendWithReply(LatticeDesktopMessengerRef messenger,
                                          const char* channel, const uint8_t* message,
                                          size_t message_size, LatticeDesktopBinaryReply reply,
                                          void* user_data) {
  return false;
}

void LatticeDesktopMessengerSendResponse(LatticeDesktopMessengerRef messenger,
                                         const LatticeDesktopMessageResponseHandle* handle,
                                         const uint8_t* data, size_t data_length) {}

void LatticeDesktopMessengerSetCallback(LatticeDesktopMessengerRef messenger, const char* channel,
                                        LatticeDesktopMessageCallback callback, void* user_data) {}

// No counting: the messenger lives inside the engine, so AddRef returns the same ref and Release
// does nothing.
LatticeDesktopMessengerRef LatticeDesktopMessengerAddRef(LatticeDesktopMessengerRef messenger) {
  return messenger;
}

void LatticeDesktopMessengerRelease(LatticeDesktopMessengerRef messenger) {}

// Always unavailable, and Lock returns null, so a caller that checks IsAvailable under the lock
// never responds.
bool LatticeDesktopMessengerIsAvailable(LatticeDesktopMessengerRef messenger) { return false; }

LatticeDesktopMessengerLockToken LatticeDesktopMessengerLock(LatticeDesktopMessengerRef messenger) {
  return nullptr;
}

void LatticeDesktopMessengerUnlock(LatticeDesktopMessengerRef messenger) {}

// ---- Plugin registrar -----------------------------------------------------------

LatticeDesktopMessengerRef LatticeDesktopPluginRegistrarGetMessenger(
    LatticeDesktopPluginRegistrarRef registrar) {
  // Both lookups go through the engine back pointer. The view is null until a view controller has
  // been created for this engine.
  return &registrar->engine->messenger;
}

LatticeDesktopViewRef LatticeDesktopPluginRegistrarGetView(
    LatticeDesktopPluginRegistrarRef registrar) {
  return registrar->engine->view;
}

LatticeDesktopTextureRegistrarRef LatticeDesktopRegistrarGetTextureRegistrar(
    LatticeDesktopPluginRegistrarRef registrar) {
  return &registrar->textures;
}

void LatticeDesktopPluginRegistrarSetDestructionHandler(
    LatticeDesktopPluginRegistrarRef registrar, LatticeDesktopOnPluginRegistrarDestroyed callback) {
  registrar->on_destroyed = callback;
}

// ---- Texture registrar: not supported -------------------------------------------

int64_t LatticeDesktopTextureRegistrarRegisterExternalTexture(
    LatticeDesktopTextureRegistrarRef texture_registrar, const LatticeDesktopTextureInfo* info) {
  // Every registration fails with -1.
  return -1;
}

void LatticeDesktopTextureRegistrarUnregisterExternalTexture(
    LatticeDesktopTextureRegistrarRef texture_registrar, int64_t texture_id,
    LatticeDesktopVoidCallback callback, void* user_data) {
  // The completion callback is still called, at once, so a caller waiting on it is not left
  // waiting.
  if (callback != nullptr) {
    callback(user_data);
  }
}

bool LatticeDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
    LatticeDesktopTextureRegistrarRef texture_registrar, int64_t texture_id) {
  // No texture exists, so marking a frame always fails.
  return false;
}
