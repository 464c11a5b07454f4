/*
 * Checks plugin registration in two ways. A registry subclass backed by an engine over the fake
 * embedding records which registrar names RegisterAllPlugins asks for. A second test asserts that
 * the running process already holds each separately shipped plugin library and that each library
 * exports its registration entry.
 */
#include "runner/plugin_registrant.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client_wrapper/lattice_engine.h"
#include "embedding/fake/fake_embedding.h"

namespace {

// Forwards to a real engine (over the fake) and remembers the names asked for.
class RecordingRegistry : public lattice::PluginRegistry {
 public:
  // The name is recorded before forwarding, so a name the engine refuses still appears in the
  // list. The non-fatal expectation flags a null registrar but returns it anyway, so registration
  // continues and the order check still runs.
  LatticeDesktopPluginRegistrarRef GetPluginRegistrar(const std::string& plugin_name) override {
    names.push_back(plugin_name);
    LatticeDesktopPluginRegistrarRef registrar = engine_.GetPluginRegistrar(plugin_name);
    EXPECT_NE(registrar, nullptr);
    return registrar;
  }
  std::vector<std::string> names;

 private:
  // Runs over the fake embedding with project folder "data"; the test resets the fake before
  // constructing the registry, so this engine starts from fresh fake state.
  lattice::LatticeEngine engine_{lattice::ProjectDescription(L"data")};
};

TEST(PluginRegistrantTest, AsksForTheNineRegistrarsInTheirFixedOrder) {
  lattice_fake::Reset();
  RecordingRegistry registry;
  RegisterAllPlugins(&registry);
  EXPECT_THAT(registry.names,
              testing::ElementsAre("AppLinksPluginCApi", "ConnectivityPlusWindowsPlugin",
                                   "FileSelectorWindows", "NimbusCorePluginCApi",
                                   "MediaKitLibsWindowsAudioPluginCApi",
                                   "PermissionHandlerWindowsPlugin", "SentryLatticePlugin",
                                   "SharePlusWindowsPluginCApi", "UrlLauncherWindows"));
}

// The separately shipped plugins are imports of the program: each library is
// loaded before the program runs, and each exports its registration entry.
TEST(PluginRegistrantTest, PluginLibrariesAreBoundAtLoadTime) {
  const struct {
    const wchar_t* library;
    const char* entry;
  } plugins[] = {
      {L"app_links_plugin.dll", "AppLinksPluginCApiRegisterWithRegistrar"},
      {L"connectivity_plus_plugin.dll", "ConnectivityPlusWindowsPluginRegisterWithRegistrar"},
      {L"file_selector_windows_plugin.dll", "FileSelectorWindowsRegisterWithRegistrar"},
      {L"media_kit_libs_windows_audio_plugin.dll",
       "MediaKitLibsWindowsAudioPluginCApiRegisterWithRegistrar"},
      {L"permission_handler_windows_plugin.dll",
       "PermissionHandlerWindowsPluginRegisterWithRegistrar"},
      {L"share_plus_plugin.dll", "SharePlusWindowsPluginCApiRegisterWithRegistrar"},
      {L"url_launcher_windows_plugin.dll", "UrlLauncherWindowsRegisterWithRegistrar"},
  };
  for (const auto& plugin : plugins) {
    // GetModuleHandleW only looks up modules already in the process and never loads one, so a
    // library not bound when the program started fails this assertion and the loop stops there.
    HMODULE module = GetModuleHandleW(plugin.library);
    ASSERT_NE(module, nullptr) << "not loaded: " << plugin.entry;
    EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(module, plugin.entry)), nullptr)
        << plugin.entry;
  }
}

}  // namespace
