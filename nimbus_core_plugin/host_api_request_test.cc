/*
 * Drives the bridge channels through the fake messenger to pin down the protocol's error
 * behaviour. Malformed arguments get the fixed error texts and never reach the api, and exceptions
 * thrown by the api become error envelopes. An allocation failure while that envelope is built
 * still yields exactly one empty answer and one stderr line. LatticeError results travel as [code,
 * message, details]. Each case compares the encoded bytes of all answers for its handle, so a
 * missing or second answer fails as well as a wrong one.
 */
#include "nimbus_core_plugin/host_api_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <stdexcept>
#include <string>

#include "client_wrapper/heap_probe_testing.h"
#include "nimbus_core_plugin/host_api_testing.h"

namespace nimbus_core_windows {
namespace {

using lattice::CustomValue;
using lattice::EncodableList;
using lattice::EncodableMap;
using lattice::EncodableValue;
using testing_support::Bytes;
using testing_support::Encode;
using testing_support::ErrorReply;
using testing_support::HostApiChannelsTest;
using testing_support::OneAnswer;

using RequestHandlingTest = HostApiChannelsTest;

// Channels of both interfaces, covering setters with two arguments, delete with one and
// initializeApp with a record argument.
const std::string kCollection = NimbusAppHostApi::kSetAutomaticDataCollectionEnabledChannel;
const std::string kResources = NimbusAppHostApi::kSetAutomaticResourceManagementEnabledChannel;
const std::string kDelete = NimbusAppHostApi::kDeleteChannel;
const std::string kInitializeApp = NimbusCoreHostApi::kInitializeAppChannel;

EncodableValue List(EncodableList elements) { return EncodableValue(std::move(elements)); }
EncodableValue Str(const char* text) { return EncodableValue(text); }
// The request argument as initializeApp expects it, a custom value holding the record; the plain
// list form is refused in the cases below.
EncodableValue Options() { return CustomValue(CoreNimbusOptions("a", "b", "c", "d")); }

struct RefusedCase {
  const char* name;
  std::string channel;
  EncodableValue message;
  const char* error_text;
};

// The cases fix the order of the checks. For example, [1, null] on the setter reports "bad variant
// access" and not the null enabled flag, so the app name is checked fully before the next
// argument. A list that is too short fails on indexing before any null check.
TEST_F(RequestHandlingTest, BadArgumentsAreAnsweredWithTheProtocolTextsAndReachNoApi) {
  const EncodableValue null;
  // A record of the other type, used to reach the "Bad any_cast" path.
  const EncodableValue response =
      CustomValue(CoreInitializeResponse("n", CoreNimbusOptions("a", "b", "c", "d"), {}));
  const RefusedCase cases[] = {
      {"setter: app name null", kCollection, List({null, EncodableValue(true)}),
       "app_name_arg unexpectedly null."},
      {"setter: one element", kCollection, List({Str("app")}), "invalid vector subscript"},
      {"setter: enabled null", kCollection, List({Str("app"), null}),
       "enabled_arg unexpectedly null."},
      {"setter: enabled a number", kCollection, List({Str("app"), EncodableValue(int32_t{1})}),
       "bad variant access"},
      {"setter: app name a number", kCollection, List({EncodableValue(int32_t{1}), null}),
       "bad variant access"},
      {"setter: message null", kCollection, null, "bad variant access"},
      {"setter: message a map", kCollection, EncodableValue(EncodableMap{}), "bad variant access"},
      {"other setter: empty list", kResources, List({}), "invalid vector subscript"},
      {"other setter: enabled null", kResources, List({Str("app"), null}),
       "enabled_arg unexpectedly null."},
      {"delete: empty list", kDelete, List({}), "invalid vector subscript"},
      {"delete: app name null", kDelete, List({null}), "app_name_arg unexpectedly null."},
      {"delete: app name a bool", kDelete, List({EncodableValue(false)}), "bad variant access"},
      {"delete: message a string", kDelete, Str("app"), "bad variant access"},
      {"initializeApp: request null", kInitializeApp, List({Str("app"), null}),
       "initialize_app_request_arg unexpectedly null."},
      {"initializeApp: app name null", kInitializeApp, List({null, Options()}),
       "app_name_arg unexpectedly null."},
      {"initializeApp: one element", kInitializeApp, List({Str("app")}),
       "invalid vector subscript"},
      {"initializeApp: request a response", kInitializeApp, List({Str("app"), response}),
       "Bad any_cast"},
      {"initializeApp: request a plain list", kInitializeApp,
       List({Str("app"), CoreNimbusOptions("a", "b", "c", "d").ToEncodableList()}),
       "bad variant access"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    Handle handle = Deliver(c.channel, c.message);
    // A non-null handle shows that the channel had a handler installed.
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Answers(handle), OneAnswer(Encode(ErrorReply(c.error_text))));
  }
  // None of the cases, whatever its failure, may reach either test api.
  EXPECT_EQ(ApiCalls(), 0u);
}

TEST_F(RequestHandlingTest, MalformedRequestRecordArrivesAsNull) {
  // A 129 whose list is too short decodes to null, so the request is missing.
  Bytes message = {0x0C, 0x02, 0x07, 0x01, 0x61, 0x81, 0x0C, 0x01, 0x07, 0x01, 0x61};
  // Capturing stderr both checks the serializer's one report line and keeps it out of the test
  // output.
  testing::internal::CaptureStderr();
  Handle handle = fake_.Deliver(kInitializeApp, message);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Malformed payload of type 129 in RelayInternalCodecSerializer::ReadValueOfType\n");
  // The handler sees a null request argument, so the answer is the null-argument text rather than
  // a type error.
  EXPECT_EQ(Answers(handle),
            OneAnswer(Encode(ErrorReply("initialize_app_request_arg unexpectedly null."))));
  EXPECT_EQ(ApiCalls(), 0u);
}

// during_call makes each operation throw after its result function is stored, which runs
// HandleRequest on channels of both interfaces, including one whose message is null.
TEST_F(RequestHandlingTest, ExceptionsFromTheApiBecomeErrorReplies) {
  struct Case {
    const char* name;
    std::function<void()> failure;
    std::string text;
  };
  const Case cases[] = {
      {"runtime_error", [] { throw std::runtime_error("disk on fire"); }, "disk on fire"},
      {"bad_alloc", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
      {"not a standard exception", [] { throw 42; }, "Unknown exception"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core_api_.during_call = c.failure;
    app_api_.during_call = c.failure;
    for (const auto& [channel, message] :
         {std::pair{kInitializeApp, List({Str("app"), Options()})},
          std::pair{std::string(NimbusCoreHostApi::kInitializeCoreChannel), EncodableValue()},
          std::pair{kCollection, List({Str("app"), EncodableValue(true)})},
          std::pair{kDelete, List({Str("app")})}}) {
      SCOPED_TRACE(channel);
      EXPECT_EQ(Answers(Deliver(channel, message)), OneAnswer(Encode(ErrorReply(c.text))));
    }
  }
}

// The api fails, and then memory runs out while the error reply is made.
// Nothing may unwind into the embedding interface: the failure is written in
// one line and the request still gets one answer, an empty one.
TEST_F(RequestHandlingTest, ErrorReplyThatRunsOutOfMemoryStillAnswersOnce) {
  lattice::testing_support::HeapProbe probe;
  const auto fail = [&probe] {
    // The exception is built before the probe is armed, so its own allocations are not the one
    // that fails.
    std::runtime_error failure("disk on fire");
    probe.FailNextAllocation();  // the error envelope's
    throw failure;
  };
  core_api_.during_call = fail;
  app_api_.during_call = fail;
  for (const auto& [channel, message] :
       {std::pair{kInitializeApp, List({Str("app"), Options()})},
        std::pair{std::string(NimbusCoreHostApi::kOptionsFromResourceChannel), EncodableValue()},
        std::pair{kResources, List({Str("app"), EncodableValue(false)})},
        std::pair{kDelete, List({Str("app")})}}) {
    SCOPED_TRACE(channel);
    // The failure count is read before delivery, to check that exactly one allocation failed for
    // each request.
    const size_t failures = probe.failures();
    testing::internal::CaptureStderr();
    Handle handle = nullptr;
    EXPECT_NO_THROW(handle = Deliver(channel, message));
    const std::string errors = testing::internal::GetCapturedStderr();
    // One newline means one report line, and that line must name the channel.
    EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
    EXPECT_NE(errors.find(channel), std::string::npos) << errors;
    // Still exactly one answer, with no bytes.
    EXPECT_EQ(Answers(handle), OneAnswer({}));
    EXPECT_EQ(probe.failures(), failures + 1);
  }
  // All four channels still reach the api; only the reply fails.
  EXPECT_EQ(ApiCalls(), 4u);
}

// Each result function is called after Deliver has returned, so these answers are sent later,
// outside the handler.
TEST_F(RequestHandlingTest, LatticeErrorResultsAreSentAsCodeMessageDetails) {
  struct Case {
    const char* name;
    LatticeError error;
    EncodableValue reply;
  };
  const EncodableValue details(EncodableMap{{Str("retry"), EncodableValue(false)}});
  const Case cases[] = {
      {"code only", LatticeError("no-app"), List({Str("no-app"), Str(""), EncodableValue()})},
      {"code and message", LatticeError("no-app", "No such app"),
       List({Str("no-app"), Str("No such app"), EncodableValue()})},
      {"with details", LatticeError("busy", "Try later", details),
       List({Str("busy"), Str("Try later"), details})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handle initialize = Deliver(kInitializeApp, List({Str("app"), Options()}));
    // Calls the result function kept by the call just delivered; the LatticeError converts
    // implicitly to ErrorOr.
    core_api_.initialize_app(c.error);
    EXPECT_EQ(Answers(initialize), OneAnswer(Encode(c.reply)));

    Handle remove = Deliver(kDelete, List({Str("app")}));
    // The app api keeps only the latest result function, here the one from delete.
    app_api_.last_result(c.error);
    EXPECT_EQ(Answers(remove), OneAnswer(Encode(c.reply)));
  }
}

// Both interfaces' WrapError helpers must build the same envelopes as each other and as
// ErrorReply, the form the fixture expects everywhere.
TEST(WrapErrorTest, BothInterfacesBuildTheSameEnvelopes) {
  const LatticeError error("code", "message", EncodableValue(int32_t{3}));
  const EncodableValue from_error(EncodableList{Str("code"), Str("message"), int32_t{3}});
  EXPECT_EQ(NimbusCoreHostApi::WrapError(error), from_error);
  EXPECT_EQ(NimbusAppHostApi::WrapError(error), from_error);
  EXPECT_EQ(NimbusCoreHostApi::WrapError("text"), ErrorReply("text"));
  EXPECT_EQ(NimbusAppHostApi::WrapError("text"), ErrorReply("text"));
}

}  // namespace
}  // namespace nimbus_core_windows
