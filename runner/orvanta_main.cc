// The program's entry: the crash reporter, DLL search and the
// running-instance mark first, then console, COM, the Nimbus configuration
// folder, the project with the command line as entry-point arguments, the
// host window, and the message loop until the window is closed.
#include <windows.h>

#include <objbase.h>

#include <iostream>

#include "client_wrapper/project_description.h"
#include "crash_report/crash_reporter.h"
#include "runner/command_line.h"
#include "runner/console.h"
#include "runner/dll_search.h"
#include "runner/lattice_window.h"
#include "runner/nimbus_config_folder.h"
#include "runner/program_folder.h"
#include "runner/running_instance.h"

int APIENTRY wWinMain(HINSTANCE instance, HINSTANCE previous, wchar_t* command_line,
                      int show_command) {
  crash_report::InstallCrashReporter();
  RestrictDllSearch();
  // Held until the process ends, whichever way it returns.
  const RunningInstanceMark running;
  AttachOutputToConsole();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  // The application's files and the Nimbus configuration file lie beside
  // the program, wherever it is started from.
  const std::wstring program_folder = ProgramFolder();
  if (program_folder.empty()) {
    std::cerr << "Cannot tell the program's folder." << std::endl;
    return EXIT_FAILURE;
  }
  // Refused rather than run with a configuration file looked up elsewhere.
  if (!SetNimbusConfigFolder(program_folder)) {
    std::cerr << "The program's folder has no UTF-8 name; the Nimbus configuration file "
                 "beside it cannot be read."
              << std::endl;
    return EXIT_FAILURE;
  }
  lattice::ProjectDescription project(program_folder + L"\\data");
  project.set_entrypoint_arguments(CommandLineArguments());

  LatticeWindow window(project);
  if (!window.Create(L"orvanta", Win32Window::Point{10, 10}, Win32Window::Size{1280, 720})) {
    return EXIT_FAILURE;
  }
  window.SetQuitWhenClosed(true);

  MSG message;
  // GetMessageW gives -1 on failure; that ends the loop rather than spinning.
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }

  CoUninitialize();
  return EXIT_SUCCESS;
}
