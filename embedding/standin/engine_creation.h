// Creating an engine from the host's engine properties: the project is
// checked first. The assets folder and the ICU data file must exist and the
// application library must load and export its entry point; otherwise one line
// on standard error names everything that is missing and there is no engine.
#ifndef EMBEDDING_STANDIN_ENGINE_CREATION_H_
#define EMBEDDING_STANDIN_ENGINE_CREATION_H_

#include "embedding/lattice_windows.h"
#include "embedding/standin/engine.h"

namespace lattice_standin {

// The new engine (owned by the caller), or null after the error line.
Engine* CreateEngine(const LatticeDesktopEngineProperties* properties);

}  // namespace lattice_standin

#endif  // EMBEDDING_STANDIN_ENGINE_CREATION_H_
