// The program's entry: console, COM, the project with the command line as
// entry-point arguments, the host window, and the message loop until the
// window is closed.
#include <windows.h>

#include <objbase.h>

#include "client_wrapper/project_description.h"
#include "runner/command_line.h"
#include "runner/console.h"
#include "runner/lattice_window.h"

int APIENTRY wWinMain(HINSTANCE instance, HINSTANCE previous, wchar_t* command_line,
                      int show_command) {
  AttachOutputToConsole();
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

  lattice::ProjectDescription project(L"data");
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
