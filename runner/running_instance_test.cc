#include "runner/running_instance.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Hosts started by other tests may hold the real mark meanwhile: these tests
// use a name of their own.
const std::wstring& TestName() {
  static const std::wstring name =
      L"Local\\OrvantaRunningInstanceTest" + std::to_wstring(GetCurrentProcessId());
  return name;
}

// Whether the mutex exists, asked as the installer asks.
bool Exists(const std::wstring& name) {
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  if (mutex == nullptr) {
    return false;
  }
  CloseHandle(mutex);
  return true;
}

TEST(RunningInstanceTest, TheProgramsMarkHasTheNameTheInstallerOpens) {
  EXPECT_STREQ(kRunningInstanceMutexName, L"Local\\OrvantaHostRunning");
}

TEST(RunningInstanceTest, TheMarkExistsExactlyWhileHeld) {
  ASSERT_FALSE(Exists(TestName()));
  {
    RunningInstanceMark mark(TestName().c_str());
    EXPECT_TRUE(mark.held());
    EXPECT_TRUE(Exists(TestName()));
    {
      // A second host: both hold it, and the end of one leaves it.
      RunningInstanceMark second(TestName().c_str());
      EXPECT_TRUE(second.held());
    }
    EXPECT_TRUE(Exists(TestName()));
  }
  EXPECT_FALSE(Exists(TestName()));
}

TEST(RunningInstanceTest, TheMarkIsNeverOwned) {
  RunningInstanceMark mark(TestName().c_str());
  // Unowned: another thread (or process) takes it at once.
  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, TestName().c_str());
  ASSERT_NE(mutex, nullptr);
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](void* handle) -> DWORD { return WaitForSingleObject(static_cast<HANDLE>(handle), 0); },
      mutex, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  WaitForSingleObject(thread, INFINITE);
  DWORD waited = WAIT_FAILED;
  GetExitCodeThread(thread, &waited);
  CloseHandle(thread);
  CloseHandle(mutex);
  EXPECT_EQ(waited, WAIT_OBJECT_0);
}

TEST(RunningInstanceTest, ANameTakenByAnotherKindOfObjectLeavesNoMark) {
  const std::wstring name = TestName() + L"Event";
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(event, nullptr);
  RunningInstanceMark mark(name.c_str());
  EXPECT_FALSE(mark.held());
  CloseHandle(event);
}

}  // namespace
