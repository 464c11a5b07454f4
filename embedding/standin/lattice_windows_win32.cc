// The functions of the embedding interface that deal with the view
// controller, the view and Win32 types; guarded like the rest.
#include <windows.h>

#include <memory>

#include "embedding/lattice_windows.h"
#include "embedding/standin/engine.h"
#include "embedding/standin/guarded_call.h"
#include "embedding/standin/startup_timing.h"
#include "embedding/standin/view_controller_win32.h"

using lattice_standin::Engine;
using lattice_standin::GuardedCall;
using lattice_standin::View;
using lattice_standin::ViewController;

LatticeDesktopViewControllerRef LatticeDesktopViewControllerCreate(int width, int height,
                                                                   LatticeDesktopEngineRef engine) {
  // Refused before any controller is built.
  if (engine == nullptr) {
    return nullptr;
  }
  return GuardedCall<LatticeDesktopViewControllerRef>(
      "LatticeDesktopViewControllerCreate", nullptr, [&] {
        std::unique_ptr<ViewController> controller =
            ViewController::Create(width, height, Engine::FromRef(engine));
        // The engine-start milestone is recorded only when a controller exists and the engine
        // reports it is running.
        if (controller != nullptr && Engine::FromRef(engine)->running()) {
          lattice_standin::MarkStartup(lattice_standin::StartupMilestone::kEngineStart);
        }
        // release() hands ownership to the host through the ref; Destroy takes it back and deletes
        // it. A throw before this point lets unique_ptr delete the controller.
        return controller != nullptr ? controller.release()->ref() : nullptr;
      });
}

void LatticeDesktopViewControllerDestroy(LatticeDesktopViewControllerRef controller) {
  // Deletes the controller whose ownership Create handed to the host.
  GuardedCall("LatticeDesktopViewControllerDestroy",
              [&] { delete ViewController::FromRef(controller); });
}

LatticeDesktopViewRef LatticeDesktopViewControllerGetView(
    LatticeDesktopViewControllerRef controller) {
  return controller != nullptr ? ViewController::FromRef(controller)->view_ref() : nullptr;
}

void LatticeDesktopViewControllerForceRedraw(LatticeDesktopViewControllerRef controller) {
  if (controller != nullptr) {
    GuardedCall("LatticeDesktopViewControllerForceRedraw",
                [&] { ViewController::FromRef(controller)->ForceRedraw(); });
  }
}

bool LatticeDesktopViewControllerHandleTopLevelWindowProc(
    LatticeDesktopViewControllerRef controller, HWND hwnd, UINT message, WPARAM wparam,
    LPARAM lparam, LRESULT* result) {
  // False for a null controller or an exception, the same as a message the controller did not
  // handle.
  return controller != nullptr &&
         GuardedCall("LatticeDesktopViewControllerHandleTopLevelWindowProc", false, [&] {
           return ViewController::FromRef(controller)->HandleTopLevelWindowProc(
               hwnd, message, wparam, lparam, result);
         });
}

HWND LatticeDesktopViewGetHWND(LatticeDesktopViewRef view) {
  return view != nullptr ? ViewController::ViewFromRef(view)->window() : nullptr;
}

UINT LatticeDesktopGetDpiForMonitor(HMONITOR monitor) {
  // 96 DPI is 100% scaling; a null monitor gets it directly.
  constexpr UINT kDefaultDpi = 96;
  if (monitor == nullptr) {
    return kDefaultDpi;
  }
  // shcore's GetDpiForMonitor exists from Windows 8.1 on; looked up once, in
  // System32 only: a shcore.dll beside the program must not be loaded.
  using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
  // The static is initialised once per process, thread-safely, and the result is cached even when
  // null, so a missing export is looked up only once.
  static const GetDpiForMonitorFunction get_dpi = [] {
    // Kept loaded for the process.
    HMODULE shcore = LoadLibraryExW(L"shcore.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return shcore != nullptr ? reinterpret_cast<GetDpiForMonitorFunction>(reinterpret_cast<void*>(
                                   GetProcAddress(shcore, "GetDpiForMonitor")))
                             : nullptr;
  }();
  UINT dpi_x = 0;
  UINT dpi_y = 0;
  // 0 is MDT_EFFECTIVE_DPI, the scaled DPI that the user setting produces.
  constexpr int kEffectiveDpi = 0;
  // A successful call that reports a zero DPI falls through to the device-context path.
  if (get_dpi != nullptr && SUCCEEDED(get_dpi(monitor, kEffectiveDpi, &dpi_x, &dpi_y)) &&
      dpi_x != 0) {
    return dpi_x;
  }
  // Fallback: the LOGPIXELSX of the monitor's display device.
  MONITORINFOEXW info{};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(monitor, &info)) {
    HDC dc = CreateDCW(L"DISPLAY", info.szDevice, nullptr, nullptr);
    if (dc != nullptr) {
      int dpi = GetDeviceCaps(dc, LOGPIXELSX);
      // The DC is freed before dpi is checked, so neither branch leaks it.
      DeleteDC(dc);
      if (dpi > 0) {
        return static_cast<UINT>(dpi);
      }
    }
  }
  return kDefaultDpi;
}
