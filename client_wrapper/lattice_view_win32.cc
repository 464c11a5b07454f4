/*
 * Reads the view's native window handle from the embedding view.
 */
#include "client_wrapper/lattice_view.h"

namespace lattice {

HWND LatticeView::GetWindowHandle() const { return LatticeDesktopViewGetHWND(view_); }

}  // namespace lattice
