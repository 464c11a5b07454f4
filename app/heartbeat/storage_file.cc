#include "app/heartbeat/storage_file.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <type_traits>

namespace nimbus {
namespace heartbeat {
namespace {

constexpr std::chrono::hours kStaleTemporaryAge(1);

NativeString ToNative(const std::string& ascii) { return NativeString(ascii.begin(), ascii.end()); }

// "<pid>-<n>": the part of a temporary file's name between "." and ".tmp".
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

// Whether c continues a character begun by the unit before it (a UTF-8
// continuation byte, or the low half of a UTF-16 surrogate pair), so that a
// name must not be cut in front of it.
bool ContinuesACharacter(NativeChar c) {
  const unsigned long unit = static_cast<std::make_unsigned_t<NativeChar>>(c);
  if (sizeof(NativeChar) == 1) return (unit & 0xC0) == 0x80;
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The part of a name in front of its temporary-file tag
// ("<kept>.<pid>-<n>.tmp"), or false when the name is not a temporary file's.
bool KeptPartOfTemporaryName(const NativeString& name, NativeString* kept) {
  const NativeString suffix = ToNative(".tmp");
  if (name.size() <= suffix.size() ||
      name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const NativeString rest = name.substr(0, name.size() - suffix.size());
  const size_t dot = rest.rfind(NativeChar('.'));
  if (dot == NativeString::npos || !IsTemporaryTag(rest.substr(dot + 1))) return false;
  *kept = rest.substr(0, dot);
  return true;
}

}  // namespace

namespace detail {

NativeString TemporaryPathFor(const NativeString& path) {
  static std::atomic<unsigned long> next_number(0);
  const NativeString tag = ToNative("." + std::to_string(CurrentProcessId()) + "-" +
                                    std::to_string(next_number++) + ".tmp");
  // The name is cut so that the whole is no longer than the target's: a
  // path that fits the system's limits (MAX_PATH on Windows, the length of
  // one name elsewhere) as the target's then fits as the temporary's too.
  // The tag alone keeps it unique, and the dot keeps it apart from every
  // heartbeat file (app keys lose their dots).
  const NativeString name = std::filesystem::path(path).filename().native();
  const NativeString folder = path.substr(0, path.size() - name.size());
  size_t kept = name.size() > tag.size() ? name.size() - tag.size() : 0;
  while (kept > 0 && ContinuesACharacter(name[kept])) --kept;
  return folder + name.substr(0, kept) + tag;
}

}  // namespace detail

FileWriteResult ReplaceFileContents(const NativeString& path, const std::string& data) {
  // Only a plain file (or none) is replaced: a FIFO, device or folder that
  // someone put at the path is refused like a file that cannot be read.
  std::error_code error;
  const std::filesystem::file_type type = std::filesystem::status(path, error).type();
  if (type != std::filesystem::file_type::regular &&
      type != std::filesystem::file_type::not_found) {
    return FileWriteResult::kReplaceFailed;
  }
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
  const NativeString target_name = target.filename().native();
  const auto now = fs::file_time_type::clock::now();

  std::error_code error;
  fs::directory_iterator it(target.parent_path(), error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    // Ours are named with a beginning of the target's name (all of it, as
    // older versions wrote them). A stale one of another file that shares
    // that beginning is as dead as ours and may go too.
    NativeString kept;
    if (!KeptPartOfTemporaryName(it->path().filename().native(), &kept) ||
        target_name.compare(0, kept.size(), kept) != 0) {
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
