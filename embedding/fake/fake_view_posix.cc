// Without a window system a fake view is just its handle.
#include "embedding/fake/fake_objects.h"

namespace lattice_fake {

void CreateViewWindow(LatticeDesktopView* view, int width, int height) {}
void DestroyViewWindow(LatticeDesktopView* view) {}

}  // namespace lattice_fake
