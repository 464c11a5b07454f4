// Runs the bundle's orvanta.exe as a real process, against the bundle's
// embedding library, with its standard output and error on pipes. The
// program takes its application from beside itself, so the working folder
// each test gives it is only where it starts.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::Not;

std::wstring Directory(const std::wstring& path) { return path.substr(0, path.find_last_of(L"\\/")); }

// build/<preset>/bin/this.exe -> build/<preset>/bin
std::wstring TestDirectory() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return Directory(path);
}

// build/<preset>/bundle
std::wstring BundleDirectory() { return Directory(TestDirectory()) + L"\\bundle"; }

// The DLL that leaves "<its path>.loaded" when loaded (planted_library_testing.cc).
std::wstring PlantedLibrary() { return TestDirectory() + L"\\planted\\planted_library.dll"; }

bool Exists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Whether the mark of a running host exists, as the installer asks.
bool RunningMarkExists() {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, L"Local\\OrvantaHostRunning");
  if (mutex == nullptr) {
    return false;
  }
  CloseHandle(mutex);
  return true;
}

// The program's files: orvanta.exe and the DLLs it imports.
const wchar_t* const kProgramFiles[] = {
    L"orvanta.exe",
    L"lattice_windows.dll",
    L"app_links_plugin.dll",
    L"connectivity_plus_plugin.dll",
    L"file_selector_windows_plugin.dll",
    L"media_kit_libs_windows_audio_plugin.dll",
    L"permission_handler_windows_plugin.dll",
    L"share_plus_plugin.dll",
    L"url_launcher_windows_plugin.dll",
};

// A fresh, empty folder under the temporary folder; removed with its content.
class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    static int counter = 0;
    path_ = std::wstring(base) + L"orvanta_process_test_" + std::to_wstring(GetCurrentProcessId()) +
            L"_" + std::to_wstring(++counter);
    // What a run that was killed left under the same name goes first.
    Remove(path_);
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TempFolder() { Remove(path_); }

  const std::wstring& path() const { return path_; }

  // The bundle's program files, but for `left_out`; no data folder.
  void AddProgram(const std::wstring& left_out = L"") {
    for (const wchar_t* file : kProgramFiles) {
      if (file != left_out) {
        ASSERT_TRUE(CopyFileW((BundleDirectory() + L"\\" + file).c_str(),
                              (path_ + L"\\" + file).c_str(), FALSE))
            << "cannot copy the bundle's files";
      }
    }
  }

  // The bundle's data folder: data\lattice_assets\, data\icudtl.dat and the
  // application, data\app.so.
  void AddDataLayout() {
    CreateDirectoryW((path_ + L"\\data").c_str(), nullptr);
    CreateDirectoryW((path_ + L"\\data\\lattice_assets").c_str(), nullptr);
    HANDLE file = CreateFileW((path_ + L"\\data\\icudtl.dat").c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    CloseHandle(file);
    CopyFileW((BundleDirectory() + L"\\data\\app.so").c_str(),
              (path_ + L"\\data\\app.so").c_str(), FALSE);
  }

 private:
  static void Remove(const std::wstring& path) {
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") {
          continue;
        }
        const std::wstring child = path + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          Remove(child);
        } else {
          DeleteFileW(child.c_str());
        }
      } while (FindNextFileW(find, &entry));
      FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
  }

  std::wstring path_;
};

struct ProcessResult {
  DWORD exit_code = 0;
  std::string out;
  std::string err;
  // The window's rectangle once it was first seen visible, if it was.
  std::optional<RECT> shown_rect;
  // Whether the running-instance mark was seen while the process ran.
  bool mark_seen = false;
};

struct WindowSearch {
  DWORD process_id;
  HWND found;
};

BOOL CALLBACK FindShownWindow(HWND window, LPARAM lparam) {
  auto* search = reinterpret_cast<WindowSearch*>(lparam);
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  wchar_t class_name[64] = {};
  GetClassNameW(window, class_name, 64);
  if (process_id == search->process_id && IsWindowVisible(window) &&
      std::wstring(class_name) == L"LATTICE_RUNNER_WIN32_WINDOW") {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// What an ended program wrote to `pipe`, with text-mode line ends ("\r\n")
// as "\n". Read as far as there is data rather than to the pipe's end: a
// process the program started (under Wine, the debugger of a crash) may
// still hold the pipe open.
std::string ReadWritten(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD available = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    DWORD read = 0;
    if (!ReadFile(pipe, buffer, available < sizeof(buffer) ? available : sizeof(buffer), &read,
                  nullptr) ||
        read == 0) {
      break;
    }
    text.append(buffer, read);
  }
  std::string lines;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      lines += text[i];
    }
  }
  return lines;
}

struct RunOptions {
  // LATTICE_ENGINE_VERBOSE=1 in the program's environment, or no such variable.
  bool verbose = true;
  // Close the window once it is seen visible; otherwise the program must end
  // by itself.
  bool close_when_shown = true;
};

// Starts `exe` with `arguments` (appended to the quoted program as given) in
// `working_directory`. Fails the test if the process does not end within a
// generous time.
ProcessResult RunProgram(const std::wstring& exe, const std::wstring& arguments,
                         const std::wstring& working_directory, RunOptions options = {}) {
  ProcessResult run;
  SECURITY_ATTRIBUTES inheritable{};
  inheritable.nLength = sizeof(inheritable);
  inheritable.bInheritHandle = TRUE;
  HANDLE out_read, out_write, err_read, err_write;
  CreatePipe(&out_read, &out_write, &inheritable, 1 << 16);
  CreatePipe(&err_read, &err_write, &inheritable, 1 << 16);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  std::wstring command_line = L"\"" + exe + L"\"" + arguments;
  // The engine reports the entry-point arguments it gets (inherited).
  SetEnvironmentVariableW(L"LATTICE_ENGINE_VERBOSE", options.verbose ? L"1" : nullptr);
  const BOOL started =
      CreateProcessW(exe.c_str(), command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                     working_directory.c_str(), &startup, &process);
  CloseHandle(out_write);
  CloseHandle(err_write);
  EXPECT_TRUE(started) << "CreateProcessW failed: " << GetLastError();
  if (!started) {
    CloseHandle(out_read);
    CloseHandle(err_read);
    return run;
  }

  // Up to 60 s under a loaded machine; the usual run takes about a second.
  for (int i = 0; i < 1200; ++i) {
    if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0) {
      break;
    }
    run.mark_seen = run.mark_seen || RunningMarkExists();
    if (!run.shown_rect && options.close_when_shown) {
      WindowSearch search{process.dwProcessId, nullptr};
      EnumWindows(&FindShownWindow, reinterpret_cast<LPARAM>(&search));
      if (search.found != nullptr) {
        RECT rect{};
        GetWindowRect(search.found, &rect);
        run.shown_rect = rect;
        PostMessageW(search.found, WM_CLOSE, 0, 0);
      }
    }
  }
  if (WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "orvanta.exe did not end";
    TerminateProcess(process.hProcess, 99);
    WaitForSingleObject(process.hProcess, INFINITE);
  }
  GetExitCodeProcess(process.hProcess, &run.exit_code);
  run.out = ReadWritten(out_read);
  run.err = ReadWritten(err_read);
  CloseHandle(out_read);
  CloseHandle(err_read);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return run;
}

std::wstring Exe() { return BundleDirectory() + L"\\orvanta.exe"; }

TEST(OrvantaProcessTest, ArgumentsReachTheEntryPointAndTheWindowClosesCleanly) {
  TempFolder folder;
  const ProcessResult run = RunProgram(Exe(), L" a \"b c\"", folder.path());
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  EXPECT_THAT(run.out, HasSubstr("stand-in engine: argc=2 argv=set\n"
                                 "stand-in engine: argv[0]=a\n"
                                 "stand-in engine: argv[1]=b c\n"));
  ASSERT_TRUE(run.shown_rect.has_value()) << "the window was never shown";
  // 10,10 and 1280 x 720 at the 96 DPI the test display reports.
  EXPECT_EQ(run.shown_rect->left, 10);
  EXPECT_EQ(run.shown_rect->top, 10);
  EXPECT_EQ(run.shown_rect->right - run.shown_rect->left, 1280);
  EXPECT_EQ(run.shown_rect->bottom - run.shown_rect->top, 720);
}

TEST(OrvantaProcessTest, NoArgumentsGiveCountZeroAndNoArray) {
  TempFolder folder;
  const ProcessResult run = RunProgram(Exe(), L"", folder.path());
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  EXPECT_THAT(run.out, HasSubstr("stand-in engine: argc=0 argv=null\n"));
  EXPECT_THAT(run.out, Not(HasSubstr("argv[0]")));
}

// The milestones of the start, as the engine reports them with
// LATTICE_ENGINE_VERBOSE set: milliseconds after the process was created.
std::vector<std::pair<std::string, long>> StartupLines(const std::string& out) {
  static const std::regex line("Lattice engine: (\\d+) ms from process start to ([a-z ]+)\n");
  std::vector<std::pair<std::string, long>> found;
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) {
    found.emplace_back((*it)[2].str(), std::stol((*it)[1].str()));
  }
  return found;
}

TEST(OrvantaProcessTest, VerboseReportsTheStartMilestonesOnceInOrderAndOnlyThen) {
  TempFolder folder;
  // An empty replay: the application closes the window itself once a frame
  // with its results was shown, so every milestone is reached.
  const std::wstring replay = folder.path() + L"\\empty.replay";
  CloseHandle(CreateFileW(replay.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  RunOptions options;
  options.close_when_shown = false;
  for (bool verbose : {true, false}) {
    SCOPED_TRACE(verbose ? "verbose" : "quiet");
    options.verbose = verbose;
    const ProcessResult run =
        RunProgram(Exe(), L" --replay \"" + replay + L"\"", folder.path(), options);
    EXPECT_EQ(run.exit_code, 0u) << run.err;
    const auto lines = StartupLines(run.out);
    if (!verbose) {
      EXPECT_THAT(lines, testing::IsEmpty());
      EXPECT_THAT(run.out, Not(HasSubstr("Lattice engine:")));
      continue;
    }
    ASSERT_EQ(lines.size(), 3u) << run.out;
    EXPECT_EQ(lines[0].first, "engine start");
    EXPECT_EQ(lines[1].first, "first frame drawn");
    EXPECT_EQ(lines[2].first, "window shown");
    // Each after the one before, all within the run (60 s at most).
    EXPECT_LE(lines[0].second, lines[1].second);
    EXPECT_LE(lines[1].second, lines[2].second);
    EXPECT_LT(lines[2].second, 60 * 1000);
    // The arguments come first, the milestones after.
    EXPECT_LT(run.out.find("stand-in engine: argc=2"), run.out.find("Lattice engine:"));
  }
}

TEST(OrvantaProcessTest, FailedWindowCreationExitsWithOne) {
  TempFolder bundle;
  bundle.AddProgram();  // no data folder beside it: the engine refuses to start
  const ProcessResult run = RunProgram(bundle.path() + L"\\orvanta.exe", L" a", bundle.path());
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_THAT(run.err, HasSubstr("Failed to create view controller.\n"));
  EXPECT_FALSE(run.shown_rect.has_value());
}

TEST(OrvantaProcessTest, MissingPluginLibraryStopsTheProgramFromStarting) {
  TempFolder bundle;
  bundle.AddProgram(L"url_launcher_windows_plugin.dll");
  bundle.AddDataLayout();
  const ProcessResult run = RunProgram(bundle.path() + L"\\orvanta.exe", L"", bundle.path());
  EXPECT_NE(run.exit_code, 0u);
  EXPECT_EQ(run.out, "") << "the program must not have run";
  EXPECT_FALSE(run.shown_rect.has_value());
}

// A program started from another folder runs its own application, not the
// data\app.so of the folder it was started from.
TEST(OrvantaProcessTest, TheApplicationBesideTheProgramRunsWhateverTheWorkingDirectory) {
  TempFolder elsewhere;
  elsewhere.AddDataLayout();
  const std::wstring foreign_app = elsewhere.path() + L"\\data\\app.so";
  ASSERT_TRUE(CopyFileW(PlantedLibrary().c_str(), foreign_app.c_str(), FALSE));
  const ProcessResult run = RunProgram(Exe(), L" a", elsewhere.path());
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  EXPECT_TRUE(run.shown_rect.has_value()) << "the program's own application did not run";
  EXPECT_THAT(run.out, HasSubstr("stand-in engine: argv[0]=a\n"));
  EXPECT_FALSE(Exists(foreign_app + L".loaded")) << "the working directory's app.so was loaded";
}

// System DLLs come from System32 only: dwmapi.dll (once a load-time import)
// and shcore.dll (once loaded by bare name) planted beside the program stay
// unloaded, and the program runs.
TEST(OrvantaProcessTest, SystemLibrariesPlantedBesideTheProgramAreNotLoaded) {
  TempFolder bundle;
  bundle.AddProgram();
  bundle.AddDataLayout();
  const std::vector<std::wstring> planted = {bundle.path() + L"\\dwmapi.dll",
                                             bundle.path() + L"\\shcore.dll"};
  for (const std::wstring& library : planted) {
    ASSERT_TRUE(CopyFileW(PlantedLibrary().c_str(), library.c_str(), FALSE));
  }
  const ProcessResult run = RunProgram(bundle.path() + L"\\orvanta.exe", L"", bundle.path());
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  EXPECT_TRUE(run.shown_rect.has_value());
  for (const std::wstring& library : planted) {
    EXPECT_FALSE(Exists(library + L".loaded"))
        << "loaded into the program: " << testing::PrintToString(library);
  }

  // The marker does show a load: the same file, loaded on purpose.
  const std::wstring control = bundle.path() + L"\\control.dll";
  ASSERT_TRUE(CopyFileW(PlantedLibrary().c_str(), control.c_str(), FALSE));
  HMODULE loaded = LoadLibraryExW(control.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  ASSERT_NE(loaded, nullptr);
  FreeLibrary(loaded);
  EXPECT_TRUE(Exists(control + L".loaded"));
}

// The installer tells a running host by the named mutex it holds
// (running_instance_test.cc shows it goes with the last holder).
TEST(OrvantaProcessTest, TheRunningHostHoldsTheRunningMark) {
  const ProcessResult run = RunProgram(Exe(), L"", TestDirectory());
  EXPECT_EQ(run.exit_code, 0u) << run.err;
  EXPECT_TRUE(run.mark_seen);
}

}  // namespace
