// Test doubles of the two host interfaces and a fixture that drives their
// channels through the fake embedding messenger, as the engine would.
#ifndef NIMBUS_CORE_PLUGIN_HOST_API_TESTING_H_
#define NIMBUS_CORE_PLUGIN_HOST_API_TESTING_H_

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client_wrapper/binary_messenger_impl.h"
#include "client_wrapper/encodable_value.h"
#include "embedding/fake/fake_messenger.h"
#include "nimbus_core_plugin/nimbus_app_host_api.h"
#include "nimbus_core_plugin/nimbus_core_host_api.h"

namespace nimbus_core_windows {
namespace testing_support {

// One call of an api operation, with its typed arguments.
struct ApiCall {
  std::string operation;
  std::string app_name;
  std::optional<bool> enabled;
  std::optional<CoreNimbusOptions> request;
};

// Records every call and keeps its result function, which the test then calls
// (at once or later). `during_call` runs inside each operation after the
// result function is kept, e.g. to answer at once or to throw.
class TestCoreApi : public NimbusCoreHostApi {
 public:
  void InitializeApp(const std::string& app_name, const CoreNimbusOptions& request,
                     std::function<void(ErrorOr<CoreInitializeResponse>)> result) override {
    calls.push_back({"InitializeApp", app_name, std::nullopt, request});
    initialize_app = std::move(result);
    if (during_call) during_call();
  }
  void InitializeCore(std::function<void(ErrorOr<lattice::EncodableList>)> result) override {
    calls.push_back({"InitializeCore", "", std::nullopt, std::nullopt});
    initialize_core = std::move(result);
    if (during_call) during_call();
  }
  void OptionsFromResource(std::function<void(ErrorOr<CoreNimbusOptions>)> result) override {
    calls.push_back({"OptionsFromResource", "", std::nullopt, std::nullopt});
    options_from_resource = std::move(result);
    if (during_call) during_call();
  }

  std::vector<ApiCall> calls;
  std::function<void()> during_call;
  std::function<void(ErrorOr<CoreInitializeResponse>)> initialize_app;
  std::function<void(ErrorOr<lattice::EncodableList>)> initialize_core;
  std::function<void(ErrorOr<CoreNimbusOptions>)> options_from_resource;
};

class TestAppApi : public NimbusAppHostApi {
 public:
  using Result = std::function<void(std::optional<LatticeError>)>;

  void SetAutomaticDataCollectionEnabled(const std::string& app_name, bool enabled,
                                         Result result) override {
    calls.push_back({"SetAutomaticDataCollectionEnabled", app_name, enabled, std::nullopt});
    last_result = std::move(result);
    if (during_call) during_call();
  }
  void SetAutomaticResourceManagementEnabled(const std::string& app_name, bool enabled,
                                             Result result) override {
    calls.push_back({"SetAutomaticResourceManagementEnabled", app_name, enabled, std::nullopt});
    last_result = std::move(result);
    if (during_call) during_call();
  }
  void Delete(const std::string& app_name, Result result) override {
    calls.push_back({"Delete", app_name, std::nullopt, std::nullopt});
    last_result = std::move(result);
    if (during_call) during_call();
  }

  std::vector<ApiCall> calls;
  std::function<void()> during_call;
  Result last_result;
};

using Bytes = std::vector<uint8_t>;

inline Bytes Encode(const lattice::EncodableValue& value) {
  return *NimbusCoreHostApi::GetCodec().Encode(value);
}

// The answers of a message that was answered once with `bytes`.
inline std::vector<Bytes> OneAnswer(Bytes bytes) { return {std::move(bytes)}; }

inline lattice::EncodableValue ErrorReply(const std::string& text) {
  return lattice::EncodableValue(lattice::EncodableList{
      lattice::EncodableValue(text), lattice::EncodableValue("Error"), lattice::EncodableValue()});
}

// Both interfaces set up on one messenger with the empty suffix.
class HostApiChannelsTest : public ::testing::Test {
 protected:
  HostApiChannelsTest() {
    NimbusCoreHostApi::SetUp(&messenger_, &core_api_);
    NimbusAppHostApi::SetUp(&messenger_, &app_api_);
  }

  using Handle = const LatticeDesktopMessageResponseHandle*;

  // Delivers `message` on `channel` as the engine would; null when the
  // channel has no handler.
  Handle Deliver(const std::string& channel, const lattice::EncodableValue& message) {
    return fake_.Deliver(channel, Encode(message));
  }

  // The answers sent so far for the message of `handle`.
  std::vector<Bytes> Answers(Handle handle) const {
    std::vector<Bytes> answers;
    for (const auto& response : fake_.responses()) {
      if (response.handle == handle) answers.push_back(response.data);
    }
    return answers;
  }

  size_t ApiCalls() const { return core_api_.calls.size() + app_api_.calls.size(); }

  lattice_fake::FakeMessenger fake_;
  lattice::BinaryMessengerImpl messenger_{fake_.ref()};
  TestCoreApi core_api_;
  TestAppApi app_api_;
};

}  // namespace testing_support
}  // namespace nimbus_core_windows

#endif  // NIMBUS_CORE_PLUGIN_HOST_API_TESTING_H_
