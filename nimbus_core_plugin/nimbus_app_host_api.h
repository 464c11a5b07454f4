// NimbusAppHostApi: the application's per-app requests (two settings and
// deletion), each on its own channel. Same contract as NimbusCoreHostApi:
// SetUp installs or removes the handlers; arguments are valid only during the
// call; the result function must be called exactly once, possibly later; the
// handlers hold a non-owning pointer to the implementation.
#ifndef NIMBUS_CORE_PLUGIN_NIMBUS_APP_HOST_API_H_
#define NIMBUS_CORE_PLUGIN_NIMBUS_APP_HOST_API_H_

#include <functional>
#include <optional>
#include <string>

#include "client_wrapper/binary_messenger.h"
#include "client_wrapper/encodable_value.h"
#include "client_wrapper/standard_message_codec.h"
#include "nimbus_core_plugin/lattice_error.h"

namespace nimbus_core_windows {

class NimbusAppHostApi {
 public:
  static constexpr const char* kSetAutomaticDataCollectionEnabledChannel =
      "dev.lattice.relay.nimbus_core_platform_interface.NimbusAppHostApi."
      "setAutomaticDataCollectionEnabled";
  static constexpr const char* kSetAutomaticResourceManagementEnabledChannel =
      "dev.lattice.relay.nimbus_core_platform_interface.NimbusAppHostApi."
      "setAutomaticResourceManagementEnabled";
  static constexpr const char* kDeleteChannel =
      "dev.lattice.relay.nimbus_core_platform_interface.NimbusAppHostApi.delete";

  NimbusAppHostApi() = default;
  NimbusAppHostApi(const NimbusAppHostApi&) = delete;
  NimbusAppHostApi& operator=(const NimbusAppHostApi&) = delete;
  virtual ~NimbusAppHostApi() = default;

  virtual void SetAutomaticDataCollectionEnabled(
      const std::string& app_name, bool enabled,
      std::function<void(std::optional<LatticeError> reply)> result) = 0;
  virtual void SetAutomaticResourceManagementEnabled(
      const std::string& app_name, bool enabled,
      std::function<void(std::optional<LatticeError> reply)> result) = 0;
  virtual void Delete(const std::string& app_name,
                      std::function<void(std::optional<LatticeError> reply)> result) = 0;

  // Installs the three handlers on `binary_messenger` (or removes them when
  // `api` is null). A non-empty suffix is appended to each channel name after
  // a point.
  static void SetUp(lattice::BinaryMessenger* binary_messenger, NimbusAppHostApi* api,
                    const std::string& message_channel_suffix = std::string());

  // The codec of all bridge channels (one shared object).
  static const lattice::StandardMessageCodec& GetCodec();

  static lattice::EncodableValue WrapError(const std::string& error_message);
  static lattice::EncodableValue WrapError(const LatticeError& error);
};

}  // namespace nimbus_core_windows

#endif  // NIMBUS_CORE_PLUGIN_NIMBUS_APP_HOST_API_H_
