// windows.h (through report_writer.h) must come first.
// clang-format off
#include "crash_report/report_writer.h"
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
// clang-format on

#include <cstring>

#include "crash_report/fatal_line.h"
#include "crash_report/fault_location.h"
#include "crash_report/report_name.h"
#include "crash_report/system_library.h"

namespace crash_report {
namespace {

// What a stack trace needs and the system's own records of threads, modules
// and handles; no heap, data segments or other memory of the process.
constexpr MINIDUMP_TYPE kDumpType = static_cast<MINIDUMP_TYPE>(
    MiniDumpNormal | MiniDumpWithHandleData | MiniDumpWithUnloadedModules | MiniDumpWithThreadInfo |
    MiniDumpIgnoreInaccessibleMemory);

// The reports folder as RemoveOldReports lists and prunes it.
class ReportFolder {
 public:
  explicit ReportFolder(const wchar_t* folder) : folder_(folder) {}

  template <typename Offer>
  bool ForEach(Offer offer) const {
    WidePath pattern;
    pattern.Append(folder_).Append(L"\\*");
    if (pattern.truncated()) return false;
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry,
                                         FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE) return false;
    do {
      // A folder that happens to bear a report's name is not a report.
      if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        offer(entry.cFileName, (static_cast<uint64_t>(entry.ftLastWriteTime.dwHighDateTime) << 32) |
                                   entry.ftLastWriteTime.dwLowDateTime);
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
    return true;
  }

  bool Remove(const wchar_t* name) const {
    WidePath path;
    path.Append(folder_).Append(L'\\').Append(name);
    return !path.truncated() && DeleteFileW(path.c_str());
  }

 private:
  const wchar_t* folder_;
};

// Leaves the writer thread itself out of the report (its stack holds
// nothing but dbghelp at work) and adds no memory; dbghelp's choices stand
// otherwise.
BOOL CALLBACK LeaveOutTheWriter(void* writer_thread_id, const PMINIDUMP_CALLBACK_INPUT input,
                                PMINIDUMP_CALLBACK_OUTPUT output) {
  const DWORD writer = *static_cast<const DWORD*>(writer_thread_id);
  switch (input->CallbackType) {
    case IncludeThreadCallback:
      return input->IncludeThread.ThreadId != writer;
    // Wine's dbghelp asks only this: a thread with nothing to write is left out.
    case ThreadCallback:
      if (input->Thread.ThreadId == writer) output->ThreadWriteFlags = 0;
      return TRUE;
    case ThreadExCallback:
      if (input->ThreadEx.ThreadId == writer) output->ThreadWriteFlags = 0;
      return TRUE;
    case MemoryCallback:
      return FALSE;
    case CancelCallback:
      output->Cancel = FALSE;
      output->CheckCancel = FALSE;
      return TRUE;
    default:
      return TRUE;
  }
}

// Marks the open file for deletion at its last close, or takes the mark away.
bool DeleteWhenClosed(HANDLE file, bool remove) {
  FILE_DISPOSITION_INFO disposition;
  disposition.DeleteFile = remove;
  return SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition));
}

void WriteToStandardError(const FatalLine& line) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(error, line.c_str(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

void ReportWriter::Prepare() {
  const HMODULE dbghelp = LoadFromSystem32(L"dbghelp.dll");
  write_dump_ = LookUp<decltype(&MiniDumpWriteDump)>(dbghelp, "MiniDumpWriteDump");
  initialize_symbols_ = LookUp<decltype(&SymInitializeW)>(dbghelp, "SymInitializeW");

  const auto get_known_folder = LookUp<decltype(&SHGetKnownFolderPath)>(
      LoadFromSystem32(L"shell32.dll"), "SHGetKnownFolderPath");
  PWSTR local_app_data = nullptr;
  if (get_known_folder != nullptr &&
      SUCCEEDED(get_known_folder(FOLDERID_LocalAppData, 0, nullptr, &local_app_data)) &&
      local_app_data != nullptr) {
    app_folder_.Append(local_app_data).Append(L"\\Orvanta");
    reports_folder_.Append(app_folder_.c_str()).Append(L"\\crashes");
    if (reports_folder_.truncated()) {
      app_folder_.Clear();
      reports_folder_.Clear();
    }
  }
  CoTaskMemFree(local_app_data);
}

bool ReportWriter::ReportPath(WidePath* path) const {
  if (reports_folder_.size() == 0) return false;
  // Either may exist already.
  CreateDirectoryW(app_folder_.c_str(), nullptr);
  CreateDirectoryW(reports_folder_.c_str(), nullptr);
  SYSTEMTIME now;
  GetSystemTime(&now);
  ReportName name;
  FormatReportName({now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond},
                   GetCurrentProcessId(), &name);
  path->Clear();
  path->Append(reports_folder_.c_str()).Append(L'\\').Append(name.c_str());
  return !path->truncated();
}

bool ReportWriter::WriteDump(const FatalError& error, const wchar_t* path,
                             const char* comment) const {
  if (write_dump_ == nullptr) return false;
  const HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  if (!DeleteWhenClosed(file, true)) {
    CloseHandle(file);
    DeleteFileW(path);
    return false;
  }
  MINIDUMP_EXCEPTION_INFORMATION exception;
  exception.ThreadId = error.thread_id;
  exception.ExceptionPointers =
      const_cast<EXCEPTION_POINTERS*>(static_cast<const EXCEPTION_POINTERS*>(error.platform_error));
  exception.ClientPointers = FALSE;
  MINIDUMP_USER_STREAM comment_stream;
  comment_stream.Type = CommentStreamA;
  comment_stream.BufferSize = static_cast<ULONG>(std::strlen(comment));
  comment_stream.Buffer = const_cast<char*>(comment);
  MINIDUMP_USER_STREAM_INFORMATION user_streams;
  user_streams.UserStreamCount = 1;
  user_streams.UserStreamArray = &comment_stream;
  // dbghelp keeps its state per process handle. Wine's, asked for a dump of
  // a process it does not know yet, first loads every module's debug
  // information and then copies every function's unwind data into the dump:
  // tens of seconds and hundreds of kilobytes. Made known first without its
  // modules (tens of milliseconds under Wine, too many for every start), the
  // dump takes a fraction of a second. A handle of our own keeps this apart
  // from anyone else in the process who uses dbghelp (with
  // GetCurrentProcess()).
  HANDLE process = GetCurrentProcess();
  DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &process, 0, FALSE,
                  DUPLICATE_SAME_ACCESS);
  if (initialize_symbols_ != nullptr) initialize_symbols_(process, nullptr, FALSE);
  DWORD writer_thread_id = GetCurrentThreadId();
  MINIDUMP_CALLBACK_INFORMATION callback;
  callback.CallbackRoutine = LeaveOutTheWriter;
  callback.CallbackParam = &writer_thread_id;
  // Half a report is no report: it stays marked for deletion.
  const bool written = write_dump_(process, GetCurrentProcessId(), file, kDumpType, &exception,
                                   &user_streams, &callback) &&
                       DeleteWhenClosed(file, false);
  CloseHandle(file);
  return written;
}

void ReportWriter::Write(const FatalError& error) {
  const auto* pointers = static_cast<const EXCEPTION_POINTERS*>(error.platform_error);
  ModuleOffset where;
  LocateAddress(pointers->ExceptionRecord->ExceptionAddress, &where);
  const char* module = where.in_module ? where.module.c_str() : nullptr;

  WidePath path;
  char path_utf8[3 * WidePath::max_size() + 1];
  const bool named =
      ReportPath(&path) && WideCharToMultiByte(CP_UTF8, 0, path.c_str(), -1, path_utf8,
                                               sizeof(path_utf8), nullptr, nullptr) > 0;
  FormatFatalLine(error.code, error.name, module, where.offset, nullptr, &no_report_line_);
  no_report_line_ready_.store(true);
  FatalLine line;
  FormatFatalLine(error.code, error.name, module, where.offset, named ? path_utf8 : nullptr, &line);
  if (named && WriteDump(error, path.c_str(), line.c_str())) {
    ReportFolder folder(reports_folder_.c_str());
    RemoveOldReports(folder);
    WriteToStandardError(line);
  } else {
    WriteToStandardError(no_report_line_);
  }
}

void ReportWriter::WriteNoReportLine() {
  if (no_report_line_ready_.load()) WriteToStandardError(no_report_line_);
}

}  // namespace crash_report
