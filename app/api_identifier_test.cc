/*
 * Tests MakeApiIdentifier's format and its process-wide counter. A death-test child checks that
 * the first two calls of a process are numbered 0 and 1, a second test checks that consecutive
 * calls differ by exactly one, and a threaded test checks that concurrent calls never repeat.
 */
#include "app/api_identifier.h"

#include <cstdlib>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace nimbus {
namespace {

TEST(ApiIdentifierTest, FirstCallsOfTheProcessCountFromZero) {
  // The threadsafe style re-runs the test binary in a child process, so the counter starts at zero
  // there whatever other tests have already drawn in the parent.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process
  EXPECT_EXIT(
      {
        const void* pointer = reinterpret_cast<const void*>(0x1234);
        const bool ok = MakeApiIdentifier("api", pointer) == "api0x0000000000001234_0" &&
                        MakeApiIdentifier("api", pointer) == "api0x0000000000001234_1";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ApiIdentifierTest, FormatsPrefixPointerAndSequence) {
  const void* pointer = reinterpret_cast<const void*>(0xabcdef0123ULL);
  const std::string first = MakeApiIdentifier("storage", pointer);
  const std::string second = MakeApiIdentifier("storage", pointer);
  std::smatch match;
  // 0xabcdef0123 has ten hex digits, so the 16-digit field pads it with six zeros. The sequence
  // number is captured rather than fixed because earlier tests in this process may already have
  // used some.
  ASSERT_TRUE(std::regex_match(first, match, std::regex("storage0x000000abcdef0123_([0-9]+)")))
      << first;
  const int number = std::stoi(match[1]);
  EXPECT_EQ(second, "storage0x000000abcdef0123_" + std::to_string(number + 1));
}

TEST(ApiIdentifierTest, ConcurrentCallsNeverRepeat) {
  const int kThreads = 4;
  const int kPerThread = 200;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kPerThread; ++i) {
        made[t].push_back(MakeApiIdentifier("x", nullptr));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> unique;
  for (const auto& list : made) unique.insert(list.begin(), list.end());
  // 4 threads of 200 calls make 800 identifiers. All pointers are null, so only the number tells
  // them apart; a repeated number would leave fewer than 800 in the set.
  EXPECT_EQ(unique.size(), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace nimbus
