// Where in the code a fatal error happened: the module and offset of an
// address, and, for exits through the C runtime, the frame of the code that
// called into the runtime. Windows only.
#ifndef CRASH_REPORT_FAULT_LOCATION_H_
#define CRASH_REPORT_FAULT_LOCATION_H_

#include <windows.h>

#include <cstdint>

#include "crash_report/fixed_text.h"

namespace crash_report {

struct ModuleOffset {
  bool in_module;                // false: in no module, or one whose file is unknown
  uint64_t offset;               // from the module's base; the address itself otherwise
  FixedText<char, 1024> module;  // UTF-8 file name ("app.so"), empty outside modules
};

// Asks neither the loader nor the heap (the writer thread calls it while the
// failing thread may hold either lock): the module is the image mapped at
// the address, named by its mapped file.
void LocateAddress(const void* address, ModuleOffset* location);

// The C runtimes and the system libraries they call, as loaded when
// Capture ran: the frames that StepToCaller passes over.
class RuntimeModules {
 public:
  void Capture();
  bool Contains(uint64_t address) const;

 private:
  static constexpr int kMaxModules = 8;
  const void* bases_[kMaxModules] = {};
  int count_ = 0;
};

// `context`, captured inside a hook the runtime called, becomes the context
// of the frame that called into the runtime: unwound until the frame that
// `hook_return` (the hook's return address) returns to, then past every
// frame inside `runtime`. Left as it is if the hook's caller is not found.
// Runs on the failing thread; asks the loader for unwind data.
void StepToCaller(CONTEXT* context, const void* hook_return, const RuntimeModules& runtime);

}  // namespace crash_report

#endif  // CRASH_REPORT_FAULT_LOCATION_H_
