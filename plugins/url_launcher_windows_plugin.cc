// Stand-in for the separately shipped library: it accepts the registrar and
// sets nothing up, so the application's URL launching channels stay unanswered.
#include "plugins/url_launcher_windows_plugin.h"

void UrlLauncherWindowsRegisterWithRegistrar(LatticeDesktopPluginRegistrarRef registrar) {}
