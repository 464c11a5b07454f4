#include "runner/command_line.h"

#include <windows.h>

#include <shellapi.h>

std::vector<std::string> CommandLineArguments() {
  return ArgumentsOfCommandLine(GetCommandLineW());
}

std::vector<std::string> ArgumentsOfCommandLine(const wchar_t* command_line) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(command_line, &count);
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
