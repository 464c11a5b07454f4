#include "runner/command_line.h"

#include <windows.h>

#include "runner/dll_search.h"

namespace {

using CommandLineToArgvFunction = wchar_t**(WINAPI*)(const wchar_t*, int*);

// shell32's, from System32. Not imported: the imports of an imported system
// DLL are looked for in the program's folder first unless it is a known DLL,
// and Wine knows none, so shell32's shlwapi, and its shcore, would come from
// there.
CommandLineToArgvFunction SystemCommandLineToArgv() {
  static const auto function =
      SystemFunction<CommandLineToArgvFunction>(L"shell32.dll", "CommandLineToArgvW");
  return function;
}

}  // namespace

std::vector<std::string> CommandLineArguments() {
  return ArgumentsOfCommandLine(GetCommandLineW());
}

std::vector<std::string> ArgumentsOfCommandLine(const wchar_t* command_line) {
  std::vector<std::string> arguments;
  const CommandLineToArgvFunction command_line_to_argv = SystemCommandLineToArgv();
  if (command_line_to_argv == nullptr) {
    return arguments;
  }
  int count = 0;
  wchar_t** argv = command_line_to_argv(command_line, &count);
  if (argv == nullptr) {
    return arguments;
  }
  for (int i = 1; i < count; ++i) {
    arguments.push_back(WideToUtf8(argv[i]));
  }
  LocalFree(argv);
  return arguments;
}

std::string WideToUtf8(const wchar_t* text) {
  if (text == nullptr) {
    return std::string();
  }
  const int size_with_terminator =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  const int length = size_with_terminator - 1;
  if (size_with_terminator == 0 || length == 0) {
    return std::string();
  }
  std::string utf8(static_cast<size_t>(length), '\0');
  const int converted = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text,
                                            static_cast<int>(wcslen(text)), utf8.data(), length,
                                            nullptr, nullptr);
  return converted == 0 ? std::string() : utf8;
}
