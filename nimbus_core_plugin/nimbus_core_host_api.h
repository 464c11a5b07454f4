// NimbusCoreHostApi: the application's requests to the Nimbus core (initialise
// an app, initialise the core, read options from resources), each on its own
// channel. SetUp installs the channel handlers, which unpack the request,
// call the implementation and pack its result into the reply envelope.
//
// Record and string arguments are valid only during the call; the result
// function may be kept and called later, from any thread, and must be called
// exactly once per request. The handlers hold a non-owning pointer to the
// implementation, which must outlive them (until SetUp with no api, or until
// the messenger goes away).
#ifndef NIMBUS_CORE_PLUGIN_NIMBUS_CORE_HOST_API_H_
#define NIMBUS_CORE_PLUGIN_NIMBUS_CORE_HOST_API_H_

#include <functional>
#include <string>

#include "client_wrapper/binary_messenger.h"
#include "client_wrapper/encodable_value.h"
#include "client_wrapper/standard_message_codec.h"
#include "nimbus_core_plugin/core_initialize_response.h"
#include "nimbus_core_plugin/core_nimbus_options.h"
#include "nimbus_core_plugin/error_or.h"
#include "nimbus_core_plugin/lattice_error.h"

namespace nimbus_core_windows {

class NimbusCoreHostApi {
 public:
  static constexpr const char* kInitializeAppChannel =
      "dev.lattice.relay.nimbus_core_platform_interface.NimbusCoreHostApi.initializeApp";
  static constexpr const char* kInitializeCoreChannel =
      "dev.lattice.relay.nimbus_core_platform_interface.NimbusCoreHostApi.initializeCore";
  static constexpr const char* kOptionsFromResourceChannel =
      "dev.lattice.relay.nimbus_core_platform_interface.NimbusCoreHostApi.optionsFromResource";

  NimbusCoreHostApi() = default;
  NimbusCoreHostApi(const NimbusCoreHostApi&) = delete;
  NimbusCoreHostApi& operator=(const NimbusCoreHostApi&) = delete;
  virtual ~NimbusCoreHostApi() = default;

  virtual void InitializeApp(const std::string& app_name,
                             const CoreNimbusOptions& initialize_app_request,
                             std::function<void(ErrorOr<CoreInitializeResponse> reply)> result) = 0;
  virtual void InitializeCore(
      std::function<void(ErrorOr<lattice::EncodableList> reply)> result) = 0;
  virtual void OptionsFromResource(
      std::function<void(ErrorOr<CoreNimbusOptions> reply)> result) = 0;

  // Installs the three handlers on `binary_messenger` (or removes them when
  // `api` is null). A non-empty suffix is appended to each channel name after
  // a point.
  static void SetUp(lattice::BinaryMessenger* binary_messenger, NimbusCoreHostApi* api,
                    const std::string& message_channel_suffix = std::string());

  // The codec of all bridge channels (one shared object).
  static const lattice::StandardMessageCodec& GetCodec();

  static lattice::EncodableValue WrapError(const std::string& error_message);
  static lattice::EncodableValue WrapError(const LatticeError& error);
};

}  // namespace nimbus_core_windows

#endif  // NIMBUS_CORE_PLUGIN_NIMBUS_CORE_HOST_API_H_
