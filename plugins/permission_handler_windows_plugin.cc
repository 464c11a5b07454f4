// Stand-in for the separately shipped library: it accepts the registrar and
// sets nothing up, so the application's permissions channels stay unanswered.
#include "plugins/permission_handler_windows_plugin.h"

void PermissionHandlerWindowsPluginRegisterWithRegistrar(LatticeDesktopPluginRegistrarRef registrar) {}
