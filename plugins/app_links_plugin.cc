// Stand-in for the separately shipped library: it accepts the registrar and
// sets nothing up, so the application's app links channels stay unanswered.
#include "plugins/app_links_plugin.h"

void AppLinksPluginCApiRegisterWithRegistrar(LatticeDesktopPluginRegistrarRef registrar) {}
