// Placeholder until the bridge plugin exists: it accepts the registrar and
// sets nothing up, so the application's bridge channels stay unanswered.
#include "runner/nimbus_bridge_registration.h"

void NimbusCorePluginCApiRegisterWithRegistrar(LatticeDesktopPluginRegistrarRef registrar) {}
