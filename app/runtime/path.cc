/*
 * Checks the name and finds the base folder. It then either appends the name unchanged or creates
 * each slash-separated component in turn, returning the UTF-8 result.
 */
#include "app/runtime/path.h"

namespace nimbus {
namespace {

void SetError(std::string* error, const std::string& message) {
  if (error != nullptr) *error = message;
}

}  // namespace

std::string AppDataDir(const char* app_name, bool should_create, std::string* error) {
  if (app_name == nullptr || app_name[0] == '\0') {
    SetError(error, "AppDataDir failed: no app_name provided");
    return std::string();
  }
  const std::string name(app_name);
  if (name.find('\\') != std::string::npos) {
    SetError(error, "AppDataDir failed: app_name should not contain backward slashes");
    return std::string();
  }
  NativeString path = detail::LocalAppDataFolder(should_create, error);
  if (path.empty()) return std::string();

  // Without creation the name is appended whole, with its slashes as given, and nothing on disk is
  // touched.
  if (!should_create) {
    const NativeString converted = Utf8ToNative(name, error);
    if (converted.empty()) return std::string();
    path += NativeChar('/');
    path += converted;
    return NativeToUtf8(path, error);
  }

  // For "a//b/": start 0 gives "a"; start 2 gives an empty component, which is skipped; start 3
  // gives "b"; start 5 is empty; start 6 passes 5 and ends the loop.
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    if (end > start) {
      path += NativeChar('/');
      path += Utf8ToNative(name.substr(start, end - start));
      if (!EnsureDirectory(path, error)) return std::string();
    }
    start = end + 1;
  }
  return NativeToUtf8(path, error);
}

}  // namespace nimbus
