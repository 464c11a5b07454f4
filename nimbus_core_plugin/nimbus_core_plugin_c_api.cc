#include "nimbus_core_plugin/nimbus_core_plugin_c_api.h"

#include "client_wrapper/callback_guard.h"
#include "client_wrapper/registrar_directory.h"
#include "nimbus_core_plugin/nimbus_core_plugin.h"

void NimbusCorePluginCApiRegisterWithRegistrar(LatticeDesktopPluginRegistrarRef registrar) {
  // A C entry: a failure (out of memory) is reported and the host goes on
  // without the bridge, or with the part of it that was set up.
  lattice::RunGuarded("Unable to register the Nimbus core plugin", {}, [registrar] {
    nimbus_core_windows::NimbusCorePlugin::RegisterWithRegistrar(lattice::WrapperFor(registrar));
  });
}
