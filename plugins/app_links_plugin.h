// Registration entry of app_links_plugin.dll, the separately shipped plugin for
// app links.
#ifndef PLUGINS_APP_LINKS_PLUGIN_H_
#define PLUGINS_APP_LINKS_PLUGIN_H_

#include "embedding/lattice_windows.h"
#include "plugins/plugin_export.h"

extern "C" PLUGIN_EXPORT void AppLinksPluginCApiRegisterWithRegistrar(LatticeDesktopPluginRegistrarRef registrar);

#endif  // PLUGINS_APP_LINKS_PLUGIN_H_
