#include "app/heartbeat/storage_file.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

namespace nimbus {
namespace heartbeat {
namespace {

constexpr std::chrono::hours kStaleTemporaryAge(1);

NativeString ToNative(const std::string& ascii) { return NativeString(ascii.begin(), ascii.end()); }

// "<pid>-<n>": the part of a temporary file's name between the target's
// name plus "." and ".tmp".
bool IsTemporaryTag(const NativeString& tag) {
  size_t dash = tag.find(NativeChar('-'));
  if (dash == 0 || dash == NativeString::npos || dash + 1 == tag.size()) {
    return false;
  }
  for (size_t i = 0; i < tag.size(); ++i) {
    if (i != dash && (tag[i] < NativeChar('0') || tag[i] > NativeChar('9'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

namespace detail {

NativeString TemporaryPathFor(const NativeString& path) {
  static std::atomic<unsigned long> next_number(0);
  const std::string tag =
      "." + std::to_string(CurrentProcessId()) + "-" + std::to_string(next_number++) + ".tmp";
  return path + ToNative(tag);
}

}  // namespace detail

FileWriteResult ReplaceFileContents(const NativeString& path, const std::string& data) {
  const NativeString temporary = detail::TemporaryPathFor(path);
  FileWriteResult result = detail::WriteNewFile(temporary, data);
  if (result == FileWriteResult::kOk && !detail::MoveOver(temporary, path)) {
    result = FileWriteResult::kReplaceFailed;
  }
  if (result != FileWriteResult::kOk) detail::RemoveFile(temporary);
  return result;
}

void RemoveStaleTemporaryFiles(const NativeString& path) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const NativeString prefix = target.filename().native() + NativeChar('.');
  const NativeString suffix = ToNative(".tmp");
  const auto now = fs::file_time_type::clock::now();

  std::error_code error;
  fs::directory_iterator it(target.parent_path(), error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const NativeString name = it->path().filename().native();
    if (name.size() <= prefix.size() + suffix.size() ||
        name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
        !IsTemporaryTag(name.substr(prefix.size(), name.size() - prefix.size() - suffix.size()))) {
      continue;
    }
    std::error_code ignored;
    const auto modified = fs::last_write_time(it->path(), ignored);
    if (!ignored && now - modified >= kStaleTemporaryAge) {
      fs::remove(it->path(), ignored);
    }
  }
}

}  // namespace heartbeat
}  // namespace nimbus
