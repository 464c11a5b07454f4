#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "app/heartbeat/storage_file.h"

namespace nimbus {
namespace heartbeat {
namespace {

// Owns a file descriptor.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { Close(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now; false when the system reports an error (which, after a
  // write, may mean the data did not reach the disk).
  bool Close() {
    if (fd_ < 0) return true;
    const int result = close(fd_);
    fd_ = -1;
    return result == 0;
  }

 private:
  int fd_;
};

// Opens without ever waiting: O_NONBLOCK makes the open of a FIFO return at
// once (and fail for writing when nobody reads it) instead of waiting for
// its other end; for a plain file it changes nothing. O_NOCTTY keeps a
// terminal found at the path from becoming the process's.
int OpenRetryingOnSignal(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Whether the open file is a plain file. A folder opens for reading here
// but not on Windows, and a FIFO or device would block or never end; all of
// them are treated as files that cannot be opened.
bool IsRegularFile(const FileDescriptor& file) {
  struct stat info;
  return fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

namespace detail {

bool CreatePlainFileIfMissing(const NativeString& path) {
  FileDescriptor file(OpenRetryingOnSignal(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600));
  return file.valid() && IsRegularFile(file);
}

FileReadResult ReadPlainFile(const NativeString& path, size_t max_size, std::string* contents) {
  FileDescriptor file(OpenRetryingOnSignal(path.c_str(), O_RDONLY));
  if (!file.valid()) return FileReadResult::kOpenFailed;
  struct stat info;
  if (fstat(file.get(), &info) != 0) return FileReadResult::kSizeUnknown;
  if (!S_ISREG(info.st_mode)) return FileReadResult::kOpenFailed;
  if (info.st_size < 0) return FileReadResult::kSizeUnknown;
  if (static_cast<unsigned long long>(info.st_size) > max_size) {
    return FileReadResult::kTooLarge;
  }

  std::string buffer(static_cast<size_t>(info.st_size), '\0');
  size_t filled = 0;
  while (filled < buffer.size()) {
    const ssize_t got = read(file.get(), &buffer[filled], buffer.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FileReadResult::kOpenFailed;
    if (got == 0) break;  // shortened since fstat by an in-place writer
    filled += static_cast<size_t>(got);
  }
  buffer.resize(filled);
  *contents = std::move(buffer);
  return FileReadResult::kOk;
}

NewFileResult WriteNewFile(const NativeString& path, const std::string& data) {
  // O_EXCL makes the open fail on anything already at the path, also on a
  // link (whether or not it leads anywhere); O_NOFOLLOW says so twice.
  FileDescriptor file(
      OpenRetryingOnSignal(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600));
  if (!file.valid()) {
    return errno == EEXIST || errno == ELOOP ? NewFileResult::kNameTaken
                                             : NewFileResult::kOpenFailed;
  }
  size_t written = 0;
  while (written < data.size()) {
    const ssize_t put = write(file.get(), data.data() + written, data.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return NewFileResult::kWriteFailed;
    written += static_cast<size_t>(put);
  }
  // The content must be on disk before the rename makes it the file's, or a
  // power failure could leave an empty file behind the new name.
  if (fsync(file.get()) != 0 || !file.Close()) {
    return NewFileResult::kWriteFailed;
  }
  return NewFileResult::kWritten;
}

bool MoveOver(const NativeString& from, const NativeString& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

void RemoveFile(const NativeString& path) { unlink(path.c_str()); }

unsigned long CurrentProcessId() { return static_cast<unsigned long>(getpid()); }

}  // namespace detail
}  // namespace heartbeat
}  // namespace nimbus
