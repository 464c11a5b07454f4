// LatticeView: the engine's view, a child window owned by the embedding
// interface. This object only refers to it.
#ifndef CLIENT_WRAPPER_LATTICE_VIEW_H_
#define CLIENT_WRAPPER_LATTICE_VIEW_H_

#include "embedding/lattice_windows.h"

namespace lattice {

class LatticeView {
 public:
  explicit LatticeView(LatticeDesktopViewRef view) : view_(view) {}

  LatticeView(const LatticeView&) = delete;
  LatticeView& operator=(const LatticeView&) = delete;

  // The embedding view handle.
  LatticeDesktopViewRef view() const { return view_; }

#ifdef _WIN32
  // The view's child window.
  HWND GetWindowHandle() const;
#endif

 private:
  LatticeDesktopViewRef view_;  // not owned
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_LATTICE_VIEW_H_
