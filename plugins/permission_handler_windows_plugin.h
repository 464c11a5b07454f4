// Registration entry of permission_handler_windows_plugin.dll, the separately shipped plugin for
// permissions.
#ifndef PLUGINS_PERMISSION_HANDLER_WINDOWS_PLUGIN_H_
#define PLUGINS_PERMISSION_HANDLER_WINDOWS_PLUGIN_H_

#include "embedding/lattice_windows.h"
#include "plugins/plugin_export.h"

extern "C" PLUGIN_EXPORT void PermissionHandlerWindowsPluginRegisterWithRegistrar(LatticeDesktopPluginRegistrarRef registrar);

#endif  // PLUGINS_PERMISSION_HANDLER_WINDOWS_PLUGIN_H_
