// windows.h must come first.
// clang-format off
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include "app/runtime/path.h"

namespace nimbus {

const char kPreferredPathSeparator = '\\';

namespace {

// shell32's SHGetKnownFolderPath, from System32 and kept loaded; null if
// missing. Not imported: the imports of an imported system DLL are looked for
// in the program's folder first unless it is a known DLL, and Wine knows
// none, so shell32's shlwapi, and its shcore, would come from there.
decltype(&SHGetKnownFolderPath) SystemGetKnownFolderPath() {
  // The lambda runs once; a local static is initialised thread-safely. shell32 is never freed, so
  // the cached pointer stays valid for the process.
  static const auto function = [] {
    HMODULE shell32 = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    return shell32 != nullptr ? reinterpret_cast<decltype(&SHGetKnownFolderPath)>(
                                    reinterpret_cast<void*>(
                                        GetProcAddress(shell32, "SHGetKnownFolderPath")))
                              : nullptr;
  }();
  return function;
}

}  // namespace

namespace detail {

// Returns an empty string on failure, filling error when it is given. The bool argument is not
// read here.
NativeString LocalAppDataFolder(bool, std::string* error) {
  PWSTR folder = nullptr;
  const auto get_known_folder_path = SystemGetKnownFolderPath();
  const HRESULT result = get_known_folder_path != nullptr
                             ? get_known_folder_path(FOLDERID_LocalAppData, 0, nullptr, &folder)
                             : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  NativeString path;
  // The null check keeps a successful call that yields no string from assigning a null pointer.
  if (SUCCEEDED(result) && folder != nullptr) path = folder;
  // Runs on every path, success or failure, so the shell's buffer is always handed back.
  CoTaskMemFree(folder);
  if (FAILED(result)) {
    if (error != nullptr) {
      *error = "Failed to find the local application data directory (error code: " +
               std::to_string(static_cast<long>(result)) + ")";
    }
    return NativeString();
  }
  return path;
}

}  // namespace detail

// Two passes. The first, with no buffer, returns the count of UTF-16 units. The buffer gets one
// extra unit as a sentinel, and the second pass must write 1..needed units and leave that sentinel
// zero. Example: "caf\xC3\xA9" is 5 bytes, so needed=4, the buffer holds 5, converted=4, and it is
// trimmed to 4.
NativeString Utf8ToNative(const std::string& utf8, std::string* error) {
  // Empty input returns early, since a zero length would make the conversion call fail.
  if (utf8.empty()) return NativeString();
  const int size = static_cast<int>(utf8.size());
  // Flags 0 means invalid UTF-8 becomes U+FFFD, not a failure.
  const int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (needed <= 0) {
    if (error != nullptr) {
      *error = "Utf8ToNative failed with code " + std::to_string(GetLastError());
    }
    return NativeString();
  }
  NativeString buffer(static_cast<size_t>(needed) + 1, L'\0');
  const int converted = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, &buffer[0], needed);
  if (converted <= 0 || converted >= needed + 1 || buffer[needed] != L'\0') {
    if (error != nullptr) {
      *error = "Utf8ToNative failed: MultiByteToWideChar returned " + std::to_string(converted);
    }
    return NativeString();
  }
  buffer.resize(static_cast<size_t>(converted));
  return buffer;
}

// This is the same two-pass sentinel scheme in reverse. Example: two CJK characters give needed=6
// bytes, a 7-byte buffer, and 6 kept.
std::string NativeToUtf8(const NativeChar* native, size_t length, std::string* error) {
  if (length == 0) return std::string();
  const int size = static_cast<int>(length);
  const int needed = WideCharToMultiByte(CP_UTF8, 0, native, size, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) {
    if (error != nullptr) {
      *error = "NativeToUtf8 failed with code " + std::to_string(GetLastError());
    }
    return std::string();
  }
  std::string buffer(static_cast<size_t>(needed) + 1, '\0');
  const int converted =
      WideCharToMultiByte(CP_UTF8, 0, native, size, &buffer[0], needed, nullptr, nullptr);
  if (converted <= 0 || converted >= needed + 1 || buffer[needed] != '\0') {
    if (error != nullptr) {
      *error = "NativeToUtf8 failed: WideCharToMultiByte returned " + std::to_string(converted);
    }
    return std::string();
  }
  buffer.resize(static_cast<size_t>(converted));
  return buffer;
}

// Creates only the last component. It returns true when the directory is created or already exists
// as a directory.
bool EnsureDirectory(const NativeString& path, std::string* error) {
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  const DWORD last_error = GetLastError();
  // ERROR_ALREADY_EXISTS is also raised for an existing file, so the attributes decide which case
  // applies.
  if (last_error == ERROR_ALREADY_EXISTS) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (error != nullptr) *error = "Could not create directory " + NativeToUtf8(path);
      return false;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return true;
    if (error != nullptr) {
      *error =
          "Could not create directory " + NativeToUtf8(path) + ": non-directory already exists";
    }
    return false;
  }
  if (error != nullptr) *error = "Could not create directory " + NativeToUtf8(path);
  return false;
}

}  // namespace nimbus
