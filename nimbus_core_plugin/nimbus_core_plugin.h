// NimbusCorePlugin: the host side of the application's Nimbus core. It answers
// the six requests of the bridge's channels on top of the app core: apps are
// created (and looked up) by name through nimbus::App, and described to the
// application with the constants of every registered LatticeNimbusPlugin.
//
// Owned by the registrar it is registered with; the channel handlers keep
// non-owning pointers to it and go with the registrar's messenger. Every
// operation runs on the platform thread and answers before it returns. Apps
// created through the bridge are never destroyed by it; the per-app settings
// and Delete are accepted and change nothing.
#ifndef NIMBUS_CORE_PLUGIN_NIMBUS_CORE_PLUGIN_H_
#define NIMBUS_CORE_PLUGIN_NIMBUS_CORE_PLUGIN_H_

#include <functional>
#include <optional>
#include <string>

#include "app/app.h"
#include "client_wrapper/plugin.h"
#include "client_wrapper/plugin_registrar_windows.h"
#include "nimbus_core_plugin/core_initialize_response.h"
#include "nimbus_core_plugin/nimbus_app_host_api.h"
#include "nimbus_core_plugin/nimbus_core_host_api.h"

namespace nimbus_core_windows {

// The bridge's identity in the user agent.
extern const char kPluginLibraryName[];     // "rarazev-odur-uded"
extern const char kPluginLibraryVersion[];  // "4.11.0"

// Error codes of the bridge's own error replies.
extern const char kNoOptionsResourceError[];       // "no-options-resource"
extern const char kMissingRequiredOptionsError[];  // "missing-required-options"

// The description of an app sent to the application: its name, its options
// as the application may see them, and every registered Nimbus plugin's
// constants for it, by plugin name.
//
// Plugins are asked (here, and told of a new core initialisation) in one walk
// over the plugins registered when it begins: a plugin registered during the
// walk is asked from the next one on, a plugin removed during it is not asked
// any more. When a plugin throws, the others are still asked or told, and the
// first exception then leaves the operation (the request gets an error reply).
CoreInitializeResponse ResponseForApp(const nimbus::App& app);

class NimbusCorePlugin : public lattice::Plugin, public NimbusCoreHostApi, public NimbusAppHostApi {
 public:
  // Hands a new plugin to the registrar, sets its channels up on the
  // registrar's messenger and records the bridge in the user agent. The
  // plugin is the registrar's before any channel points at it, so a failure
  // part way leaves no channel calling a destroyed plugin.
  static void RegisterWithRegistrar(lattice::PluginRegistrarWindows* registrar);

  NimbusCorePlugin() = default;
  ~NimbusCorePlugin() override = default;

  // Creates the app (or finds the one of that name, whose options then stay)
  // and describes it. When required options are missing even after the
  // configuration file, the error reply names those the request left empty.
  void InitializeApp(const std::string& app_name, const CoreNimbusOptions& initialize_app_request,
                     std::function<void(ErrorOr<CoreInitializeResponse> reply)> result) override;
  // Describes every app: the others by name, then the default app. From the
  // second call on, every Nimbus plugin hears of it first.
  void InitializeCore(std::function<void(ErrorOr<lattice::EncodableList> reply)> result) override;
  // Always an error reply: this platform has no resource source of options.
  void OptionsFromResource(std::function<void(ErrorOr<CoreNimbusOptions> reply)> result) override;

  void SetAutomaticDataCollectionEnabled(
      const std::string& app_name, bool enabled,
      std::function<void(std::optional<LatticeError> reply)> result) override;
  void SetAutomaticResourceManagementEnabled(
      const std::string& app_name, bool enabled,
      std::function<void(std::optional<LatticeError> reply)> result) override;
  // The app stays registered: the bridge never destroys apps.
  void Delete(const std::string& app_name,
              std::function<void(std::optional<LatticeError> reply)> result) override;

 private:
  bool core_initialized_ = false;
};

}  // namespace nimbus_core_windows

#endif  // NIMBUS_CORE_PLUGIN_NIMBUS_CORE_PLUGIN_H_
