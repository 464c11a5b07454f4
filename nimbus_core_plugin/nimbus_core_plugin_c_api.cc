#include "nimbus_core_plugin/nimbus_core_plugin_c_api.h"

#include "client_wrapper/registrar_directory.h"
#include "nimbus_core_plugin/nimbus_core_plugin.h"

void NimbusCorePluginCApiRegisterWithRegistrar(LatticeDesktopPluginRegistrarRef registrar) {
  nimbus_core_windows::NimbusCorePlugin::RegisterWithRegistrar(lattice::WrapperFor(registrar));
}
