// Whole-file access for the heartbeat storage file, shared safely between
// processes without locks. The configuration-file loader (app_options.h)
// reads through ReadFileContents too.
//
// A file is never rewritten in place: ReplaceFileContents writes the new
// bytes to a temporary file next to it, flushes it to disk and moves it over
// the old file in one step. Readers therefore see either the old or the new
// content, also when a writer is killed midway; of two writers the last to
// move wins. The temporary file is named "<start>.<pid>-<n>.tmp", where
// <start> is the beginning of the target's name cut so that the temporary
// name is no longer than the target's (unless that is shorter than the tag):
// every file that can be created within the system's length limits can also
// be replaced. A temporary file left behind by a killed writer is removed by
// RemoveStaleTemporaryFiles once it is an hour old (a live write takes
// milliseconds).
//
// Files are opened so that other processes may read, write, and on Windows
// delete or replace them at the same time. Nothing here waits on an open:
// only plain files are read, written or replaced, and anything else at the
// path (a FIFO, a device, a folder) fails like a file that cannot be opened.
// Paths are native strings (UTF-16 on Windows). Nothing here logs; callers
// turn the results into messages.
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
  kOpenFailed,    // the temporary file could not be created
  kWriteFailed,   // writing or flushing it failed; the old file is untouched
  kReplaceFailed  // the path holds something other than a plain file, or the
                  // new file could not be moved over the old (still untouched)
};

// Creates an empty file if there is none; an existing file is left as is.
bool CreateFileIfMissing(const NativeString& path);

// Reads the whole file into *contents when it holds at most max_size bytes.
FileReadResult ReadFileContents(const NativeString& path, size_t max_size, std::string* contents);

// Replaces the whole file, atomically, by data.
FileWriteResult ReplaceFileContents(const NativeString& path, const std::string& data);

// Removes the temporary files of path's writers that are at least an hour
// old: those whose name, before its tag, begins path's name. Errors are
// ignored: a file that stays is tried again next time.
void RemoveStaleTemporaryFiles(const NativeString& path);

namespace detail {
// Name of a new temporary file for path, unique within this machine and no
// longer than path (unless path's name is shorter than the tag).
NativeString TemporaryPathFor(const NativeString& path);
// Platform steps of ReplaceFileContents.
FileWriteResult WriteNewFile(const NativeString& path, const std::string& data);
bool MoveOver(const NativeString& from, const NativeString& to);
void RemoveFile(const NativeString& path);
unsigned long CurrentProcessId();
}  // namespace detail

}  // namespace heartbeat
}  // namespace nimbus

#endif  // APP_HEARTBEAT_STORAGE_FILE_H_
