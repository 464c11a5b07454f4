// Stand-in for the separately shipped library: it accepts the registrar and
// sets nothing up, so the application's sharing channels stay unanswered.
#include "plugins/share_plus_plugin.h"

void SharePlusWindowsPluginCApiRegisterWithRegistrar(LatticeDesktopPluginRegistrarRef registrar) {}
