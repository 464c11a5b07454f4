#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app/runtime/path.h"

namespace nimbus {

const char kPreferredPathSeparator = '/';

namespace detail {

NativeString LocalAppDataFolder(bool create, std::string* error) {
  std::string folder;
  const char* data_home = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  if (data_home != nullptr && data_home[0] == '/') {
    folder = data_home;
  } else if (home != nullptr && home[0] != '\0') {
    folder = std::string(home) + "/.local/share";
  } else {
    // No user folder at all; reported like a failed known-folder lookup,
    // with the negated errno standing in for the HRESULT.
    if (error != nullptr) {
      *error = "Failed to find the local application data directory (error code: " +
               std::to_string(-ENOENT) + ")";
    }
    return NativeString();
  }
  if (create) {
    // Unlike the Windows folder, this one may not exist yet on a fresh
    // account. A failure shows up when the first component is created.
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
  }
  return folder;
}

}  // namespace detail

NativeString Utf8ToNative(const std::string& utf8, std::string*) { return utf8; }

std::string NativeToUtf8(const NativeChar* native, size_t length, std::string*) {
  return std::string(native, length);
}

bool EnsureDirectory(const NativeString& path, std::string* error) {
  if (mkdir(path.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
      if (error != nullptr) *error = "Could not create directory " + path;
      return false;
    }
    if (S_ISDIR(info.st_mode)) return true;
    if (error != nullptr) {
      *error = "Could not create directory " + path + ": non-directory already exists";
    }
    return false;
  }
  if (error != nullptr) *error = "Could not create directory " + path;
  return false;
}

}  // namespace nimbus
