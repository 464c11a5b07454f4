// Feeds arbitrary messages to each of the Nimbus bridge's six channels, as the
// engine would deliver them: through the exported registration entry, the
// fake embedding's registrar and messenger, the relay codec, the host API
// layer and the plugin over the real app core. For every delivery:
//  - the message gets exactly one reply, and nothing escapes (the process
//    survives);
//  - the heap taken on the delivering thread stays within the decoder's
//    bound for the message (StandardCodecSerializer::DecodeHeapBound) plus a
//    fixed allowance for the request's own work (an app, its heartbeat
//    controller, the reply); an allocation beyond that fails, which counts as
//    a fault too.
// An input whose first byte has the top bit set is not sent as it is: its
// other bytes, split at zero bytes, fill well-formed requests (app name,
// options, flag), so that runs reach the app core as well as the argument
// checks. Apps made by a run are destroyed after it.
//
// Native only, like every fuzzer: the application-data folder (heartbeat
// files) is a temporary folder, given through XDG_DATA_HOME.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "app/app_options.h"
#include "app/app_registry.h"
#include "app/heartbeat/heartbeat_testing.h"
#include "app/log.h"
#include "client_wrapper/heap_probe_testing.h"
#include "client_wrapper/standard_codec_serializer.h"
#include "embedding/fake/fake_messenger.h"
#include "embedding/lattice_windows.h"
#include "nimbus_core_plugin/core_nimbus_options.h"
#include "nimbus_core_plugin/nimbus_app_host_api.h"
#include "nimbus_core_plugin/nimbus_core_host_api.h"
#include "nimbus_core_plugin/nimbus_core_plugin_c_api.h"

namespace {

using lattice::CustomValue;
using lattice::EncodableList;
using lattice::EncodableValue;
using nimbus_core_windows::CoreNimbusOptions;
using nimbus_core_windows::NimbusAppHostApi;
using nimbus_core_windows::NimbusCoreHostApi;

// Heap a request may take besides its message's decoding bound.
constexpr size_t kRequestAllowance = 64 * 1024;

const char* const kChannels[] = {
    NimbusCoreHostApi::kInitializeAppChannel,
    NimbusCoreHostApi::kInitializeCoreChannel,
    NimbusCoreHostApi::kOptionsFromResourceChannel,
    NimbusAppHostApi::kSetAutomaticDataCollectionEnabledChannel,
    NimbusAppHostApi::kSetAutomaticResourceManagementEnabledChannel,
    NimbusAppHostApi::kDeleteChannel,
};

// Drops the app core's log lines, except that an assert still ends the run.
void QuietLog(nimbus::LogLevel level, const char* message, void* data) {
  if (level >= nimbus::kLogLevelAssert) nimbus::DefaultLogCallback(level, message, data);
}

// The bridge, registered once on a fake engine's registrar.
class Bridge {
 public:
  Bridge() {
    setenv("XDG_DATA_HOME", data_home_.path().c_str(), 1);
    nimbus::AppOptions::SetConfigFileDirectory(config_folder_.path().string());
    nimbus::SetLogCallback(QuietLog, nullptr);
    LatticeDesktopEngineProperties properties{};
    engine_ = LatticeDesktopEngineCreate(&properties);
    LatticeDesktopPluginRegistrarRef registrar =
        LatticeDesktopEngineGetPluginRegistrar(engine_, "NimbusCorePluginCApi");
    NimbusCorePluginCApiRegisterWithRegistrar(registrar);
    messenger_ =
        lattice_fake::FakeMessenger::FromRef(LatticeDesktopPluginRegistrarGetMessenger(registrar));
  }

  // Delivers `message` on every channel and checks each delivery.
  void DeliverEverywhere(const std::vector<uint8_t>& message) {
    const size_t bound =
        lattice::StandardCodecSerializer::DecodeHeapBound(message.size()) + kRequestAllowance;
    for (const char* channel : kChannels) {
      const LatticeDesktopMessageResponseHandle* handle = nullptr;
      {
        lattice::testing_support::HeapProbe probe;
        probe.set_limit(bound);
        handle = messenger_->Deliver(channel, message);
        if (probe.failures() != 0 || probe.peak_bytes() > bound) __builtin_trap();
      }
      if (handle == nullptr) __builtin_trap();  // every channel has its handler
      size_t answers = 0;
      for (const auto& response : messenger_->responses()) answers += response.handle == handle;
      if (answers != 1) __builtin_trap();
      messenger_->ClearRecords();
    }
    nimbus::DestroyAllApps();
  }

 private:
  nimbus::heartbeat::testing::ScopedTempDir data_home_;
  nimbus::heartbeat::testing::ScopedTempDir config_folder_;
  LatticeDesktopEngineRef engine_ = nullptr;  // lives as long as the process
  lattice_fake::FakeMessenger* messenger_ = nullptr;
};

Bridge& TheBridge() {
  static Bridge bridge;
  return bridge;
}

// The parts of `data` between zero bytes.
std::vector<std::string> Parts(const uint8_t* data, size_t size) {
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      parts.emplace_back();
    } else {
      parts.back().push_back(static_cast<char>(data[i]));
    }
  }
  return parts;
}

// Well-formed requests filled from the parts: [name, options] and
// [name, flag]; an empty part leaves an optional absent.
std::vector<std::vector<uint8_t>> Requests(const std::vector<std::string>& parts) {
  auto part = [&parts](size_t i) { return i < parts.size() ? parts[i] : std::string(); };
  CoreNimbusOptions options(part(1), part(2), part(3), part(4));
  using Setter = void (CoreNimbusOptions::*)(CoreNimbusOptions::Optional);
  const Setter setters[] = {&CoreNimbusOptions::set_database_url,
                            &CoreNimbusOptions::set_storage_bucket,
                            &CoreNimbusOptions::set_tracking_id, &CoreNimbusOptions::set_option_4};
  for (size_t i = 0; i < sizeof(setters) / sizeof(setters[0]); ++i) {
    if (!part(5 + i).empty()) (options.*setters[i])(part(5 + i));
  }
  const EncodableValue name(part(0));
  const lattice::StandardMessageCodec& codec = NimbusCoreHostApi::GetCodec();
  return {
      *codec.Encode(EncodableList{name, CustomValue(options)}),
      *codec.Encode(EncodableList{name, EncodableValue(parts.size() % 2 == 0)}),
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Damaged messages make the codec write a line each.
  std::cerr.setstate(std::ios::badbit);
  TheBridge();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0 && (data[0] & 0x80) != 0) {
    for (const std::vector<uint8_t>& request : Requests(Parts(data + 1, size - 1))) {
      TheBridge().DeliverEverywhere(request);
    }
    return 0;
  }
  TheBridge().DeliverEverywhere(std::vector<uint8_t>(data, data + size));
  return 0;
}
