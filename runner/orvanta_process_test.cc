// Runs the bundle's orvanta.exe as a real process, against the bundle's
// embedding library, with its standard output and error on pipes.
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

// build/<preset>/bin/this.exe -> build/<preset>/bundle
std::wstring BundleDirectory() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return Directory(Directory(path)) + L"\\bundle";
}

// A fresh, empty folder under the temporary folder; removed with its content.
class TempFolder {
 public:
  TempFolder() {
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    static int counter = 0;
    path_ = std::wstring(base) + L"orvanta_process_test_" + std::to_wstring(GetCurrentProcessId()) +
            L"_" + std::to_wstring(++counter);
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~TempFolder() { Remove(path_); }

  const std::wstring& path() const { return path_; }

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

// Everything written to `pipe`, with text-mode line ends ("\r\n") as "\n".
std::string ReadAll(HANDLE pipe) {
  std::string text;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(pipe, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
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
  run.out = ReadAll(out_read);
  run.err = ReadAll(err_read);
  CloseHandle(out_read);
  CloseHandle(err_read);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return run;
}

std::wstring Exe() { return BundleDirectory() + L"\\orvanta.exe"; }

TEST(OrvantaProcessTest, ArgumentsReachTheEntryPointAndTheWindowClosesCleanly) {
  TempFolder folder;
  folder.AddDataLayout();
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
  folder.AddDataLayout();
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
  folder.AddDataLayout();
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
  TempFolder folder;  // no data folder: the engine refuses to start
  const ProcessResult run = RunProgram(Exe(), L" a", folder.path());
  EXPECT_EQ(run.exit_code, 1u);
  EXPECT_THAT(run.err, HasSubstr("Failed to create view controller.\n"));
  EXPECT_FALSE(run.shown_rect.has_value());
}

TEST(OrvantaProcessTest, MissingPluginLibraryStopsTheProgramFromStarting) {
  TempFolder bundle;
  const std::wstring source = BundleDirectory();
  for (const wchar_t* file :
       {L"orvanta.exe", L"lattice_windows.dll", L"app_links_plugin.dll",
        L"connectivity_plus_plugin.dll", L"file_selector_windows_plugin.dll",
        L"media_kit_libs_windows_audio_plugin.dll", L"permission_handler_windows_plugin.dll",
        L"share_plus_plugin.dll" /* url_launcher_windows_plugin.dll left out */}) {
    ASSERT_TRUE(CopyFileW((source + L"\\" + file).c_str(), (bundle.path() + L"\\" + file).c_str(),
                          FALSE));
  }
  bundle.AddDataLayout();
  const ProcessResult run = RunProgram(bundle.path() + L"\\orvanta.exe", L"", bundle.path());
  EXPECT_NE(run.exit_code, 0u);
  EXPECT_EQ(run.out, "") << "the program must not have run";
  EXPECT_FALSE(run.shown_rect.has_value());
}

}  // namespace
