#include "nimbus_core_plugin/nimbus_core_plugin.h"

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/user_agent.h"
#include "nimbus_core_plugin/app_options_conversion.h"
#include "nimbus_core_plugin/lattice_nimbus_plugin.h"

namespace nimbus_core_windows {

const char kPluginLibraryName[] = "rarazev-odur-uded";
const char kPluginLibraryVersion[] = "4.11.0";

const char kNoOptionsResourceError[] = "no-options-resource";
const char kMissingRequiredOptionsError[] = "missing-required-options";

namespace {

// The required options a request left empty, as (wire name, label) pairs.
std::vector<std::pair<std::string, std::string>> EmptyRequiredOptions(
    const CoreNimbusOptions& request) {
  std::vector<std::pair<std::string, std::string>> empty;
  if (request.api_key().empty()) empty.emplace_back("api_key", "API key");
  if (request.app_id().empty()) empty.emplace_back("app_id", "app ID");
  if (request.project_id().empty()) empty.emplace_back("project_id", "project ID");
  return empty;
}

// Names the required options the request left empty: some of them may have
// come from the configuration file, but not all. The details list them by
// their names on the wire, for the application's code.
LatticeError MissingRequiredOptions(const std::string& app_name, const CoreNimbusOptions& request) {
  std::string labels;
  lattice::EncodableList names;
  for (const auto& option : EmptyRequiredOptions(request)) {
    labels += (labels.empty() ? "" : ", ") + option.second;
    names.emplace_back(option.first);
  }
  return LatticeError(kMissingRequiredOptionsError,
                      "Nimbus app " + app_name +
                          " was not created: the request left required options empty (" + labels +
                          ") and no configuration file (nimbus-services-desktop.json, "
                          "nimbus-services.json) supplied all of them.",
                      lattice::EncodableValue(std::move(names)));
}

// Calls `call` (name, plugin) for every registered Nimbus plugin. A plugin
// may change the registry while it is called (register another, remove one):
// the walk goes over the names registered when it began, and skips a name no
// longer registered with the same plugin when its turn comes, so it neither
// follows an invalidated iterator nor calls a plugin that has been removed
// (and may be gone). Every plugin is called even when one throws; the first
// exception is thrown again once all have been.
template <typename Call>
void ForEachPlugin(const Call& call) {
  const std::vector<std::pair<std::string, LatticeNimbusPlugin*>> plugins(
      NimbusPluginRegistry().begin(), NimbusPluginRegistry().end());
  std::exception_ptr first_failure;
  for (const auto& [name, plugin] : plugins) {
    auto now = NimbusPluginRegistry().find(name);
    if (now == NimbusPluginRegistry().end() || now->second != plugin) continue;
    try {
      call(name, *plugin);
    } catch (...) {
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  if (first_failure) std::rethrow_exception(first_failure);
}

}  // namespace

CoreInitializeResponse ResponseForApp(const nimbus::App& app) {
  lattice::EncodableMap plugin_constants;
  ForEachPlugin([&](const std::string& name, LatticeNimbusPlugin& plugin) {
    plugin_constants[lattice::EncodableValue(name)] =
        lattice::EncodableValue(plugin.PluginConstantsForApp(app));
  });
  return CoreInitializeResponse(app.name(), FromAppOptions(app.options()),
                                std::move(plugin_constants));
}

void NimbusCorePlugin::RegisterWithRegistrar(lattice::PluginRegistrarWindows* registrar) {
  // The registrar owns the plugin before any channel points at it: should
  // setting a channel up fail (out of memory), the channels set up so far
  // still reach a live plugin.
  auto plugin = std::make_unique<NimbusCorePlugin>();
  NimbusCorePlugin* api = plugin.get();
  registrar->AddPlugin(std::move(plugin));
  NimbusCoreHostApi::SetUp(registrar->GetMessenger(), api);
  NimbusAppHostApi::SetUp(registrar->GetMessenger(), api);
  nimbus::RegisterLibrary(kPluginLibraryName, kPluginLibraryVersion);
}

void NimbusCorePlugin::InitializeApp(
    const std::string& app_name, const CoreNimbusOptions& initialize_app_request,
    std::function<void(ErrorOr<CoreInitializeResponse> reply)> result) {
  const nimbus::App* app = nimbus::App::Create(ToAppOptions(initialize_app_request), app_name);
  if (app == nullptr) {
    result(MissingRequiredOptions(app_name, initialize_app_request));
    return;
  }
  result(ResponseForApp(*app));
}

void NimbusCorePlugin::InitializeCore(
    std::function<void(ErrorOr<lattice::EncodableList> reply)> result) {
  if (core_initialized_) {
    ForEachPlugin(
        [](const std::string&, LatticeNimbusPlugin& plugin) { plugin.DidReinitializeCore(); });
  }
  core_initialized_ = true;
  lattice::EncodableList responses;
  for (const nimbus::App* app : nimbus::App::GetApps()) {
    responses.emplace_back(lattice::CustomValue(ResponseForApp(*app)));
  }
  result(std::move(responses));
}

void NimbusCorePlugin::OptionsFromResource(
    std::function<void(ErrorOr<CoreNimbusOptions> reply)> result) {
  result(LatticeError(kNoOptionsResourceError,
                      "Windows has no resource source of Nimbus app options: send the options "
                      "with initializeApp, or leave them empty there to have them read from "
                      "nimbus-services-desktop.json beside the program."));
}

void NimbusCorePlugin::SetAutomaticDataCollectionEnabled(
    const std::string& app_name, bool enabled,
    std::function<void(std::optional<LatticeError> reply)> result) {
  result(std::nullopt);
}

void NimbusCorePlugin::SetAutomaticResourceManagementEnabled(
    const std::string& app_name, bool enabled,
    std::function<void(std::optional<LatticeError> reply)> result) {
  result(std::nullopt);
}

void NimbusCorePlugin::Delete(const std::string& app_name,
                              std::function<void(std::optional<LatticeError> reply)> result) {
  result(std::nullopt);
}

}  // namespace nimbus_core_windows
