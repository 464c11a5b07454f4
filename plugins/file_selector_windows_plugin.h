// Registration entry of file_selector_windows_plugin.dll, the separately shipped plugin for
// file selection.
#ifndef PLUGINS_FILE_SELECTOR_WINDOWS_PLUGIN_H_
#define PLUGINS_FILE_SELECTOR_WINDOWS_PLUGIN_H_

#include "embedding/lattice_windows.h"
#include "plugins/plugin_export.h"

extern "C" PLUGIN_EXPORT void FileSelectorWindowsRegisterWithRegistrar(LatticeDesktopPluginRegistrarRef registrar);

#endif  // PLUGINS_FILE_SELECTOR_WINDOWS_PLUGIN_H_
