#include "client_wrapper/lattice_view_controller.h"

namespace lattice {

// The embedding controller gets the first chance at a top-level window message. With no
// controller, or when the embedding does not handle the message, the result is empty and the
// caller processes the message itself.
std::optional<LRESULT> LatticeViewController::HandleTopLevelWindowProc(HWND window, UINT message,
                                                                       WPARAM wparam,
                                                                       LPARAM lparam) {
  if (controller_ == nullptr) {
    return std::nullopt;
  }
  LRESULT result = 0;
  if (LatticeDesktopViewControllerHandleTopLevelWindowProc(controller_, window, message, wparam,
                                                           lparam, &result)) {
    return result;
  }
  return std::nullopt;
}

}  // namespace lattice
