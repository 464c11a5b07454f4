/*
 * Implements the whole-file operations declared in the header. Each public function first refuses
 * a path whose last name is not stored whole, then hands the work to the platform steps in detail.
 * ReplaceFileContents writes the data to a newly created temporary file beside the target and
 * moves it over the target. That file is named from the process id and a per-process counter, and
 * each name already taken costs one of kNewFileAttempts tries. RemoveStaleTemporaryFiles deletes
 * such files once they are kStaleTemporaryAge old, and SystemFileAccess offers all of this through
 * FileAccess.
 */
#include "app/heartbeat/storage_file.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/heartbeat/temporary_name.h"

namespace nimbus {
namespace heartbeat {
namespace {

constexpr std::chrono::hours kStaleTemporaryAge(1);

NativeString NameOf(const NativeString& path) {
  return std::filesystem::path(path).filename().native();
}

// Each method calls the free function qualified with heartbeat::, because an unqualified call
// inside the class would find the member itself and recurse.
class SystemFiles final : public FileAccess {
 public:
  bool CreateFileIfMissing(const NativeString& path) override {
    return heartbeat::CreateFileIfMissing(path);
  }
  FileReadResult ReadFileContents(const NativeString& path, size_t max_size,
                                  std::string* contents) override {
    return heartbeat::ReadFileContents(path, max_size, contents);
  }
  FileWriteResult ReplaceFileContents(const NativeString& path, const std::string& data) override {
    return heartbeat::ReplaceFileContents(path, data);
  }
  void RemoveStaleTemporaryFiles(const NativeString& path) override {
    heartbeat::RemoveStaleTemporaryFiles(path);
  }
};

}  // namespace

namespace detail {

unsigned long TakeTemporaryNumber() {
  // Atomic, so two threads of one process replacing files at the same time never take the same
  // number.
  static std::atomic<unsigned long> next_number(0);
  return next_number++;
}

NativeString TemporaryPathFor(const NativeString& path, unsigned long number) {
  const NativeString name = NameOf(path);
  // The folder keeps its trailing separator: for "/d/h.bin" the name "h.bin" has 5 characters, so
  // the first 8 - 5 = 3 characters give "/d/".
  const NativeString folder = path.substr(0, path.size() - name.size());
  return folder + TemporaryName(name, CurrentProcessId(), number);
}

}  // namespace detail

bool FileNameIsStoredWhole(const NativeString& path) { return NameIsStoredWhole(NameOf(path)); }

bool CreateFileIfMissing(const NativeString& path) {
  return FileNameIsStoredWhole(path) && detail::CreatePlainFileIfMissing(path);
}

FileReadResult ReadFileContents(const NativeString& path, size_t max_size, std::string* contents) {
  if (!FileNameIsStoredWhole(path)) return FileReadResult::kOpenFailed;
  return detail::ReadPlainFile(path, max_size, contents);
}

FileWriteResult ReplaceFileContents(const NativeString& path, const std::string& data) {
  if (!FileNameIsStoredWhole(path)) return FileWriteResult::kOpenFailed;
  // Only a plain file (or none) is replaced: a FIFO, device or folder that
  // someone put at the path is refused like a file that cannot be read.
  std::error_code error;
  const std::filesystem::file_type type = std::filesystem::status(path, error).type();
  if (type != std::filesystem::file_type::regular &&
      type != std::filesystem::file_type::not_found) {
    return FileWriteResult::kReplaceFailed;
  }
  // Each attempt takes a fresh number, so a name taken by a leftover or planted file is skipped
  // rather than opened.
  for (int attempt = 0; attempt < detail::kNewFileAttempts; ++attempt) {
    const NativeString temporary = detail::TemporaryPathFor(path, detail::TakeTemporaryNumber());
    switch (detail::WriteNewFile(temporary, data)) {
      case detail::NewFileResult::kNameTaken:
        continue;  // not ours: left alone
      case detail::NewFileResult::kOpenFailed:
        return FileWriteResult::kOpenFailed;
      case detail::NewFileResult::kWriteFailed:
        detail::RemoveFile(temporary);
        return FileWriteResult::kWriteFailed;
      case detail::NewFileResult::kWritten:
        // A failed move removes the temporary file at once instead of leaving it for the hourly
        // sweep.
        if (detail::MoveOver(temporary, path)) return FileWriteResult::kOk;
        detail::RemoveFile(temporary);
        return FileWriteResult::kReplaceFailed;
    }
  }
  // Every name tried was taken, which counts as no temporary file being creatable.
  return FileWriteResult::kOpenFailed;
}

void RemoveStaleTemporaryFiles(const NativeString& path) {
  namespace fs = std::filesystem;
  const fs::path target(path);
  const NativeString target_name = target.filename().native();
  const auto now = fs::file_time_type::clock::now();

  std::error_code error;
  fs::directory_iterator it(target.parent_path(), error);
  // If the folder cannot be listed or the listing fails midway, the loop ends quietly, and the
  // remaining files are tried on the next call.
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    if (!IsTemporaryNameOf(it->path().filename().native(), target_name)) continue;
    std::error_code ignored;
    const auto modified = fs::last_write_time(it->path(), ignored);
    // A file whose time cannot be read is kept, as is one written 59 minutes ago or dated in the
    // future.
    if (!ignored && now - modified >= kStaleTemporaryAge) {
      fs::remove(it->path(), ignored);
    }
  }
}

FileAccess& SystemFileAccess() {
  // Never destroyed, so that storages may write during static destruction.
  static SystemFiles* const files = new SystemFiles();
  return *files;
}

}  // namespace heartbeat
}  // namespace nimbus
