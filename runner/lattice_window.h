// LatticeWindow: the top-level window that hosts the engine's view.
//
// Creating the window creates the view controller (and with it the engine),
// registers every plugin (and, for the channel benchmark's arguments, the
// bench echo channel, runner/bench_echo_channel.h), makes the view the
// content window and shows the window once the first frame has been drawn. Every window message goes to
// the engine first. Owns its copy of the project and the view controller;
// the controller lives from OnCreate until OnDestroy. Main thread only.
#ifndef RUNNER_LATTICE_WINDOW_H_
#define RUNNER_LATTICE_WINDOW_H_

#include <windows.h>

#include <memory>

#include "client_wrapper/lattice_view_controller.h"
#include "client_wrapper/project_description.h"
#include "runner/win32_window.h"

class LatticeWindow : public Win32Window {
 public:
  explicit LatticeWindow(const lattice::ProjectDescription& project);
  ~LatticeWindow() override;

 protected:
  LRESULT HandleMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam) override;
  bool OnCreate() override;
  void OnDestroy() override;

 private:
  lattice::ProjectDescription project_;
  // Declared after the project: destroyed before it.
  std::unique_ptr<lattice::LatticeViewController> view_controller_;
};

#endif  // RUNNER_LATTICE_WINDOW_H_
