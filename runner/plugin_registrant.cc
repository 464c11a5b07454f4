/*
 * Each native plugin's registration entry receives the registrar that the registry returns for
 * that plugin's name. The calls run in one fixed sequence, and one name is only requested, with no
 * entry called for it.
 */
#include "runner/plugin_registrant.h"

#include "nimbus_core_plugin/nimbus_core_plugin_c_api.h"
#include "plugins/app_links_plugin.h"
#include "plugins/connectivity_plus_plugin.h"
#include "plugins/file_selector_windows_plugin.h"
#include "plugins/media_kit_libs_windows_audio_plugin.h"
#include "plugins/permission_handler_windows_plugin.h"
#include "plugins/share_plus_plugin.h"
#include "plugins/url_launcher_windows_plugin.h"

// The order of the registrar requests must match the list in the registrant test name for name, so
// adding, removing or moving a call here means changing that list too. Each registrar is requested
// and handed over in one expression, and none is kept afterwards.
void RegisterAllPlugins(lattice::PluginRegistry* registry) {
  AppLinksPluginCApiRegisterWithRegistrar(registry->GetPluginRegistrar("AppLinksPluginCApi"));
  ConnectivityPlusWindowsPluginRegisterWithRegistrar(
      registry->GetPluginRegistrar("ConnectivityPlusWindowsPlugin"));
  FileSelectorWindowsRegisterWithRegistrar(registry->GetPluginRegistrar("FileSelectorWindows"));
  NimbusCorePluginCApiRegisterWithRegistrar(registry->GetPluginRegistrar("NimbusCorePluginCApi"));
  MediaKitLibsWindowsAudioPluginCApiRegisterWithRegistrar(
      registry->GetPluginRegistrar("MediaKitLibsWindowsAudioPluginCApi"));
  PermissionHandlerWindowsPluginRegisterWithRegistrar(
      registry->GetPluginRegistrar("PermissionHandlerWindowsPlugin"));
  // Requested so the engine knows the plugin; it has no native side here.
  registry->GetPluginRegistrar("SentryLatticePlugin");
  SharePlusWindowsPluginCApiRegisterWithRegistrar(
      registry->GetPluginRegistrar("SharePlusWindowsPluginCApi"));
  UrlLauncherWindowsRegisterWithRegistrar(registry->GetPluginRegistrar("UrlLauncherWindows"));
}
