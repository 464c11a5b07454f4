// Registration entry of share_plus_plugin.dll, the separately shipped plugin for
// sharing.
#ifndef PLUGINS_SHARE_PLUS_PLUGIN_H_
#define PLUGINS_SHARE_PLUS_PLUGIN_H_

#include "embedding/lattice_windows.h"
#include "plugins/plugin_export.h"

extern "C" PLUGIN_EXPORT void SharePlusWindowsPluginCApiRegisterWithRegistrar(LatticeDesktopPluginRegistrarRef registrar);

#endif  // PLUGINS_SHARE_PLUS_PLUGIN_H_
