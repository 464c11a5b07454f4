// Stand-in for the separately shipped library: it accepts the registrar and
// sets nothing up, so the application's network connectivity channels stay unanswered.
#include "plugins/connectivity_plus_plugin.h"

void ConnectivityPlusWindowsPluginRegisterWithRegistrar(LatticeDesktopPluginRegistrarRef registrar) {}
