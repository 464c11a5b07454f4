#include "sample_app/sample_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sample_app/app_host.h"
#include "sample_app/fake_app_api.h"
#include "nimbus_core_plugin/relay_internal_codec_serializer.h"
#include "sample_app/message_notation.h"
#include "tools/lattice_codec/relay_notation.h"

namespace sample_app {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// One request on a channel of the test's own, for the behaviour common to
// every start-up request.
const std::vector<StartupRequest> kStartupRequests = {{"orvanta/sample/hello", "\"hello\""}};

class SampleAppTest : public testing::Test {
 protected:
  SampleAppTest()
      : host_(&engine_.api), notation_(CodecNotation(nullptr, nullptr)) {}

  std::unique_ptr<SampleApp> Make(const std::vector<std::string>& arguments,
                                  const std::string& file_contents = "",
                                  bool file_exists = true) {
    return std::make_unique<SampleApp>(
        &host_, notation_, ParseOptions(arguments), kStartupRequests,
        [file_contents, file_exists](const std::string& path, std::string* contents) {
          *contents = file_contents;
          return file_exists;
        });
  }

  Bytes Encode(const std::string& text) {
    Bytes bytes;
    std::string error;
    EXPECT_TRUE(notation_.parse(text, &bytes, &error)) << error;
    return bytes;
  }

  FakeEngine engine_;
  AppHost host_;
  MessageNotation notation_;
};

TEST_F(SampleAppTest, DefaultModeShowsItsArgumentsAndTheResultsOfItsRequests) {
  auto app = Make({"a", "b c"});
  app->Start();
  ASSERT_EQ(engine_.sent.size(), 1u);
  EXPECT_EQ(engine_.sent[0].channel, kStartupRequests[0].channel);
  EXPECT_EQ(engine_.sent[0].message, Encode(kStartupRequests[0].message));
  EXPECT_THAT(app->text(), HasSubstr("orvanta\n"));
  EXPECT_THAT(app->text(), HasSubstr("Started with 2 arguments: [a] [b c]"));

  engine_.Answer(0, Encode("\"hi\""));
  EXPECT_THAT(app->text(), HasSubstr(engine_.sent[0].channel + " \xE2\x86\x92 \"hi\""));
  EXPECT_EQ(engine_.texts.back(), app->text());
  EXPECT_THAT(engine_.out, ElementsAre("orvanta/sample/hello\t\"hi\""));
  engine_.ShowFrame();
  EXPECT_EQ(engine_.closes, 0) << "the default mode stays open";
}

TEST_F(SampleAppTest, EchoesWhatTheHostSendsOnItsChannel) {
  auto app = Make({});
  app->Start();
  EXPECT_THAT(app->text(), HasSubstr("Started without arguments."));
  auto handler = engine_.handlers.at(kEchoChannel);
  const Bytes message = Encode("[i32:1,\"x\"]");
  handler.first(message.data(), message.size(), 42, handler.second);
  EXPECT_THAT(engine_.responses, ElementsAre(std::make_pair(uint64_t{42}, message)));
}

TEST_F(SampleAppTest, ReplaySendsInOrderWaitingForEachReplyAndPrintsThem) {
  const std::string file =
      "# header\n"
      "first\ti32:1\n"
      "broken line\n"
      "second\t{\"k\":[true]}\n"
      "bad\tnotanumber\n"
      "third\tnull\n";
  auto app = Make({"--replay", "script.txt"}, file);
  app->Start();
  EXPECT_THAT(engine_.err, ElementsAre("replay: line 3: no tab between the channel and the message"));
  ASSERT_EQ(engine_.sent.size(), 1u) << "one message at a time";
  EXPECT_EQ(engine_.sent[0].message, Encode("i32:1"));

  engine_.Answer(0, Bytes());
  ASSERT_EQ(engine_.sent.size(), 2u);
  EXPECT_EQ(engine_.sent[1].channel, "second");
  engine_.Answer(1, Encode("[f64:2.5,\"r\"]"));
  ASSERT_EQ(engine_.err.size(), 2u);
  EXPECT_THAT(engine_.err[1], HasSubstr("replay: line 5: bad message at position"));
  ASSERT_EQ(engine_.sent.size(), 3u) << "the unparsable line is skipped";
  EXPECT_EQ(engine_.sent[2].channel, "third");
  EXPECT_EQ(engine_.closes, 0);
  engine_.Answer(2, Encode("null"));

  EXPECT_THAT(engine_.out, ElementsAre("first\t(empty reply)", "second\t[f64:2.5,\"r\"]",
                                       "third\tnull"));
  EXPECT_EQ(engine_.closes, 0) << "closes only after the results were on screen";
  engine_.ShowFrame();
  EXPECT_EQ(engine_.closes, 1);
  EXPECT_THAT(engine_.tasks, IsEmpty()) << "a replay alone closes at once";
  EXPECT_THAT(app->text(), HasSubstr("3 of 4 messages answered, done"));
}

TEST_F(SampleAppTest, ExitWhenDoneKeepsTheResultOnScreenBeforeClosing) {
  auto app = Make({"--exit-when-done"});
  app->Start();
  engine_.ShowFrame();  // a frame before the work is done does not count
  EXPECT_THAT(engine_.tasks, IsEmpty());
  engine_.Answer(0, Bytes());
  engine_.ShowFrame();
  ASSERT_EQ(engine_.tasks.size(), 1u);
  EXPECT_EQ(engine_.tasks[0].delay, kShowBeforeExitMs);
  EXPECT_EQ(engine_.closes, 0);
  engine_.RunTasks();
  EXPECT_EQ(engine_.closes, 1);
}

TEST_F(SampleAppTest, UnreadableReplayFileIsReportedAndTheWindowCloses) {
  auto app = Make({"--replay", "missing.txt"}, "", false);
  app->Start();
  EXPECT_THAT(engine_.err, ElementsAre("replay: cannot read missing.txt"));
  EXPECT_THAT(engine_.sent, IsEmpty());
  engine_.ShowFrame();
  EXPECT_EQ(engine_.closes, 1);
}

TEST_F(SampleAppTest, ReplayReadsAndPrintsTheBridgeRecordsWithTheRelayNotation) {
  notation_ = CodecNotation(&nimbus_core_windows::RelayInternalCodecSerializer::Instance(),
                            &lattice_codec::RelayNotation::Instance());
  const std::string options =
      "CoreNimbusOptions(\"a\",\"b\",\"c\",\"d\",null,null,null,null,null,null,null,null,null,"
      "null,null)";
  auto app = Make({"--replay", "f"}, "bridge\t[\"app\"," + options + "]\n");
  app->Start();
  ASSERT_EQ(engine_.sent.size(), 1u);
  EXPECT_EQ(engine_.sent[0].message[0], 12) << "a list";
  engine_.Answer(0, Encode("[" + options + "]"));
  EXPECT_THAT(engine_.out, ElementsAre("bridge\t[" + options + "]"));
  EXPECT_THAT(engine_.err, IsEmpty());
}

TEST(SampleAppOptionsTest, ReadsItsOwnOptionsAndKeepsAllArguments) {
  struct Case {
    std::vector<std::string> arguments;
    std::string replay;
    bool exit_when_done;
    bool problem;
  };
  const Case cases[] = {
      {{}, "", false, false},
      {{"x", "--replay", "f.txt", "--exit-when-done"}, "f.txt", true, false},
      {{"--replay"}, "", false, true},
      {{"--replay", ""}, "", false, true},
  };
  for (const Case& c : cases) {
    SampleAppOptions options = ParseOptions(c.arguments);
    EXPECT_EQ(options.arguments, c.arguments);
    EXPECT_EQ(options.replay_file, c.replay);
    EXPECT_EQ(options.exit_when_done, c.exit_when_done);
    EXPECT_EQ(!options.problem.empty(), c.problem);
  }
}

}  // namespace
}  // namespace sample_app
