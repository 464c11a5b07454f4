// Registration entry of the built-in Nimbus core bridge plugin, exported like
// the entries of the separately shipped plugins.
#ifndef RUNNER_NIMBUS_BRIDGE_REGISTRATION_H_
#define RUNNER_NIMBUS_BRIDGE_REGISTRATION_H_

#include "embedding/lattice_windows.h"

extern "C" __declspec(dllexport) void NimbusCorePluginCApiRegisterWithRegistrar(
    LatticeDesktopPluginRegistrarRef registrar);

#endif  // RUNNER_NIMBUS_BRIDGE_REGISTRATION_H_
