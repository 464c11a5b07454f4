/*
 * Runs ParseReplayScript on small texts and checks the lines kept, the problems reported and the
 * 1-based numbers of both.
 */
#include "sample_app/replay_script.h"

#include <gtest/gtest.h>

namespace sample_app {
namespace {

TEST(ReplayScriptTest, ReadsMessagesAndReportsMalformedLinesByNumber) {
  // Physical lines: 1 comment, 2 blank, 3 valid, 4 no tab, 5 empty channel, 6 empty message, 7
  // valid with a second tab and a trailing '\r', 8 valid without a final newline.
  const std::string text =
      "# a comment\n"
      "\n"
      "one\ti32:1\n"
      "no tab here\n"
      "\ti32:2\n"
      "two\t\n"
      "three\t\"a\tb\"\r\n"
      "four\tnull";  // no final line end
  ReplayScript script = ParseReplayScript(text);
  ASSERT_EQ(script.lines.size(), 3u);
  struct Expected {
    int line;
    const char* channel;
    const char* message;
  };
  const Expected expected[] = {{3, "one", "i32:1"}, {7, "three", "\"a\tb\""}, {8, "four", "null"}};
  for (size_t i = 0; i < script.lines.size(); ++i) {
    EXPECT_EQ(script.lines[i].line_number, expected[i].line);
    EXPECT_EQ(script.lines[i].channel, expected[i].channel);
    EXPECT_EQ(script.lines[i].message, expected[i].message) << "only the first tab separates";
  }
  ASSERT_EQ(script.problems.size(), 3u);
  EXPECT_EQ(script.problems[0].line_number, 4);
  EXPECT_EQ(script.problems[0].reason, "no tab between the channel and the message");
  EXPECT_EQ(script.problems[1].line_number, 5);
  EXPECT_EQ(script.problems[1].reason, "the channel name is empty");
  EXPECT_EQ(script.problems[2].line_number, 6);
  EXPECT_EQ(script.problems[2].reason, "the message is empty");
}

TEST(ReplayScriptTest, CommentsAndBlankLinesOnlyGiveNothing) {
  // A comment line that holds a tab is still skipped, and a line that is only '\r' counts as empty
  // once the '\r' is dropped.
  ReplayScript script = ParseReplayScript("#\n\n# x\tnull\n\r\n");
  EXPECT_TRUE(script.lines.empty());
  EXPECT_TRUE(script.problems.empty());
}

}  // namespace
}  // namespace sample_app
