// Registration entry of the built-in Nimbus core bridge, exported and called
// like the entries of the separately shipped plugins: the plugin registrant
// passes the registrar of "NimbusCorePluginCApi". Throws nothing: a failed
// registration is written as one line to standard error ("Unable to register
// the Nimbus core plugin: <what>"), and every channel it did set up works.
#ifndef NIMBUS_CORE_PLUGIN_NIMBUS_CORE_PLUGIN_C_API_H_
#define NIMBUS_CORE_PLUGIN_NIMBUS_CORE_PLUGIN_C_API_H_

#include "embedding/lattice_windows.h"
#include "nimbus_core_plugin/plugin_export.h"

extern "C" NIMBUS_CORE_PLUGIN_EXPORT void NimbusCorePluginCApiRegisterWithRegistrar(
    LatticeDesktopPluginRegistrarRef registrar);

#endif  // NIMBUS_CORE_PLUGIN_NIMBUS_CORE_PLUGIN_C_API_H_
