// Unwinds one frame of x64 Windows code: from a function's registers to
// its caller's, with the unwind data of the image that holds the code.
//
// The function table entry (.pdata) for RIP names the function's unwind
// information (.xdata): its prologue, as unwind codes in reverse order,
// undone as far as it has run (push, stack allocation, frame pointer, saved
// registers, machine frame of an interrupt, chained information). RIP in no
// entry is a leaf function, whose return address is at RSP. In the first
// frame only, RIP may stand in an epilogue ("add rsp"/"lea rsp", pops, then
// "ret" or a jump out): that frame is unwound by running the rest of the
// epilogue instead, since the prologue's work is partly undone already.
//
// The XMM registers are not tracked: their save slots are skipped.
#ifndef TOOLS_ORVANTA_CRASH_X64_UNWINDER_H_
#define TOOLS_ORVANTA_CRASH_X64_UNWINDER_H_

#include <cstdint>
#include <string>

#include "tools/orvanta_crash/address_space.h"
#include "tools/orvanta_crash/pe_image.h"
#include "tools/orvanta_crash/x64_registers.h"

namespace orvanta_crash {

// `registers` are a frame's whose RIP lies in `image`, loaded at
// `load_base`; `first_frame` says RIP is where the thread stopped rather
// than a return address. On success they become the caller's registers
// (RIP the return address). On failure `registers` are unspecified and
// `why` says what was missing or wrong.
bool UnwindFrame(const PeImage& image, uint64_t load_base, const AddressSpace& memory,
                 bool first_frame, X64Registers* registers, std::string* why);

}  // namespace orvanta_crash

#endif  // TOOLS_ORVANTA_CRASH_X64_UNWINDER_H_
