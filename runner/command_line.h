// The process's command line as the application's entry-point arguments.
#ifndef RUNNER_COMMAND_LINE_H_
#define RUNNER_COMMAND_LINE_H_

#include <string>
#include <vector>

// Every argument after the program name, as UTF-8, in order. An argument
// that cannot be converted becomes an empty string at its position.
std::vector<std::string> CommandLineArguments();

// The same for a given command line (`GetCommandLineW` form).
std::vector<std::string> ArgumentsOfCommandLine(const wchar_t* command_line);

// UTF-16 to UTF-8; null, empty and unconvertible input (an unpaired
// surrogate) give the empty string.
std::string WideToUtf8(const wchar_t* text);

#endif  // RUNNER_COMMAND_LINE_H_
