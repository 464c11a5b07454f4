/*
 * Drives SampleApp, ChannelBench, ChannelBenchLine and ParseOptions against a FakeEngine that
 * records what is sent, printed, shown and scheduled. The tests answer sends by index, show frames
 * and run posted tasks by hand, so they control the order of replies, frames and closes. A clock
 * lambda over a local counter makes the bench figures exact. Table-driven cases cover argument
 * parsing, percentile lines and each way a byte-bench answer can be wrong.
 */
#include "sample_app/sample_app.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "client_wrapper/encodable_value.h"
#include "client_wrapper/standard_message_codec.h"
#include "sample_app/app_host.h"
#include "sample_app/channel_bench.h"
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

// Builds apps over one FakeEngine and AppHost. The notation is given no serializer or relay
// notation unless a test replaces it.
class SampleAppTest : public testing::Test {
 protected:
  SampleAppTest()
      : host_(&engine_.api), notation_(CodecNotation(nullptr, nullptr)) {}

  // The file reader ignores the path and returns the given contents, with file_exists as its
  // result, so replay tests need no files.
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

  // Turns text in the fixture's current notation into bytes, failing the test if it does not
  // parse.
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

  // Answers the first send. The view and the printed line then carry the reply, and the last text
  // handed to the host is the app's own.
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
  // Calls the registered handler as the engine would, with response id 42 and its user data; the
  // app must respond with the same id and bytes.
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

  // An empty answer is printed as '(empty reply)' and lets the next line go out.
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
  // Four work lines survive the file parse (first, second, bad, third). Only three were answered
  // because bad was skipped.
  EXPECT_THAT(app->text(), HasSubstr("3 of 4 messages answered, done"));
}

TEST_F(SampleAppTest, ExitWhenDoneKeepsTheResultOnScreenBeforeClosing) {
  auto app = Make({"--exit-when-done"});
  app->Start();
  engine_.ShowFrame();  // a frame before the work is done does not count
  EXPECT_THAT(engine_.tasks, IsEmpty());
  engine_.Answer(0, Bytes());
  engine_.ShowFrame();
  // Finished work plus a shown frame posts one delayed task instead of closing; running that task
  // closes the window.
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
  // With nothing to send, the app is done at once and closes on the first frame.
  EXPECT_THAT(engine_.sent, IsEmpty());
  engine_.ShowFrame();
  EXPECT_EQ(engine_.closes, 1);
}

TEST_F(SampleAppTest, ReplayReadsAndPrintsTheBridgeRecordsWithTheRelayNotation) {
  // Switches to the relay notation so the file can write a CoreNimbusOptions record.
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
  // A replay prints the reply in the same notation the file used.
  EXPECT_THAT(engine_.out, ElementsAre("bridge\t[" + options + "]"));
  EXPECT_THAT(engine_.err, IsEmpty());
}

TEST_F(SampleAppTest, ALongReplayShowsTheCountAndOnlyTheLatestResults) {
  std::string file;
  // Five more lines than are shown, so exactly five results must be hidden.
  const size_t lines = kShownResults + 5;
  for (size_t i = 0; i < lines; ++i) {
    file += "ch" + std::to_string(i) + "\tnull\n";
  }
  auto app = Make({"--replay", "long.txt"}, file);
  app->Start();
  for (size_t i = 0; i < lines; ++i) {
    ASSERT_EQ(engine_.sent.size(), i + 1);
    engine_.Answer(i, Encode("i32:" + std::to_string(i)));
  }
  EXPECT_EQ(engine_.out.size(), lines) << "every reply is still printed";
  EXPECT_EQ(engine_.out.front(), "ch0\ti32:0");
  const std::string& text = app->text();
  EXPECT_THAT(text, HasSubstr(std::to_string(lines) + " of " + std::to_string(lines) +
                              " messages answered, done"));
  EXPECT_THAT(text, HasSubstr("(5 earlier results not shown)\n"));
  // ch0 to ch4 are the hidden ones; ch5 is the oldest result still shown.
  EXPECT_THAT(text, testing::Not(HasSubstr("ch4 \xE2\x86\x92")));
  EXPECT_THAT(text, HasSubstr("ch5 \xE2\x86\x92 i32:5\n"));
  EXPECT_THAT(text, HasSubstr("ch" + std::to_string(lines - 1) + " \xE2\x86\x92 i32:" +
                              std::to_string(lines - 1) + "\n"));
}

TEST_F(SampleAppTest, ChannelBenchTimesBothPhasesPrintsThemAndCloses) {
  // Each answer is preceded by advancing now_us, so every latency is exact.
  double now_us = 1000;
  auto app = std::make_unique<SampleApp>(
      &host_, notation_, ParseOptions({"--bench-channel", "2"}), kStartupRequests,
      [](const std::string&, std::string*) { return false; }, [&now_us] { return now_us; });
  app->Start();
  const size_t texts_at_start = engine_.texts.size();
  EXPECT_THAT(engine_.sent, IsEmpty()) << "starts once the window has been shown";
  engine_.ShowFrame();
  ASSERT_EQ(engine_.sent.size(), 1u) << "one at a time first";
  EXPECT_EQ(engine_.sent[0].channel,
            "dev.lattice.relay.nimbus_core_platform_interface.NimbusCoreHostApi.initializeCore");
  EXPECT_EQ(engine_.sent[0].message, Encode("null"));
  now_us += 100;
  // One-at-a-time takes 100 us and then 200 us, 300 us in all. Two round trips in 300 us is about
  // 6667 per second, with nearest-rank p50 100 and p99 200.
  engine_.Answer(0, Encode("[]"));
  ASSERT_EQ(engine_.sent.size(), 2u);
  now_us += 200;
  engine_.Answer(1, Encode("[]"));
  ASSERT_EQ(engine_.sent.size(), 4u) << "then all of the pipelined phase at once";
  EXPECT_THAT(engine_.out, IsEmpty());
  now_us += 50;
  // Pipelined: both requests are sent at 1300 and answered at 1350 and 1400. Latencies of 50 and
  // 100 over 100 us give 20000 per second.
  engine_.Answer(3, Encode("[]"));  // answers may come in any order
  now_us += 50;
  engine_.Answer(2, Encode("[]"));
  EXPECT_THAT(engine_.out,
              ElementsAre("bench-channel phase=one-at-a-time n=2 round_trips_per_s=6667 "
                          "p50_us=100 p99_us=200",
                          "bench-channel phase=pipelined n=2 round_trips_per_s=20000 "
                          "p50_us=50 p99_us=100"));
  EXPECT_EQ(engine_.texts.size(), texts_at_start + 1) << "the view changes once, at the end";
  EXPECT_THAT(app->text(), HasSubstr("phase=pipelined"));
  EXPECT_THAT(engine_.err, IsEmpty());
  EXPECT_EQ(engine_.closes, 0);
  // The final view went up once; the close waits for a frame after it.
  engine_.ShowFrame();
  EXPECT_EQ(engine_.closes, 1) << "closes once the results were on screen";
}

// The standard codec's bytes of `value`.
Bytes Standard(const lattice::EncodableValue& value) {
  return *lattice::StandardMessageCodec::ForSerializer().Encode(value);
}

class BytesBenchTest : public SampleAppTest {
 protected:
  // Builds a byte bench whose clock reads now_us_, so the test can advance time between answers.
  std::unique_ptr<SampleApp> MakeBench(const std::string& count, const std::string& bytes) {
    return std::make_unique<SampleApp>(
        &host_, notation_, ParseOptions({"--bench-channel", count, "--bytes", bytes}),
        kStartupRequests, [](const std::string&, std::string*) { return false; },
        [this] { return now_us_; });
  }

  // The byte list of the sent message `index`.
  std::vector<uint8_t> SentList(size_t index) {
    // Decodes a sent message with the standard codec; anything but a byte list gives an empty
    // vector.
    const Bytes& message = engine_.sent.at(index).message;
    auto value = lattice::StandardMessageCodec::ForSerializer().Decode(message.data(),
                                                                       message.size());
    const auto* list = std::get_if<std::vector<uint8_t>>(value.get());
    return list != nullptr ? *list : std::vector<uint8_t>();
  }

  double now_us_ = 5000;
};

TEST_F(BytesBenchTest, SendsTheByteListOneAtATimeOnTheHostsEchoChannelAndPrintsOneLine) {
  auto app = MakeBench("3", "1000");
  app->Start();
  EXPECT_THAT(engine_.sent, IsEmpty()) << "starts once the window has been shown";
  engine_.ShowFrame();
  // 750 us in total for 3 round trips gives 4000 per second. Sorted as 100, 250, 400, the
  // nearest-rank p50 is 250 (rank 2) and p99 is 400 (rank 3).
  const double latencies[] = {400, 100, 250};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(engine_.sent.size(), i + 1) << "one at a time";
    EXPECT_EQ(engine_.sent[i].channel, kBenchEchoChannel);
    EXPECT_EQ(engine_.sent[i].message, engine_.sent[0].message) << "the same message each time";
    now_us_ += latencies[i];
    // Echoing the sent bytes passes the bench's check.
    engine_.Answer(i, engine_.sent[i].message);
  }
  const std::vector<uint8_t> list = SentList(0);
  ASSERT_EQ(list.size(), 1000u);
  EXPECT_GT(std::set<uint8_t>(list.begin(), list.end()).size(), 200u)
      << "bytes that a lost, doubled or zeroed part would change";
  EXPECT_EQ(engine_.sent.size(), 3u) << "no pipelined phase";
  EXPECT_THAT(engine_.out, ElementsAre("bench-channel phase=one-at-a-time n=3 bytes=1000 "
                                       "round_trips_per_s=4000 p50_us=250 p99_us=400"));
  EXPECT_THAT(engine_.err, IsEmpty());
  EXPECT_THAT(app->text(), HasSubstr("3 round trips of 1000 bytes one at a time, done"));
  engine_.ShowFrame();
  EXPECT_EQ(engine_.closes, 1);
}

TEST(BytesBenchAnswerTest, AnAnswerThatIsNotTheSentBytesStopsTheBenchWithAnErrorLine) {
  struct Case {
    const char* name;
    // Builds the wrong second answer from the byte list that was actually sent.
    std::function<Bytes(std::vector<uint8_t> sent_list)> answer;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", [](std::vector<uint8_t>) { return Bytes(); },
       "no answer (no handler on the channel)"},
      {"a string", [](std::vector<uint8_t>) { return Standard(lattice::EncodableValue("x")); },
       "not a byte list"},
      {"one byte short",
       [](std::vector<uint8_t> list) {
         list.pop_back();
         return Standard(lattice::EncodableValue(list));
       },
       "63 bytes instead of 64"},
      {"one byte changed",
       [](std::vector<uint8_t> list) {
         // Flipping one bit keeps the size, so only the content comparison can catch it.
         list[40] ^= 1;
         return Standard(lattice::EncodableValue(list));
       },
       "other bytes than those sent"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeEngine engine;
    AppHost host(&engine.api);
    SampleApp app(&host, CodecNotation(nullptr, nullptr),
                  ParseOptions({"--bench-channel", "3", "--bytes", "64"}), kStartupRequests,
                  [](const std::string&, std::string*) { return false; }, [] { return 0.0; });
    app.Start();
    engine.ShowFrame();
    ASSERT_EQ(engine.sent.size(), 1u);
    // The first answer is a correct echo, so the second one fails, hence 'answer 2 of 3'.
    engine.Answer(0, engine.sent[0].message);
    ASSERT_EQ(engine.sent.size(), 2u);
    const Bytes& sent = engine.sent[1].message;
    auto value = lattice::StandardMessageCodec::ForSerializer().Decode(sent.data(), sent.size());
    ASSERT_NE(std::get_if<std::vector<uint8_t>>(value.get()), nullptr);
    engine.Answer(1, c.answer(std::get<std::vector<uint8_t>>(*value)));
    EXPECT_EQ(engine.sent.size(), 2u) << "nothing sent after a wrong answer";
    EXPECT_THAT(engine.out, IsEmpty()) << "no result line";
    EXPECT_THAT(engine.err, ElementsAre(std::string("bench-channel: answer 2 of 3 on ") +
                                        kBenchEchoChannel + ": " + c.reason));
    EXPECT_THAT(app.text(), HasSubstr("Problem: answer 2 of 3"));
    engine.ShowFrame();
    EXPECT_EQ(engine.closes, 1) << "closes as when done";
  }
}

TEST(ChannelBenchTest, CheckingTimeIsLeftOutAndAFailedCheckIgnoresLaterAnswers) {
  FakeEngine engine;
  AppHost host(&engine.api);
  double now_us = 0;
  std::vector<std::string> lines;
  std::vector<std::string> problems;
  int done_calls = 0;
  ChannelBench::Settings settings;
  settings.line_bytes = 3;
  settings.check = [&now_us](ByteView answer) -> std::string {
    now_us += 1000;  // a slow check, not the channel's time
    return Bytes(answer.data, answer.data + answer.size) == Bytes{1, 2, 3} ? "" : "wrong";
  };
  ChannelBench bench(
      &host, "ch", Bytes{1, 2, 3}, 2, [&now_us] { return now_us; },
      [&](const std::vector<std::string>& result, const std::string& problem) {
        ++done_calls;
        lines = result;
        problems.push_back(problem);
      },
      settings);
  bench.Start();
  now_us += 100;
  engine.Answer(0, Bytes{1, 2, 3});
  now_us += 100;
  engine.Answer(1, Bytes{1, 2, 3});
  ASSERT_EQ(engine.sent.size(), 4u) << "the pipelined phase follows";
  // One-at-a-time took 200 us of channel time around 2000 us of checks.
  now_us += 50;
  // Index 3 is the second request of the pipelined phase. Its answer arrives first and is wrong,
  // and the problem names it by its place in the phase, 2 of 2, not by the order of arrival.
  engine.Answer(3, Bytes{9});
  EXPECT_EQ(done_calls, 1);
  EXPECT_THAT(lines, IsEmpty()) << "a failed bench reports no figures";
  EXPECT_THAT(problems, ElementsAre("answer 2 of 2 on ch: wrong")) << "the pipelined one";
  // The pipelined answer that was still outstanding must not call the completion again.
  engine.Answer(2, Bytes{1, 2, 3});
  EXPECT_EQ(done_calls, 1) << "later answers are ignored";

  // Without a failure, the lines carry bytes= and leave the checks out.
  FakeEngine engine2;
  AppHost host2(&engine2.api);
  now_us = 0;
  problems.clear();
  settings.pipelined = false;
  ChannelBench passing(
      &host2, "ch", Bytes{1, 2, 3}, 2, [&now_us] { return now_us; },
      [&](const std::vector<std::string>& result, const std::string& problem) {
        lines = result;
        problems.push_back(problem);
      },
      settings);
  passing.Start();
  now_us += 100;
  engine2.Answer(0, Bytes{1, 2, 3});
  now_us += 300;
  // Latencies of 100 and 300 over 400 us of channel time give 5000 per second, although the clock
  // also advanced 2000 us in checks.
  engine2.Answer(1, Bytes{1, 2, 3});
  EXPECT_EQ(engine2.sent.size(), 2u);
  EXPECT_THAT(problems, ElementsAre(""));
  EXPECT_THAT(lines, ElementsAre("bench-channel phase=one-at-a-time n=2 bytes=3 "
                                 "round_trips_per_s=5000 p50_us=100 p99_us=300"));
}

TEST(ChannelBenchLineTest, RatesAndNearestRankPercentiles) {
  struct Case {
    std::vector<double> latencies_us;
    double elapsed_us;
    std::string line;
  };
  std::vector<double> hundred;
  for (int i = 100; i >= 1; --i) hundred.push_back(i);  // unsorted on purpose
  // Rates are n per elapsed microsecond times a million, rounded, and the percentiles follow
  // nearest rank on the sorted latencies. So 100 down to 1 give p50 50 and p99 99, and 1.4, 2.6,
  // 3, 9 give p50 2.6, shown as 3. No latencies give zeros everywhere.
  const Case cases[] = {
      {{250}, 250, "bench-channel phase=p n=1 round_trips_per_s=4000 p50_us=250 p99_us=250"},
      {hundred, 1e6, "bench-channel phase=p n=100 round_trips_per_s=100 p50_us=50 p99_us=99"},
      {{1.4, 2.6, 3, 9}, 16, "bench-channel phase=p n=4 round_trips_per_s=250000 p50_us=3 p99_us=9"},
      {{}, 0, "bench-channel phase=p n=0 round_trips_per_s=0 p50_us=0 p99_us=0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChannelBenchLine("p", c.latencies_us, c.elapsed_us), c.line);
  }
}

TEST(SampleAppOptionsTest, ReadsItsOwnOptionsAndKeepsAllArguments) {
  struct Case {
    std::vector<std::string> arguments;
    std::string replay;
    bool exit_when_done;
    bool problem;
    size_t bench = 0;
    size_t bytes = 0;
  };
  // Counts must be 1 to 999999999 and sizes 1 to 67108864 (kMaxBenchBytes). When either one is not
  // understood, both bench fields end at 0.
  const Case cases[] = {
      {{}, "", false, false},
      {{"x", "--replay", "f.txt", "--exit-when-done"}, "f.txt", true, false},
      {{"--replay"}, "", false, true},
      {{"--replay", ""}, "", false, true},
      {{"--bench-channel", "1000", "--exit-when-done"}, "", true, false, 1000},
      {{"--bench-channel"}, "", false, true},
      {{"--bench-channel", "0"}, "", false, true},
      {{"--bench-channel", "-5"}, "", false, true},
      {{"--bench-channel", "12x"}, "", false, true},
      {{"--bench-channel", "9999999999"}, "", false, true},
      {{"--bench-channel", "5", "--bytes", "1024"}, "", false, false, 5, 1024},
      {{"--bytes", "1", "--bench-channel", "5"}, "", false, false, 5, 1},
      {{"--bench-channel", "5", "--bytes", "67108864"}, "", false, false, 5, 67108864},
      // A benchmark whose size is not understood is not run at all.
      {{"--bench-channel", "5", "--bytes", "67108865"}, "", false, true},
      {{"--bench-channel", "5", "--bytes", "0"}, "", false, true},
      {{"--bench-channel", "5", "--bytes", "1k"}, "", false, true},
      {{"--bench-channel", "5", "--bytes"}, "", false, true},
      {{"--bytes", "1024"}, "", false, true},
      {{"--bytes", "1024", "--bench-channel", "0"}, "", false, true},
  };
  for (const Case& c : cases) {
    SampleAppOptions options = ParseOptions(c.arguments);
    // Every argument list is kept whole, the app's own options included.
    EXPECT_EQ(options.arguments, c.arguments);
    EXPECT_EQ(options.replay_file, c.replay);
    EXPECT_EQ(options.exit_when_done, c.exit_when_done);
    EXPECT_EQ(!options.problem.empty(), c.problem);
    EXPECT_EQ(options.bench_channel, c.bench);
    EXPECT_EQ(options.bench_bytes, c.bytes);
  }
}

TEST(SampleAppOptionsTest, BenchSizeProblemsSayWhatIsWrongInOneLine) {
  // A bad or missing size gives the --bytes range message; --bytes without a benchmark gives its
  // own message.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bench-channel", "5", "--bytes", "0"},
       "--bytes needs a message size in bytes from 1 to 67108864"},
      {{"--bench-channel", "5", "--bytes"},
       "--bytes needs a message size in bytes from 1 to 67108864"},
      {{"--bytes", "8"}, "--bytes goes only with --bench-channel N"},
  };
  for (const auto& [arguments, problem] : cases) {
    EXPECT_EQ(ParseOptions(arguments).problem, problem);
  }
}

}  // namespace
}  // namespace sample_app
