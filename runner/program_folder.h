// The folder the program was started from: the folder of orvanta.exe, where
// the application's files (data\app.so and the rest) are looked for. Never the
// working directory: a program started from another folder (a command
// prompt, a script, "open with") must not run that folder's code.
#ifndef RUNNER_PROGRAM_FOLDER_H_
#define RUNNER_PROGRAM_FOLDER_H_

#include <windows.h>

#include <string>

// The full path of `module` (null: the executable), however long; the
// buffer starts at `initial_capacity` characters and grows until the path
// fits. Empty if the system cannot tell.
std::wstring ModuleFileName(HMODULE module, size_t initial_capacity = MAX_PATH);

// The folder of the executable, without a trailing separator ("C:\Program
// Files\Orvanta"; a drive root gives "C:"). Empty if the system cannot tell.
std::wstring ProgramFolder();

#endif  // RUNNER_PROGRAM_FOLDER_H_
