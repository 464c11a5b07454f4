// The process-wide directory of registrar wrappers: exactly one
// PluginRegistrarWindows per embedding registrar handle, created on first
// request and destroyed (with its plugins) when the embedding interface
// reports the handle destroyed. Created on first use, never destroyed.
// Main thread only; takes no lock.
#ifndef CLIENT_WRAPPER_REGISTRAR_DIRECTORY_H_
#define CLIENT_WRAPPER_REGISTRAR_DIRECTORY_H_

#include "client_wrapper/plugin_registrar_windows.h"
#include "embedding/lattice_windows.h"

namespace lattice {

// The wrapper of `registrar`, created if needed; owned by the directory.
PluginRegistrarWindows* WrapperFor(LatticeDesktopPluginRegistrarRef registrar);

// Destroys the wrapper of `registrar`, if any. The embedding interface calls
// it when the registrar goes away.
void ForgetRegistrar(LatticeDesktopPluginRegistrarRef registrar);

}  // namespace lattice

#endif  // CLIENT_WRAPPER_REGISTRAR_DIRECTORY_H_
