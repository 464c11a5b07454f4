/*
 * Checks that the table's attribute function lies in the system directory's dwmapi.dll: it finds
 * the module owning the function's address without adding a reference, compares that module's file
 * name with the system path case-insensitively, and confirms the pointer is the module's own
 * DwmSetWindowAttribute export.
 */
#include "runner/window_calls.h"

#include <gtest/gtest.h>

#include <string>

#include "runner/program_folder.h"

namespace {

std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) {
    c = static_cast<wchar_t>(towlower(c));
  }
  return text;
}

TEST(WindowCallsTest, TheDwmAttributeCallIsDwmapisFromSystem32) {
  const void* call = reinterpret_cast<const void*>(TheWindowCalls().set_window_attribute);
  HMODULE owner = nullptr;
  ASSERT_TRUE(GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      static_cast<LPCWSTR>(call), &owner));
  wchar_t system[MAX_PATH] = {};
  ASSERT_NE(GetSystemDirectoryW(system, MAX_PATH), 0u);
  EXPECT_EQ(Lower(ModuleFileName(owner)), Lower(std::wstring(system) + L"\\dwmapi.dll"));
  EXPECT_EQ(reinterpret_cast<const void*>(GetProcAddress(owner, "DwmSetWindowAttribute")), call);
}

}  // namespace
