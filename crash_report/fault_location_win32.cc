// windows.h (through fault_location.h) must come first.
// clang-format off
#include "crash_report/fault_location.h"
#include <psapi.h>
// clang-format on

#include <initializer_list>

namespace crash_report {
namespace {

// The base of the image mapped at `address`, or null.
const void* ImageBase(const void* address) {
  MEMORY_BASIC_INFORMATION region;
  if (VirtualQuery(address, &region, sizeof(region)) != sizeof(region) ||
      region.Type != MEM_IMAGE) {
    return nullptr;
  }
  return region.AllocationBase;
}

// One frame up. False when there is no frame above.
bool UnwindOnce(CONTEXT* context) {
  DWORD64 image_base = 0;
  PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context->Rip, &image_base, nullptr);
  if (function != nullptr) {
    void* handler_data = nullptr;
    DWORD64 establisher_frame = 0;
    RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context->Rip, function, context, &handler_data,
                     &establisher_frame, nullptr);
  } else {
    // A leaf function: the return address is on top of the stack.
    context->Rip = *reinterpret_cast<const DWORD64*>(context->Rsp);
    context->Rsp += sizeof(DWORD64);
  }
  return context->Rip != 0;
}

}  // namespace

void LocateAddress(const void* address, ModuleOffset* location) {
  location->in_module = false;
  location->offset = reinterpret_cast<uintptr_t>(address);
  location->module.Clear();
  const void* base = ImageBase(address);
  if (base == nullptr) return;

  wchar_t mapped[1024];
  if (K32GetMappedFileNameW(GetCurrentProcess(), const_cast<void*>(base), mapped,
                            sizeof(mapped) / sizeof(mapped[0])) == 0) {
    return;
  }
  const wchar_t* name = mapped;
  for (const wchar_t* at = mapped; *at != 0; ++at) {
    if (*at == L'\\' || *at == L'/') name = at + 1;
  }
  char utf8[1024];
  if (*name == 0 ||
      WideCharToMultiByte(CP_UTF8, 0, name, -1, utf8, sizeof(utf8), nullptr, nullptr) <= 0) {
    return;
  }
  location->in_module = true;
  location->offset -= reinterpret_cast<uintptr_t>(base);
  location->module.Append(utf8);
}

void RuntimeModules::Capture() {
  count_ = 0;
  for (const wchar_t* name :
       {L"msvcrt.dll", L"ucrtbase.dll", L"vcruntime140.dll", L"vcruntime140_1.dll",
        L"kernelbase.dll", L"kernel32.dll", L"ntdll.dll"}) {
    const HMODULE module = GetModuleHandleW(name);
    if (module != nullptr && count_ < kMaxModules) bases_[count_++] = module;
  }
}

bool RuntimeModules::Contains(uint64_t address) const {
  const void* base = ImageBase(reinterpret_cast<const void*>(address));
  for (int i = 0; i < count_; ++i) {
    if (base != nullptr && base == bases_[i]) return true;
  }
  return false;
}

void StepToCaller(CONTEXT* context, const void* hook_return, const RuntimeModules& runtime) {
  // Out of the reporter's own frames; a handful at most.
  CONTEXT walk = *context;
  for (int frames = 0; walk.Rip != reinterpret_cast<DWORD64>(hook_return); ++frames) {
    if (frames == 16 || !UnwindOnce(&walk)) return;
  }
  // Past the runtime's frames (raise, abort, _invalid_parameter, ...).
  for (int frames = 0; frames < 32 && runtime.Contains(walk.Rip); ++frames) {
    CONTEXT caller = walk;
    if (!UnwindOnce(&caller)) break;
    walk = caller;
  }
  *context = walk;
}

}  // namespace crash_report
