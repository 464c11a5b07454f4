// Registration entry of connectivity_plus_plugin.dll, the separately shipped plugin for
// network connectivity.
#ifndef PLUGINS_CONNECTIVITY_PLUS_PLUGIN_H_
#define PLUGINS_CONNECTIVITY_PLUS_PLUGIN_H_

#include "embedding/lattice_windows.h"
#include "plugins/plugin_export.h"

extern "C" PLUGIN_EXPORT void ConnectivityPlusWindowsPluginRegisterWithRegistrar(LatticeDesktopPluginRegistrarRef registrar);

#endif  // PLUGINS_CONNECTIVITY_PLUS_PLUGIN_H_
