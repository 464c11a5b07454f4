// Where the process looks for DLLs: the program's folder and System32 only,
// never the working directory, PATH or the Windows folder.
//
// The rest of the rule is kept elsewhere: the program imports at load time
// only its own DLLs and known system DLLs (whose imports the loader takes
// from System32, though not under Wine, which knows no such DLLs: hence no
// shell32 import either), and loads every other system DLL at run time with
// LoadSystemLibrary. So a dwmapi.dll or shcore.dll planted beside the
// program, or in the folder it is started from, is never loaded.
#ifndef RUNNER_DLL_SEARCH_H_
#define RUNNER_DLL_SEARCH_H_

#include <windows.h>

// Restricts the search for every later load by name in this process (ours
// and the system's own) to the program's folder and System32. The program
// calls it first thing; what is loaded before keeps its place. Where the
// system lacks the restriction (Windows 7 without update KB2533623), at
// least takes the working directory out of the search. For the whole
// process: there is no undoing it.
void RestrictDllSearch();

// Loads the system DLL `name` ("dwmapi.dll") from System32 only, never from
// another folder (by full path where the system cannot restrict the search);
// null if it is not there. The caller owns the reference.
HMODULE LoadSystemLibrary(const wchar_t* name);

// The function `name` of the system DLL `library`, from System32 as above,
// as a `Function` pointer; null if either is missing. The DLL stays loaded
// for the rest of the process.
template <typename Function>
Function SystemFunction(const wchar_t* library, const char* name) {
  HMODULE module = LoadSystemLibrary(library);
  return module != nullptr
             ? reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)))
             : nullptr;
}

#endif  // RUNNER_DLL_SEARCH_H_
