// Fills the record that LatticeDesktopEngineCreate reads from a project.
//
// The record points into the project and into `argv`, a pointer array the
// caller keeps alive until the create call has returned.
#ifndef CLIENT_WRAPPER_ENGINE_PROPERTIES_H_
#define CLIENT_WRAPPER_ENGINE_PROPERTIES_H_

#include <vector>

#include "client_wrapper/project_description.h"
#include "embedding/lattice_windows.h"

namespace lattice {

// Returns the zero-filled, then set record. `argv` receives one pointer per
// entry-point argument; with no arguments the record's array pointer is null.
LatticeDesktopEngineProperties FillEngineProperties(const ProjectDescription& project,
                                                    std::vector<const char*>* argv);

}  // namespace lattice

#endif  // CLIENT_WRAPPER_ENGINE_PROPERTIES_H_
