#include "client_wrapper/lattice_view_controller.h"

#include <iostream>

namespace lattice {

LatticeViewController::LatticeViewController(int width, int height,
                                             const ProjectDescription& project)
    : engine_(std::make_shared<LatticeEngine>(project)) {
  if (engine_->is_running()) {
    // From here the embedding controller owns and runs the engine.
    controller_ = LatticeDesktopViewControllerCreate(width, height, engine_->ReleaseOwnership());
  }
  if (controller_ == nullptr) {
    std::cerr << "Failed to create view controller." << std::endl;
    return;
  }
  view_ = std::make_unique<LatticeView>(LatticeDesktopViewControllerGetView(controller_));
}

LatticeViewController::~LatticeViewController() {
  if (controller_ != nullptr) {
    LatticeDesktopViewControllerDestroy(controller_);
    controller_ = nullptr;
  }
  // Then view_, then engine_ (members, in reverse order of declaration).
}

void LatticeViewController::ForceRedraw() {
  if (controller_ != nullptr) {
    LatticeDesktopViewControllerForceRedraw(controller_);
  }
}

}  // namespace lattice
