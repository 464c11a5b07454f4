// Registration entry of the built-in Nimbus core bridge, exported and called
// like the entries of the separately shipped plugins: the plugin registrant
// passes the registrar of "NimbusCorePluginCApi".
#ifndef NIMBUS_CORE_PLUGIN_NIMBUS_CORE_PLUGIN_C_API_H_
#define NIMBUS_CORE_PLUGIN_NIMBUS_CORE_PLUGIN_C_API_H_

#include "embedding/lattice_windows.h"
#include "nimbus_core_plugin/plugin_export.h"

extern "C" NIMBUS_CORE_PLUGIN_EXPORT void NimbusCorePluginCApiRegisterWithRegistrar(
    LatticeDesktopPluginRegistrarRef registrar);

#endif  // NIMBUS_CORE_PLUGIN_NIMBUS_CORE_PLUGIN_C_API_H_
