// The x64 registers a stack walk needs: the sixteen general-purpose
// registers, numbered as x64 machine code and unwind data number them
// (RAX 0, RCX 1, RDX 2, RBX 3, RSP 4, RBP 5, RSI 6, RDI 7, R8..R15 8..15),
// and the instruction pointer. A plain value.
#ifndef TOOLS_ORVANTA_CRASH_X64_REGISTERS_H_
#define TOOLS_ORVANTA_CRASH_X64_REGISTERS_H_

#include <cstdint>

namespace orvanta_crash {

enum X64Register : int {
  kRax = 0,
  kRcx,
  kRdx,
  kRbx,
  kRsp,
  kRbp,
  kRsi,
  kRdi,
  kR8,
  kR9,
  kR10,
  kR11,
  kR12,
  kR13,
  kR14,
  kR15,
};

struct X64Registers {
  uint64_t gpr[16] = {};
  uint64_t rip = 0;

  uint64_t rsp() const { return gpr[kRsp]; }
};

}  // namespace orvanta_crash

#endif  // TOOLS_ORVANTA_CRASH_X64_REGISTERS_H_
