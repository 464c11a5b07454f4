// Helpers for the per-user files of the Nimbus app core.
//
// AppDataDir finds (and optionally creates) a folder below the user's local
// application-data folder: on Windows the known folder FOLDERID_LocalAppData;
// natively $XDG_DATA_HOME when it is an absolute path, otherwise
// $HOME/.local/share. The result is UTF-8: the base exactly as the system
// reports it, then "/" and the relative name's components.
//
// Native strings are UTF-16 on Windows and UTF-8 natively, where the
// conversions copy.
//
// Every helper reports failure by an empty result (or false) and, when an
// error string is given, a message in it; on success the error string is left
// untouched. None of them logs.
#ifndef APP_RUNTIME_PATH_H_
#define APP_RUNTIME_PATH_H_

#include <cstddef>
#include <string>

namespace nimbus {

#if defined(_WIN32)
typedef wchar_t NativeChar;
#else
typedef char NativeChar;
#endif
typedef std::basic_string<NativeChar> NativeString;

// The separator the platform's file functions prefer ('\\' or '/').
extern const char kPreferredPathSeparator;

// app_name: components separated by forward slashes, no backslashes.
// With should_create, each component is created in turn (existing folders
// are fine) and empty components are skipped.
std::string AppDataDir(const char* app_name, bool should_create = false,
                       std::string* error = nullptr);

NativeString Utf8ToNative(const std::string& utf8, std::string* error = nullptr);
std::string NativeToUtf8(const NativeChar* native, size_t length, std::string* error = nullptr);
inline std::string NativeToUtf8(const NativeString& native, std::string* error = nullptr) {
  return NativeToUtf8(native.data(), native.size(), error);
}

// Creates the folder; an existing folder is success, anything else in the
// way is an error.
bool EnsureDirectory(const NativeString& path, std::string* error = nullptr);

namespace detail {
// The platform's local application-data folder, or empty with an error.
// With create, a folder that may be missing (natively) is created first.
NativeString LocalAppDataFolder(bool create, std::string* error);
}  // namespace detail

}  // namespace nimbus

#endif  // APP_RUNTIME_PATH_H_
