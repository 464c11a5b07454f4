/*
 * Checks the debugger half of the default log sink by catching, with a vectored handler, the
 * exception OutputDebugStringA raises. The handler appends each caught text to the fixture's list
 * through a global pointer. SetUp sets that pointer before adding the handler; TearDown removes
 * the handler before clearing it.
 */
#include <windows.h>

#include <string>
#include <vector>

#include "app/log.h"
#include "gtest/gtest.h"

#ifndef DBG_PRINTEXCEPTION_C
// Defined here in case the Windows headers lack it.
#define DBG_PRINTEXCEPTION_C 0x40010006L
#endif

namespace nimbus {
namespace {

// OutputDebugStringA raises DBG_PRINTEXCEPTION_C (length with terminator,
// text) before it looks for a debugger; a vectored handler sees it first.
std::vector<std::string>* g_debugger_lines = nullptr;

LONG CALLBACK SeeDebugPrint(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* record = info->ExceptionRecord;
  // Only debug-print exceptions carrying both parameters are taken, and only while a fixture is
  // collecting.
  if (record->ExceptionCode == static_cast<DWORD>(DBG_PRINTEXCEPTION_C) &&
      record->NumberParameters >= 2 && g_debugger_lines != nullptr) {
    g_debugger_lines->emplace_back(reinterpret_cast<const char*>(record->ExceptionInformation[1]),
                                   static_cast<size_t>(record->ExceptionInformation[0]) - 1);
  }
  // Continuing the search lets OutputDebugStringA go on as if no handler were installed.
  return EXCEPTION_CONTINUE_SEARCH;
}

class DebuggerOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_debugger_lines = &lines_;
    // A nonzero first argument places this handler ahead of any others.
    handler_ = AddVectoredExceptionHandler(1, SeeDebugPrint);
    ASSERT_NE(handler_, nullptr);
  }
  void TearDown() override {
    RemoveVectoredExceptionHandler(handler_);
    g_debugger_lines = nullptr;
    // The log level is process-wide, so it is restored for later tests.
    SetLogLevel(kLogLevelInfo);
  }

  std::vector<std::string> lines_;
  void* handler_ = nullptr;
};

TEST_F(DebuggerOutputTest, LineCarriesThePrefixButNoLineEnd) {
  ::testing::internal::CaptureStdout();
  // Below the Info level, so this line reaches neither output.
  LogDebug("hidden");
  LogInfo("x");
  LogError("code %d", 7);
  ::testing::internal::GetCapturedStdout();
  // Debugger lines carry the level prefix but no trailing newline.
  EXPECT_EQ(lines_, (std::vector<std::string>{"INFO: x", "ERROR: code 7"}));
}

TEST_F(DebuggerOutputTest, LineIsCutTo1022Characters) {
  const std::string message(1100, 'm');
  ::testing::internal::CaptureStdout();
  DefaultLogCallback(kLogLevelWarning, message.c_str(), nullptr);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "WARNING: " + message + "\n");
  ASSERT_EQ(lines_.size(), 1u);
  // The prefix takes 9 of the 1022 characters, leaving 1013 copies of the message character.
  EXPECT_EQ(lines_[0], "WARNING: " + std::string(1022 - 9, 'm'));
}

}  // namespace
}  // namespace nimbus
