/*
 * Drives NimbusCorePlugin through a fake messenger the way the engine would: each helper encodes a
 * request with the host API codec, delivers it on a channel, picks out the single reply that
 * matches the returned handle and decodes it. The fixture binds both host APIs to one plugin
 * instance and points the options lookup at an empty temporary folder. Its destructor calls
 * nimbus::DestroyAllApps and clears the plugin registry, so process-wide state from one test does
 * not reach the next. Test Nimbus plugins report constants and count reinitialisation notices, and
 * subclasses throw or rewrite the registry during a call. Two registration tests go through the
 * exported C entry, and one of them fails each allocation in turn.
 */
#include "nimbus_core_plugin/nimbus_core_plugin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/app_registry.h"
#include "app/heartbeat/heartbeat_testing.h"
#include "app/log_capture_testing.h"
#include "app/user_agent.h"
#include "client_wrapper/binary_messenger_impl.h"
#include "client_wrapper/heap_probe_testing.h"
#include "client_wrapper/lattice_engine.h"
#include "client_wrapper/registrar_directory.h"
#include "embedding/fake/fake_embedding.h"
#include "embedding/fake/fake_messenger.h"
#include "nimbus_core_plugin/lattice_nimbus_plugin.h"
#include "nimbus_core_plugin/nimbus_core_plugin_c_api.h"

namespace nimbus_core_windows {
namespace {

using lattice::CustomValue;
using lattice::EncodableList;
using lattice::EncodableMap;
using lattice::EncodableValue;
using nimbus::heartbeat::testing::ScopedTempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using Bytes = std::vector<uint8_t>;

// A Nimbus plugin that hands out constants naming itself and the app, and
// counts what the bridge tells it.
class TestNimbusPlugin : public LatticeNimbusPlugin {
 public:
  explicit TestNimbusPlugin(std::string id) : id_(std::move(id)) {}

  // The two entries show which instance answered and for which app it was asked, so a test can
  // tell a replacement plugin from the one it displaced.
  EncodableMap PluginConstantsForApp(const nimbus::App& app) override {
    return {{EncodableValue("plugin"), EncodableValue(id_)},
            {EncodableValue("app"), EncodableValue(app.name())}};
  }
  void DidReinitializeCore() override { ++reinitialized; }

  // Public so tests and subclasses can read and bump it; it starts at zero and only InitializeCore
  // calls after the first should raise it.
  int reinitialized = 0;

 private:
  std::string id_;
};

// The default app id and project id are non-empty, so a request is complete unless a caller passes
// empty strings, as the missing-options test does.
CoreNimbusOptions Request(const std::string& api_key, const std::string& app_id = "1:42:web:x",
                          const std::string& project_id = "project-x") {
  return CoreNimbusOptions(api_key, app_id, "sender-x", project_id);
}

// std::get throws std::bad_variant_access when the element is not a CustomValue, which fails the
// test instead of reading the wrong type.
const CoreInitializeResponse& AsResponse(const EncodableValue& value) {
  return std::get<CustomValue>(value).Get<CoreInitializeResponse>();
}

// The plugin behind the channels of a fake messenger, as the engine drives
// it. The process-wide app and plugin registries are emptied after each test,
// and no configuration file is found unless a test writes one.
class NimbusCorePluginTest : public ::testing::Test {
 protected:
  NimbusCorePluginTest() {
    // Both host APIs are bound to the one plugin_, so core and per-app channels reach the same
    // instance.
    NimbusCoreHostApi::SetUp(&messenger_, &plugin_);
    NimbusAppHostApi::SetUp(&messenger_, &plugin_);
    // Options lookup sees only the empty temporary folder, so no configuration file elsewhere can
    // fill missing options; only a test that writes a file here sees file values.
    nimbus::AppOptions::SetConfigFileDirectory(config_folder_.path().string());
  }
  // Apps and plugin registrations are process-wide, so they are emptied here; otherwise a name
  // created in one test would be found, with its old options, by the next.
  ~NimbusCorePluginTest() override {
    nimbus::DestroyAllApps();
    NimbusPluginRegistry().clear();
    nimbus::AppOptions::SetConfigFileDirectory("");
  }

  // Sends the message and returns the one reply, decoded.
  EncodableList Call(const std::string& channel, const EncodableValue& message) {
    // Replies from earlier calls stay in fake_.responses(), so this call's reply is found by its
    // handle rather than by position.
    const auto* handle = fake_.Deliver(channel, *NimbusCoreHostApi::GetCodec().Encode(message));
    std::vector<Bytes> answers;
    for (const auto& response : fake_.responses()) {
      if (response.handle == handle) answers.push_back(response.data);
    }
    // Zero replies means the handler never answered and two that it answered twice; either fails
    // the test and returns an empty list, and later at() calls on it throw.
    EXPECT_EQ(answers.size(), 1u) << channel;
    if (answers.size() != 1) return {};
    // Kept raw so a test can compare the exact wire bytes of the reply.
    last_reply_bytes_ = answers[0];
    auto reply = NimbusCoreHostApi::GetCodec().Decode(answers[0].data(), answers[0].size());
    // A success reply decodes to a one-element list and an error reply to a three-element list of
    // code, message and details; the tests tell them apart by size.
    return std::get<EncodableList>(*reply);
  }

  EncodableList InitializeApp(const std::string& name, const CoreNimbusOptions& request) {
    // The arguments travel as a list: the app name, then the options record wrapped in a
    // CustomValue so the codec writes it as a record.
    return Call(NimbusCoreHostApi::kInitializeAppChannel,
                EncodableList{EncodableValue(name), CustomValue(request)});
  }

  // The names of the apps InitializeCore lists, in order.
  std::vector<std::string> ListedApps() {
    // This call is itself a core initialisation, so every ListedApps after the first one also
    // notifies the registered plugins.
    EncodableList reply = Call(NimbusCoreHostApi::kInitializeCoreChannel, EncodableValue());
    std::vector<std::string> names;
    // reply.at(0) throws if Call returned an empty list, stopping the test instead of indexing
    // past the end.
    for (const EncodableValue& response : std::get<EncodableList>(reply.at(0))) {
      names.push_back(AsResponse(response).name());
    }
    return names;
  }

  // Members construct in declaration order: the fake messenger before the wrapper built on its
  // ref, and the plugin after both.
  ScopedTempDir config_folder_;
  lattice_fake::FakeMessenger fake_;
  lattice::BinaryMessengerImpl messenger_{fake_.ref()};
  NimbusCorePlugin plugin_;
  Bytes last_reply_bytes_;
};

TEST_F(NimbusCorePluginTest, InitializeAppSendsBackWhatTheApplicationMaySee) {
  struct Case {
    const char* what;
    CoreNimbusOptions request;
    CoreNimbusOptions expected;
  };
  // Takes the options by value, applies one setter through a member pointer and returns the copy,
  // so each case starts from a fresh Request("k").
  auto with = [](CoreNimbusOptions options, auto setter, CoreNimbusOptions::Optional value) {
    (options.*setter)(std::move(value));
    return options;
  };
  CoreNimbusOptions all_optionals = Request("k");
  all_optionals.set_option_4("4");
  all_optionals.set_database_url("https://db.example");
  all_optionals.set_storage_bucket("bucket");
  all_optionals.set_option_7("7");
  all_optionals.set_tracking_id("UA-1");
  all_optionals.set_option_9("9");
  all_optionals.set_option_14("14");
  // Of all the optionals set above, only the database URL and storage bucket are expected back.
  CoreNimbusOptions kept = Request("k");
  kept.set_database_url("https://db.example");
  kept.set_storage_bucket("bucket");

  // Each case gets a new name; a repeated name would answer with the first app's options and hide
  // the case's own request.
  const Case cases[] = {
      {"no optionals", Request("k"), Request("k")},
      {"tracking id dropped", with(Request("k"), &CoreNimbusOptions::set_tracking_id, "UA-1"),
       Request("k")},
      {"empty database URL sent as null",
       with(Request("k"), &CoreNimbusOptions::set_database_url, ""), Request("k")},
      {"empty storage bucket sent as null",
       with(Request("k"), &CoreNimbusOptions::set_storage_bucket, ""), Request("k")},
      {"only the interpreted optionals come back", all_optionals, kept},
  };
  int index = 0;
  for (const Case& c : cases) {
    // index++ yields the old value, so the first case is app0 and the last app4.
    const std::string name = "app" + std::to_string(index++);
    EncodableList reply = InitializeApp(name, c.request);
    ASSERT_EQ(reply.size(), 1u) << c.what;
    const CoreInitializeResponse& response = AsResponse(reply[0]);
    EXPECT_EQ(response.name(), name) << c.what;
    EXPECT_EQ(response.options(), c.expected) << c.what;
    // No case sets the flag, so no response carries one.
    EXPECT_EQ(response.optional_flag(), std::nullopt) << c.what;
  }
}

TEST_F(NimbusCorePluginTest, TheAppKeepsTheOptionsItWasCreatedWith) {
  CoreNimbusOptions request = Request("key");
  request.set_tracking_id("UA-7");
  // Stored on the app as an empty string, while the reply to the application carries it as null,
  // as the previous test shows.
  request.set_database_url("");
  request.set_storage_bucket("bucket");
  request.set_option_4("ignored");
  InitializeApp("kept", request);

  const nimbus::App* app = nimbus::App::GetInstance("kept");
  ASSERT_NE(app, nullptr);
  EXPECT_EQ(app->options().api_key(), "key");
  EXPECT_EQ(app->options().app_id(), "1:42:web:x");
  EXPECT_EQ(app->options().messaging_sender_id(), "sender-x");
  EXPECT_EQ(app->options().project_id(), "project-x");
  EXPECT_EQ(app->options().tracking_id(), "UA-7") << "kept for the app, not sent back";
  EXPECT_EQ(app->options().database_url(), "");
  EXPECT_EQ(app->options().storage_bucket(), "bucket");
  EXPECT_EQ(app->options().package_name(), "");
}

TEST_F(NimbusCorePluginTest, ASecondInitializationOfANameAnswersWithTheFirstOptions) {
  // The second request differs in key, app id and project id, yet the reply and the single listed
  // app show the first app was found by name and kept.
  InitializeApp("twice", Request("first-key"));
  EncodableList reply = InitializeApp("twice", Request("second-key", "2:other", "other"));
  EXPECT_EQ(AsResponse(reply.at(0)).options(), Request("first-key"));
  // This ListedApps is the first core initialisation of the test, so it notifies no plugin.
  EXPECT_THAT(ListedApps(), ElementsAre("twice"));
}

TEST_F(NimbusCorePluginTest, WithoutPluginsTheConstantsAreAnEmptyMap) {
  // No optionals and no registered plugin, so the reply's constants are an empty map.
  InitializeApp("n", CoreNimbusOptions("a", "b", "c", "d"));
  // [response]: name n, options a b c d without optionals, no flag, {}.
  Bytes options = {0x81, 0x0C, 0x0F, 0x07, 0x01, 0x61, 0x07, 0x01, 0x62, 0x07, 0x01, 0x63, 0x07,
                   0x01, 0x64, 0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0};
  Bytes expected = {0x0C, 0x01, 0x82, 0x0C, 0x04, 0x07, 0x01, 0x6E};
  expected.insert(expected.end(), options.begin(), options.end());
  expected.insert(expected.end(), {0x00, 0x0D, 0x00});
  // Compared byte for byte, so any change in how the codec lays out the response record or an
  // empty map fails here.
  EXPECT_EQ(last_reply_bytes_, expected);
}

TEST_F(NimbusCorePluginTest, EachRegisteredPluginsConstantsComeUnderItsName) {
  TestNimbusPlugin first("first"), second("second"), replacement("replacement");
  // Registering p1 again replaces first: the constants under p1 below come from replacement, and
  // first is never asked.
  RegisterLatticeNimbusPlugin("p1", &first);
  RegisterLatticeNimbusPlugin("p2", &second);
  RegisterLatticeNimbusPlugin("p1", &replacement);

  EncodableList reply = InitializeApp("with-constants", Request("k"));
  const EncodableMap expected = {
      {EncodableValue("p1"),
       EncodableValue(EncodableMap{{EncodableValue("plugin"), EncodableValue("replacement")},
                                   {EncodableValue("app"), EncodableValue("with-constants")}})},
      {EncodableValue("p2"),
       EncodableValue(EncodableMap{{EncodableValue("plugin"), EncodableValue("second")},
                                   {EncodableValue("app"), EncodableValue("with-constants")}})},
  };
  EXPECT_EQ(AsResponse(reply.at(0)).plugin_constants(), expected);
  // Asking for constants never counts as a reinitialisation notice.
  EXPECT_EQ(first.reinitialized + second.reinitialized + replacement.reinitialized, 0);
}

// Registering no plugin under a name takes that name's entry out (with one
// log line) instead of storing a null that every later request would call.
TEST_F(NimbusCorePluginTest, RegisteringNoPluginRemovesTheName) {
  TestNimbusPlugin kept("kept"), dropped("dropped");
  RegisterLatticeNimbusPlugin("kept", &kept);
  RegisterLatticeNimbusPlugin("dropped", &dropped);
  {
    nimbus::testing::ScopedLogCapture log;
    // Removing a registered name and removing an unknown name each log one warning, and the
    // unknown name leaves no entry behind.
    RegisterLatticeNimbusPlugin("dropped", nullptr);
    RegisterLatticeNimbusPlugin("never-registered", nullptr);
    EXPECT_THAT(
        log.lines(),
        ElementsAre(::testing::Pair(nimbus::kLogLevelWarning, HasSubstr("dropped")),
                    ::testing::Pair(nimbus::kLogLevelWarning, HasSubstr("never-registered"))));
  }
  EXPECT_EQ(NimbusPluginRegistry().size(), 1u);

  // A core initialisation before and after the app (the second one tells the
  // plugins), and the app itself, see only the plugin that is left.
  Call(NimbusCoreHostApi::kInitializeCoreChannel, EncodableValue());
  // The core call just above was the first, so it told no plugin; ListedApps below is the second
  // and tells only kept, giving the counts 1 and 0.
  EncodableList reply = InitializeApp("after-removal", Request("k"));
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_THAT(AsResponse(reply[0]).plugin_constants(),
              ElementsAre(::testing::Key(EncodableValue("kept"))));
  EXPECT_THAT(ListedApps(), ElementsAre("after-removal"));
  EXPECT_EQ(kept.reinitialized, 1);
  EXPECT_EQ(dropped.reinitialized, 0);
}

TEST_F(NimbusCorePluginTest, InitializeCoreListsTheAppsAndTellsPluginsFromTheSecondTimeOn) {
  TestNimbusPlugin a("a"), b("b");
  RegisterLatticeNimbusPlugin("a", &a);
  RegisterLatticeNimbusPlugin("b", &b);

  // With no app the reply is a list holding one empty list, and as the first InitializeCore it
  // tells no plugin.
  EncodableList first = Call(NimbusCoreHostApi::kInitializeCoreChannel, EncodableValue());
  EXPECT_EQ(first, EncodableList{EncodableValue(EncodableList{})}) << "[[]] without apps";
  EXPECT_EQ(a.reinitialized + b.reinitialized, 0);

  InitializeApp("b", Request("k"));
  // Created as b, default, a but listed as a, b, default: the other apps in name order, then the
  // default app last.
  InitializeApp(nimbus::kDefaultAppName, Request("k"));
  InitializeApp("a", Request("k"));
  EXPECT_THAT(ListedApps(), ElementsAre("a", "b", nimbus::kDefaultAppName));
  // ListedApps was the second core initialisation, so each plugin has been told once; the extra
  // call below makes it twice.
  EXPECT_EQ(a.reinitialized, 1);
  EXPECT_EQ(b.reinitialized, 1);
  ListedApps();
  EXPECT_EQ(a.reinitialized, 2);
}

// Told of a new core initialisation, it fails.
class FailingNimbusPlugin : public TestNimbusPlugin {
 public:
  using TestNimbusPlugin::TestNimbusPlugin;
  void DidReinitializeCore() override {
    TestNimbusPlugin::DidReinitializeCore();
    throw std::runtime_error("cannot reinitialize");
  }
};

// One plugin failing does not keep the others from hearing of the new
// initialisation; the request is still answered with the failure.
TEST_F(NimbusCorePluginTest, EveryPluginIsToldOfAReinitializationWhenOthersFail) {
  // The test owns the plugins; registration receives only their raw pointers.
  std::vector<std::unique_ptr<FailingNimbusPlugin>> plugins;
  for (int i = 0; i < 4; ++i) {
    plugins.push_back(std::make_unique<FailingNimbusPlugin>("p" + std::to_string(i)));
    RegisterLatticeNimbusPlugin("p" + std::to_string(i), plugins.back().get());
  }
  // The first InitializeCore notifies nobody and succeeds; the second reaches all four, each of
  // which throws.
  Call(NimbusCoreHostApi::kInitializeCoreChannel, EncodableValue());
  // One exception becomes a three-element error reply built from its text, and the loop below
  // shows every plugin was still told once.
  EXPECT_EQ(Call(NimbusCoreHostApi::kInitializeCoreChannel, EncodableValue()),
            (EncodableList{EncodableValue("cannot reinitialize"), EncodableValue("Error"),
                           EncodableValue()}));
  for (const auto& plugin : plugins) EXPECT_EQ(plugin->reinitialized, 1);
}

// Registers 64 more plugins the first time it is asked for constants, and
// removes every other plugin when told of a new core initialisation.
class RegistryChangingPlugin : public TestNimbusPlugin {
 public:
  explicit RegistryChangingPlugin(std::vector<std::unique_ptr<TestNimbusPlugin>>* others)
      : TestNimbusPlugin("changer"), others_(others) {}

  // Tops others_ up to 64 plugins named "late 0" to "late 63"; once it holds 64 the loop does
  // nothing, so only the first call registers any.
  EncodableMap PluginConstantsForApp(const nimbus::App& app) override {
    for (size_t i = others_->size(); i < 64; ++i) {
      others_->push_back(std::make_unique<TestNimbusPlugin>("late"));
      RegisterLatticeNimbusPlugin("late " + std::to_string(i), others_->back().get());
    }
    return TestNimbusPlugin::PluginConstantsForApp(app);
  }
  // Removes each late plugin still registered and records its count at that moment; the count
  // check skips names already gone, so only real removals are recorded.
  void DidReinitializeCore() override {
    TestNimbusPlugin::DidReinitializeCore();
    for (size_t i = 0; i < others_->size(); ++i) {
      if (NimbusPluginRegistry().count("late " + std::to_string(i)) == 0) continue;
      RegisterLatticeNimbusPlugin("late " + std::to_string(i), nullptr);
      // Removal takes the name out of the registry but others_ still owns the plugin, so reading
      // its count afterwards stays valid.
      removed.emplace_back((*others_)[i].get(), (*others_)[i]->reinitialized);
    }
  }

  // Each plugin removed, and how often it had been told by then.
  std::vector<std::pair<const TestNimbusPlugin*, int>> removed;

 private:
  std::vector<std::unique_ptr<TestNimbusPlugin>>* others_;
};

// A plugin may register or remove plugins while the bridge calls it: those
// registered are asked from the next request on, those removed are not
// called any more.
TEST_F(NimbusCorePluginTest, PluginsMayChangeTheRegistryWhileTheBridgeCallsThem) {
  std::vector<std::unique_ptr<TestNimbusPlugin>> others;
  RegistryChangingPlugin changer(&others);
  RegisterLatticeNimbusPlugin("changer", &changer);

  // The changer registers 64 plugins during this request, yet the reply holds only its own
  // constants because the walk covers the plugins registered when it began; the registry then
  // holds 65.
  EncodableList first = InitializeApp("a", Request("k"));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_THAT(AsResponse(first[0]).plugin_constants(),
              ElementsAre(::testing::Key(EncodableValue("changer"))));
  EXPECT_EQ(NimbusPluginRegistry().size(), 65u);
  // The repeated request finds the same app and walks all 65 plugins.
  EncodableList second = InitializeApp("a", Request("k"));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(AsResponse(second[0]).plugin_constants().size(), 65u);

  nimbus::testing::ScopedLogCapture log;  // a line per removal
  // The first core call tells nobody; during the second, the changer removes late plugins while it
  // is being told, whichever of them were told before it.
  Call(NimbusCoreHostApi::kInitializeCoreChannel, EncodableValue());
  Call(NimbusCoreHostApi::kInitializeCoreChannel, EncodableValue());
  EXPECT_EQ(changer.reinitialized, 1);
  // Each of the 65 plugins is either still registered or recorded as removed.
  ASSERT_EQ(NimbusPluginRegistry().size() + changer.removed.size(), 65u);
  // A removed plugin's count equals what it was at removal, so the walk never calls a plugin after
  // it is taken out.
  for (const auto& [plugin, told] : changer.removed) EXPECT_EQ(plugin->reinitialized, told);
}

// The response listed by InitializeCore carries the app's options and one plugin's constants; the
// database URL is non-empty so it survives into the options.
TEST_F(NimbusCorePluginTest, ListedAppsCarryTheirOptionsAndConstants) {
  TestNimbusPlugin plugin("listed");
  RegisterLatticeNimbusPlugin("plugin", &plugin);
  CoreNimbusOptions request = Request("k");
  request.set_database_url("https://db.example");
  InitializeApp("x", request);
  EncodableList reply = Call(NimbusCoreHostApi::kInitializeCoreChannel, EncodableValue());
  const EncodableList& responses = std::get<EncodableList>(reply.at(0));
  ASSERT_EQ(responses.size(), 1u);
  const CoreInitializeResponse& response = AsResponse(responses[0]);
  EXPECT_EQ(response.options(), request);
  EXPECT_EQ(response.plugin_constants().size(), 1u);
}

TEST_F(NimbusCorePluginTest, PerAppRequestsAreAcceptedAndChangeNothing) {
  InitializeApp("x", Request("k"));
  const struct {
    const char* channel;
    EncodableList message;
  } cases[] = {
      {NimbusAppHostApi::kSetAutomaticDataCollectionEnabledChannel,
       {EncodableValue("x"), EncodableValue(false)}},
      {NimbusAppHostApi::kSetAutomaticDataCollectionEnabledChannel,
       {EncodableValue("unknown"), EncodableValue(true)}},
      {NimbusAppHostApi::kSetAutomaticResourceManagementEnabledChannel,
       {EncodableValue("x"), EncodableValue(true)}},
      {NimbusAppHostApi::kSetAutomaticResourceManagementEnabledChannel,
       {EncodableValue("unknown"), EncodableValue(false)}},
      {NimbusAppHostApi::kDeleteChannel, {EncodableValue("x")}},
      {NimbusAppHostApi::kDeleteChannel, {EncodableValue("unknown")}},
  };
  // Each per-app request, for the created app or an unknown name, gets the void success reply: a
  // list holding one null.
  for (const auto& c : cases) {
    EXPECT_EQ(Call(c.channel, EncodableValue(c.message)), EncodableList{EncodableValue()})
        << c.channel;
  }
  // Requests for the unknown name also create no app.
  EXPECT_THAT(ListedApps(), ElementsAre("x")) << "Delete leaves the app registered";
}

TEST_F(NimbusCorePluginTest, OptionsFromResourceSaysThereIsNoSuchSource) {
  // An error reply: code, a message naming the missing source, and null details.
  EncodableList reply = Call(NimbusCoreHostApi::kOptionsFromResourceChannel, EncodableValue());
  ASSERT_EQ(reply.size(), 3u);
  EXPECT_EQ(reply[0], EncodableValue(kNoOptionsResourceError));
  EXPECT_THAT(std::get<std::string>(reply[1]), HasSubstr("no resource source"));
  EXPECT_EQ(reply[2], EncodableValue());
}

TEST_F(NimbusCorePluginTest, MissingRequiredOptionsAreNamedInTheErrorReply) {
  struct Case {
    CoreNimbusOptions request;
    const char* labels;
    EncodableList names;
  };
  // The message uses readable labels while the details list field names in field order; the sender
  // id is never reported, as the third case shows.
  const Case cases[] = {
      {Request(""), "(API key)", {EncodableValue("api_key")}},
      {Request("k", "", ""),
       "(app ID, project ID)",
       {EncodableValue("app_id"), EncodableValue("project_id")}},
      {CoreNimbusOptions("", "", "sender", ""),
       "(API key, app ID, project ID)",
       {EncodableValue("api_key"), EncodableValue("app_id"), EncodableValue("project_id")}},
  };
  // Every case reuses the name "incomplete", which works only because a failed request creates no
  // app, as the final ListedApps confirms.
  for (const Case& c : cases) {
    EncodableList reply = InitializeApp("incomplete", c.request);
    ASSERT_EQ(reply.size(), 3u) << c.labels;
    EXPECT_EQ(reply[0], EncodableValue(kMissingRequiredOptionsError));
    const std::string& message = std::get<std::string>(reply[1]);
    EXPECT_THAT(message, HasSubstr("Nimbus app incomplete was not created"));
    EXPECT_THAT(message, HasSubstr(c.labels));
    EXPECT_EQ(reply[2], EncodableValue(c.names));
  }
  EXPECT_THAT(ListedApps(), IsEmpty());
}

TEST_F(NimbusCorePluginTest, EmptyRequiredOptionsAreFilledFromTheConfigurationFile) {
  // The file goes into the folder the fixture made the configuration directory.
  std::ofstream(config_folder_.path() / "nimbus-services-desktop.json") << R"json({
    "project_info": {"project_number": "777", "project_id": "file-project",
                     "nimbus_url": "https://file.example"},
    "client": [{"client_info": {"mobilesdk_app_id": "1:777:android:file",
                                "android_client_info": {"package_name": "com.example"}},
                "api_key": [{"current_key": "file-key"}]}]
  })json";
  // All four options empty for the default app: the file supplies api key, app id and project id,
  // so nothing is missing and the request succeeds.
  EncodableList reply = InitializeApp(nimbus::kDefaultAppName, CoreNimbusOptions("", "", "", ""));
  ASSERT_EQ(reply.size(), 1u);
  // Only the required options come from the file; the sender id stays empty.
  EXPECT_EQ(AsResponse(reply[0]).options(),
            CoreNimbusOptions("file-key", "1:777:android:file", "", "file-project"));
}

TEST(NimbusCorePluginRegistrationTest, EntryPointSetsUpTheChannelsAndRecordsTheBridge) {
  // Starts from a reset fake embedding and an empty library registry, so the user agent holds no
  // entries from earlier tests.
  lattice_fake::Reset();
  nimbus::DiscardLibraryRegistry();
  {
    lattice::LatticeEngine engine{lattice::ProjectDescription(L"data")};
    // The registrar name is the one the plugin registrant passes for this bridge.
    LatticeDesktopPluginRegistrarRef registrar = engine.GetPluginRegistrar("NimbusCorePluginCApi");
    NimbusCorePluginCApiRegisterWithRegistrar(registrar);

    auto* fake =
        lattice_fake::FakeMessenger::FromRef(LatticeDesktopPluginRegistrarGetMessenger(registrar));
    for (const char* channel :
         {NimbusCoreHostApi::kInitializeAppChannel, NimbusCoreHostApi::kInitializeCoreChannel,
          NimbusCoreHostApi::kOptionsFromResourceChannel,
          NimbusAppHostApi::kSetAutomaticDataCollectionEnabledChannel,
          NimbusAppHostApi::kSetAutomaticResourceManagementEnabledChannel,
          NimbusAppHostApi::kDeleteChannel}) {
      EXPECT_TRUE(fake->HasCallback(channel)) << channel;
    }
    // Before any app exists the user agent holds only the bridge's own entry, built from
    // kPluginLibraryName and kPluginLibraryVersion.
    EXPECT_EQ(nimbus::GetUserAgent(), "rarazev-odur-uded/4.11.0");

    // The first app brings the app core's own entries beside the bridge's.
    fake->Deliver(NimbusCoreHostApi::kInitializeAppChannel,
                  *NimbusCoreHostApi::GetCodec().Encode(
                      EncodableList{EncodableValue("first"), CustomValue(Request("k"))}));
    // The messenger was reset above, so this is the only reply.
    ASSERT_EQ(fake->responses().size(), 1u);
    EXPECT_EQ(nimbus::GetUserAgent(),
              "nimbus-cpp/13.5.0 nimbus-cpp-arch/x86_64 nimbus-cpp-buildsrc/github_action_built "
              "nimbus-cpp-os/windows nimbus-cpp-stl/MD rarazev-odur-uded/4.11.0");
  }
  // The engine is gone with the registrar and its plugin; the app lives on.
  EXPECT_THAT(nimbus::App::GetApps(), ::testing::SizeIs(1));
  // The app outlives the engine, so it is destroyed by hand before later tests run.
  nimbus::DestroyAllApps();
}

// Registration runs out of memory at each of its allocations in turn (on a
// registrar already known to the directory). Nothing leaves the exported
// entry, and each channel left behind either has no handler or answers every
// request once: no handler may outlive the plugin it calls.
TEST(NimbusCorePluginRegistrationTest, RegistrationOutOfMemoryLeavesNoBrokenChannel) {
  // One request per channel, so each channel left behind is probed once.
  const std::pair<const char*, EncodableValue> requests[] = {
      {NimbusCoreHostApi::kInitializeAppChannel,
       EncodableValue(EncodableList{EncodableValue("app"), CustomValue(Request("k"))})},
      {NimbusCoreHostApi::kInitializeCoreChannel, EncodableValue()},
      {NimbusCoreHostApi::kOptionsFromResourceChannel, EncodableValue()},
      {NimbusAppHostApi::kSetAutomaticDataCollectionEnabledChannel,
       EncodableValue(EncodableList{EncodableValue("app"), EncodableValue(true)})},
      {NimbusAppHostApi::kSetAutomaticResourceManagementEnabledChannel,
       EncodableValue(EncodableList{EncodableValue("app"), EncodableValue(false)})},
      {NimbusAppHostApi::kDeleteChannel, EncodableValue(EncodableList{EncodableValue("app")})},
  };
  // Each round fails the allocation at index failing; the loop ends on the first round whose probe
  // saw no failure, meaning the index is past the registration's last allocation.
  for (size_t failing = 0;; ++failing) {
    SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
    lattice_fake::Reset();
    nimbus::DiscardLibraryRegistry();
    size_t failures = 0;
    {
      lattice::LatticeEngine engine{lattice::ProjectDescription(L"data")};
      LatticeDesktopPluginRegistrarRef registrar =
          engine.GetPluginRegistrar("NimbusCorePluginCApi");
      // Making the registrar known to the directory before the probe starts keeps the directory's
      // own allocation out of the count, so failures fall inside the bridge's registration.
      lattice::WrapperFor(registrar);
      // Standard error is captured to count the lines the guard writes.
      testing::internal::CaptureStderr();
      {
        lattice::testing_support::HeapProbe probe;
        probe.FailNextAllocation(failing);
        EXPECT_NO_THROW(NimbusCorePluginCApiRegisterWithRegistrar(registrar));
        // Read while the probe is alive; zero means the chosen index was never reached.
        failures = probe.failures();
      }
      const std::string errors = testing::internal::GetCapturedStderr();
      // At most one error line when an allocation failed, none otherwise.
      EXPECT_LE(std::count(errors.begin(), errors.end(), '\n'), failures != 0 ? 1 : 0) << errors;

      auto* fake = lattice_fake::FakeMessenger::FromRef(
          LatticeDesktopPluginRegistrarGetMessenger(registrar));
      for (const auto& [channel, message] : requests) {
        const auto* handle = fake->Deliver(channel, *NimbusCoreHostApi::GetCodec().Encode(message));
        // A null handle means no handler took the message, acceptable only when an allocation
        // failed.
        if (handle == nullptr) {
          EXPECT_NE(failures, 0u) << channel << " has no handler";
          continue;
        }
        size_t answers = 0;
        for (const auto& response : fake->responses()) answers += response.handle == handle;
        // An existing handler must answer exactly once, the check that catches a handler pointing
        // at a plugin the registrar never received.
        EXPECT_EQ(answers, 1u) << channel;
      }
    }
    // Apps created by this round's InitializeApp are destroyed before the next round starts.
    nimbus::DestroyAllApps();
    if (failures == 0) break;  // every allocation of the registration has failed once
  }
}

}  // namespace
}  // namespace nimbus_core_windows
