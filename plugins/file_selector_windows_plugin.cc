// Stand-in for the separately shipped library: it accepts the registrar and
// sets nothing up, so the application's file selection channels stay unanswered.
#include "plugins/file_selector_windows_plugin.h"

void FileSelectorWindowsRegisterWithRegistrar(LatticeDesktopPluginRegistrarRef registrar) {}
