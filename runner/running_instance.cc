/*
 * Holds one unowned mutex handle from construction, closing it only if obtained.
 */
#include "runner/running_instance.h"

RunningInstanceMark::RunningInstanceMark(const wchar_t* name)
    : handle_(CreateMutexW(nullptr, FALSE, name)) {}

RunningInstanceMark::~RunningInstanceMark() {
  if (handle_ != nullptr) {
    CloseHandle(handle_);
  }
}
