/*
 * Keeps one lazily created map from library name to version, plus a cached user-agent string built
 * from it, and every public function holds g_app_mutex while it works. Registration updates the
 * map through Register and rebuilds the cached text with ComposeUserAgent only when an entry
 * changed, so GetUserAgent is just a copy. RegisterBuiltInLibraries calls RegisterLibrary while it
 * already holds the lock, so g_app_mutex must allow the same thread to lock it again.
 * DiscardLibraryRegistry deletes the whole object, including its once-only built-in flag.
 */
#include "app/user_agent.h"

#include <map>
#include <utility>

#include "app/app_mutex.h"
#include "app/log.h"

namespace nimbus {
namespace {

struct BuiltInLibrary {
  const char* library;
  const char* version;
};

const BuiltInLibrary kBuiltInLibraries[] = {
    {"nimbus-cpp", "13.5.0"},
    {"nimbus-cpp-os", "windows"},
    {"nimbus-cpp-arch", "x86_64"},
    {"nimbus-cpp-stl", "MD"},
    {"nimbus-cpp-buildsrc", "github_action_built"},
};

const char* const kWrappingSdks[] = {"zovu-zavid", "diza-zeva", "nimbus-cpp"};

class LibraryRegistry {
 public:
  // Records the pair; returns whether the user agent must be recomposed.
  bool Register(const std::string& library, const std::string& version) {
    const auto found = libraries_.find(library);
    // An entry recorded with the empty version is overwritten without a warning, and registering
    // the empty version over it again still returns true.
    if (found != libraries_.end() && !found->second.empty()) {
      if (found->second == version) return false;
      LogWarning(
          "Library %s is already registered with version %s. This will be "
          "overridden with version %s.",
          library.c_str(), found->second.c_str(), version.c_str());
    }
    libraries_[library] = version;
    return true;
  }

  void ComposeUserAgent() {
    user_agent_.clear();
    // Map order is byte-wise on names, so b with an empty version, B/2 and a-b/3 give "B/2 a-b/3
    // b/"; an empty version keeps its '/'.
    for (const auto& entry : libraries_) {
      user_agent_ += entry.first;
      user_agent_ += '/';
      user_agent_ += entry.second;
      user_agent_ += ' ';
    }
    // Drops the blank after the last entry; an empty map leaves the empty string.
    if (!user_agent_.empty()) user_agent_.pop_back();
  }

  std::string Version(const std::string& library) const {
    const auto found = libraries_.find(library);
    return found == libraries_.end() ? std::string() : found->second;
  }

  const std::string& user_agent() const { return user_agent_; }
  bool built_in_libraries_registered() const { return built_in_libraries_registered_; }
  void set_built_in_libraries_registered() { built_in_libraries_registered_ = true; }

 private:
  std::map<std::string, std::string> libraries_;
  std::string user_agent_;
  bool built_in_libraries_registered_ = false;
};

// Guarded by g_app_mutex.
LibraryRegistry* g_library_registry = nullptr;

// Caller holds g_app_mutex.
LibraryRegistry& Registry() {
  // Created on first use, even by getters, and created anew after DiscardLibraryRegistry.
  if (g_library_registry == nullptr) g_library_registry = new LibraryRegistry;
  return *g_library_registry;
}

}  // namespace

void RegisterLibrary(const std::string& library, const std::string& version) {
  MutexLock lock(g_app_mutex);
  LibraryRegistry& registry = Registry();
  if (registry.Register(library, version)) registry.ComposeUserAgent();
}

void RegisterBuiltInLibraries() {
  MutexLock lock(g_app_mutex);
  // Once set, later calls do not reapply built-in versions over newer registrations; a discard
  // clears the flag.
  if (Registry().built_in_libraries_registered()) return;
  for (const BuiltInLibrary& entry : kBuiltInLibraries)
    RegisterLibrary(entry.library, entry.version);
  Registry().set_built_in_libraries_registered();
}

void RegisterLibrariesFromText(const std::string& text) {
  MutexLock lock(g_app_mutex);
  LibraryRegistry& registry = Registry();
  bool changed = false;
  size_t position = 0;
  while (position < text.size()) {
    const size_t start = text.find_first_not_of(' ', position);
    if (start == std::string::npos) break;
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    // Skips leading slashes. For a token made only of slashes, such as "/// ", name_start reaches
    // end or npos and the token is ignored.
    const size_t name_start = text.find_first_not_of('/', start);
    if (name_start < end) {
      const std::string token = text.substr(name_start, end - name_start);
      // Splits at the first slash only, so "a/b/c" records name "a" with version "b/c".
      const size_t slash = token.find('/');
      if (slash == std::string::npos) {
        changed |= registry.Register(token, std::string());
      } else {
        changed |= registry.Register(token.substr(0, slash), token.substr(slash + 1));
      }
    }
    position = end;
  }
  // Composes once for the whole text instead of once per token.
  if (changed) registry.ComposeUserAgent();
}

std::string GetUserAgent() {
  MutexLock lock(g_app_mutex);
  return Registry().user_agent();
}

std::string GetLibraryVersion(const std::string& library) {
  MutexLock lock(g_app_mutex);
  return Registry().Version(library);
}

void GetWrappingSdkAndVersion(std::string* sdk, std::string* version) {
  MutexLock lock(g_app_mutex);
  sdk->clear();
  version->clear();
  // Earlier names win; a name recorded with an empty version is passed over for the next one.
  for (const char* name : kWrappingSdks) {
    std::string recorded = Registry().Version(name);
    if (!recorded.empty()) {
      *sdk = name;
      *version = std::move(recorded);
      return;
    }
  }
}

void DiscardLibraryRegistry() {
  MutexLock lock(g_app_mutex);
  delete g_library_registry;
  g_library_registry = nullptr;
}

}  // namespace nimbus
