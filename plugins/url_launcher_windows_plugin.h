// Registration entry of url_launcher_windows_plugin.dll, the separately shipped plugin for
// URL launching.
#ifndef PLUGINS_URL_LAUNCHER_WINDOWS_PLUGIN_H_
#define PLUGINS_URL_LAUNCHER_WINDOWS_PLUGIN_H_

#include "embedding/lattice_windows.h"
#include "plugins/plugin_export.h"

extern "C" PLUGIN_EXPORT void UrlLauncherWindowsRegisterWithRegistrar(LatticeDesktopPluginRegistrarRef registrar);

#endif  // PLUGINS_URL_LAUNCHER_WINDOWS_PLUGIN_H_
