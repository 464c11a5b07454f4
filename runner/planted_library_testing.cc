// Test fixture, never shipped: a DLL that the process tests plant where the
// program must not load code from (beside it as dwmapi.dll or shcore.dll, in
// the working directory as data\app.so). Loaded into a process, it leaves the
// file "<its own path>.loaded"; that file's absence shows it was not loaded.
// It exports the functions the program takes from the DLLs it stands in for,
// so that a program that imports them still starts with it.
#include <windows.h>

#include <string>

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    if (length > 0 && length < MAX_PATH) {
      const std::wstring marker = std::wstring(path, length) + L".loaded";
      CloseHandle(CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    }
  }
  return TRUE;
}

// dwmapi.dll
extern "C" __declspec(dllexport) HRESULT WINAPI DwmSetWindowAttribute(HWND, DWORD, LPCVOID,
                                                                      DWORD) {
  return E_NOTIMPL;
}

// shcore.dll
extern "C" __declspec(dllexport) HRESULT WINAPI GetDpiForMonitor(HMONITOR, int, UINT*, UINT*) {
  return E_NOTIMPL;
}
