// Whole-file access for the heartbeat storage file, shared safely between
// processes without locks. The configuration-file loader (app_options.h)
// reads through ReadFileContents too.
//
// A file is never rewritten in place: ReplaceFileContents writes the new
// bytes to a temporary file next to it, flushes it to disk and moves it over
// the old file in one step. Readers therefore see either the old or the new
// content, also when a writer is killed midway; of two writers the last to
// move wins. The temporary file is created new, never through a link or
// over a file that is there already: someone who can guess its name can make
// the write fail, not send it elsewhere. Its name (temporary_name.h) fits
// wherever the target's fits. A temporary file left behind by a killed writer
// is removed by RemoveStaleTemporaryFiles once it is an hour old (a live
// write takes milliseconds).
//
// A path whose last name is not stored whole (temporary_name.h: over 255
// UTF-8 bytes or 255 UTF-16 units) is refused by every operation like a file
// that cannot be opened: under Wine it would reach the file of a shorter name.
//
// Files are opened so that other processes may read, write, and on Windows
// delete or replace them at the same time. Nothing here waits on an open:
// only plain files are read, written or replaced, and anything else at the
// path (a FIFO, a device, a folder) fails like a file that cannot be opened.
// Paths are native strings (UTF-16 on Windows). Nothing here logs; callers
// turn the results into messages.
//
// FileAccess is the same set of operations as an interface, through which
// HeartbeatStorage reaches its file; SystemFileAccess() is the file system
// itself. Tests and fuzzers put faults or an in-memory file behind it.
#ifndef APP_HEARTBEAT_STORAGE_FILE_H_
#define APP_HEARTBEAT_STORAGE_FILE_H_

#include <cstddef>
#include <string>

#include "app/runtime/path.h"

namespace nimbus {
namespace heartbeat {

enum class FileReadResult {
  kOk,
  kOpenFailed,   // missing, not a plain file, unreadable or a read error
  kTooLarge,     // larger than the caller's limit; nothing read
  kSizeUnknown,  // the size could not be determined
};

enum class FileWriteResult {
  kOk,
  kOpenFailed,    // no temporary file could be created, or the name is not
                  // stored whole
  kWriteFailed,   // writing or flushing it failed; the old file is untouched
  kReplaceFailed  // the path holds something other than a plain file, or the
                  // new file could not be moved over the old (still untouched)
};

// Whether path's last name is stored whole on every file system this
// program runs on.
bool FileNameIsStoredWhole(const NativeString& path);

// Creates an empty file if there is none; an existing file is left as is.
bool CreateFileIfMissing(const NativeString& path);

// Reads the whole file into *contents when it holds at most max_size bytes.
FileReadResult ReadFileContents(const NativeString& path, size_t max_size, std::string* contents);

// Replaces the whole file, atomically, by data.
FileWriteResult ReplaceFileContents(const NativeString& path, const std::string& data);

// Removes the temporary files of path's writers that are at least an hour
// old: those named exactly as a writer of path names them
// (IsTemporaryNameOf). Errors are ignored: a file that stays is tried again
// next time.
void RemoveStaleTemporaryFiles(const NativeString& path);

// The operations above, for one caller to reach a file through.
class FileAccess {
 public:
  virtual ~FileAccess() = default;
  virtual bool CreateFileIfMissing(const NativeString& path) = 0;
  virtual FileReadResult ReadFileContents(const NativeString& path, size_t max_size,
                                          std::string* contents) = 0;
  virtual FileWriteResult ReplaceFileContents(const NativeString& path,
                                              const std::string& data) = 0;
  virtual void RemoveStaleTemporaryFiles(const NativeString& path) = 0;
};

// The file system, through the functions above; lives as long as the
// program and has no state.
FileAccess& SystemFileAccess();

namespace detail {
// Names a replace tries before it gives up: each that is taken (by a file
// left by a killed process of the same id, or by something planted) costs
// one.
constexpr int kNewFileAttempts = 16;
// The number of a new temporary file, unique within the process.
unsigned long TakeTemporaryNumber();
// Path of the temporary file number `number` for path.
NativeString TemporaryPathFor(const NativeString& path, unsigned long number);

// Platform steps, on paths whose names are stored whole.
bool CreatePlainFileIfMissing(const NativeString& path);
FileReadResult ReadPlainFile(const NativeString& path, size_t max_size, std::string* contents);
enum class NewFileResult {
  kWritten,
  kNameTaken,    // something is at the path already; nothing was touched
  kOpenFailed,   // not created
  kWriteFailed,  // created, but writing or flushing it failed
};
// Creates path, which must not exist (nor be a link), and writes data to it.
NewFileResult WriteNewFile(const NativeString& path, const std::string& data);
bool MoveOver(const NativeString& from, const NativeString& to);
void RemoveFile(const NativeString& path);
unsigned long CurrentProcessId();
}  // namespace detail

}  // namespace heartbeat
}  // namespace nimbus

#endif  // APP_HEARTBEAT_STORAGE_FILE_H_
