#include <windows.h>

#include "app/heartbeat/storage_file.h"

namespace nimbus {
namespace heartbeat {
namespace {

// Owns a file handle.
class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : handle_(handle) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle() { Close(); }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  bool Close() {
    if (handle_ == INVALID_HANDLE_VALUE) return true;
    const BOOL closed = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    return closed != FALSE;
  }

 private:
  HANDLE handle_;
};

// Other processes may read, write, and delete or replace the file while it
// is open; without FILE_SHARE_DELETE a reader would make a writer's
// replacing move fail.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A reader of an older host version opens the file without FILE_SHARE_DELETE;
// its read is short, so a replacing move that meets it is retried a while.
constexpr int kMoveAttempts = 50;
constexpr DWORD kMoveRetryDelayMs = 10;

// A folder does not open without FILE_FLAG_BACKUP_SEMANTICS; a device or
// pipe reached through the path would, and is treated as a file that
// cannot be opened.
bool IsDiskFile(const FileHandle& file) { return GetFileType(file.get()) == FILE_TYPE_DISK; }

// Whether the open file is a reparse point (a symbolic link, a junction or
// a mount point) rather than a file of its own.
bool IsReparsePoint(const FileHandle& file) {
  BY_HANDLE_FILE_INFORMATION info;
  return GetFileInformationByHandle(file.get(), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

namespace detail {

bool CreatePlainFileIfMissing(const NativeString& path) {
  FileHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA, kShareAll, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  return file.valid() && IsDiskFile(file);
}

FileReadResult ReadPlainFile(const NativeString& path, size_t max_size, std::string* contents) {
  FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() || !IsDiskFile(file)) return FileReadResult::kOpenFailed;
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file.get(), &size) || size.QuadPart < 0) {
    return FileReadResult::kSizeUnknown;
  }
  if (static_cast<unsigned long long>(size.QuadPart) > max_size) {
    return FileReadResult::kTooLarge;
  }

  std::string buffer(static_cast<size_t>(size.QuadPart), '\0');
  size_t filled = 0;
  while (filled < buffer.size()) {
    DWORD got = 0;
    if (!ReadFile(file.get(), &buffer[filled], static_cast<DWORD>(buffer.size() - filled), &got,
                  nullptr)) {
      return FileReadResult::kOpenFailed;
    }
    if (got == 0) break;  // shortened since the size was read
    filled += got;
  }
  buffer.resize(filled);
  *contents = std::move(buffer);
  return FileReadResult::kOk;
}

NewFileResult WriteNewFile(const NativeString& path, const std::string& data) {
  // CREATE_NEW fails on anything already at the path; with
  // FILE_FLAG_OPEN_REPARSE_POINT a link there counts as such a thing
  // instead of being followed to where it leads.
  FileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NewFileResult::kNameTaken
                                                                       : NewFileResult::kOpenFailed;
  }
  // What was created is a plain new file, or it is not ours to write.
  if (!IsDiskFile(file) || IsReparsePoint(file)) return NewFileResult::kNameTaken;
  size_t written = 0;
  while (written < data.size()) {
    DWORD put = 0;
    if (!WriteFile(file.get(), data.data() + written, static_cast<DWORD>(data.size() - written),
                   &put, nullptr) ||
        put == 0) {
      return NewFileResult::kWriteFailed;
    }
    written += put;
  }
  // The content must be on disk before the move makes it the file's.
  if (!FlushFileBuffers(file.get()) || !file.Close()) {
    return NewFileResult::kWriteFailed;
  }
  return NewFileResult::kWritten;
}

bool MoveOver(const NativeString& from, const NativeString& to) {
  for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) {
      return false;
    }
    Sleep(kMoveRetryDelayMs);
  }
  return false;
}

void RemoveFile(const NativeString& path) { DeleteFileW(path.c_str()); }

unsigned long CurrentProcessId() { return GetCurrentProcessId(); }

}  // namespace detail
}  // namespace heartbeat
}  // namespace nimbus
