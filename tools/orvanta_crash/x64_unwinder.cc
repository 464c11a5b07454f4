#include "tools/orvanta_crash/x64_unwinder.h"

#include <limits>
#include <vector>

#include "tools/orvanta_crash/byte_reader.h"
#include "tools/orvanta_crash/hex_text.h"

namespace orvanta_crash {
namespace {

enum UnwindOp : uint8_t {
  kPushNonvol = 0,
  kAllocLarge = 1,
  kAllocSmall = 2,
  kSetFpreg = 3,
  kSaveNonvol = 4,
  kSaveNonvolFar = 5,
  kEpilog = 6,  // version 2 only: describes an epilogue, nothing to undo
  kSaveXmm128 = 8,
  kSaveXmm128Far = 9,
  kPushMachframe = 10,
};

constexpr uint8_t kFlagChainInfo = 0x4;
// Chained information may chain again; real images chain once or twice.
constexpr int kMaxChainDepth = 32;
constexpr uint32_t kWholePrologue = std::numeric_limits<uint32_t>::max();

// The fixed part of UNWIND_INFO.
struct UnwindInfo {
  uint32_t rva = 0;
  uint8_t version = 0;
  uint8_t flags = 0;
  uint8_t prologue_size = 0;
  uint8_t code_count = 0;
  uint8_t frame_register = 0;
  uint8_t frame_offset = 0;  // in units of 16 bytes
  ByteView codes;            // code_count slots of 2 bytes
  bool chained = false;
  RuntimeFunction chain;
};

// One unwind code with its operand slots.
struct UnwindCode {
  uint8_t offset = 0;  // the prologue offset just after the instruction
  uint8_t op = 0;
  uint8_t arg = 0;
  uint32_t value = 0;
};

class FrameUnwinder {
 public:
  FrameUnwinder(const PeImage& image, const AddressSpace& memory, X64Registers* registers,
                std::string* why)
      : image_(image), memory_(memory), regs_(*registers), why_(*why) {}

  bool Unwind(uint64_t load_base, bool first_frame);

 private:
  bool Read(uint64_t address, uint64_t* value);
  bool Bad(uint32_t info_rva, const std::string& what);
  bool ReadInfo(uint32_t rva, UnwindInfo* info);
  // The codes of `info` with their operands, checked.
  bool DecodeCodes(const UnwindInfo& info, std::vector<UnwindCode>* codes);
  // Undoes the prologue codes of `info` that ran when the function was
  // `offset` bytes in; kWholePrologue for all of them.
  bool UndoPrologue(const UnwindInfo& info, uint32_t offset);
  // Runs the rest of the epilogue at `rva` and returns true in `done` if
  // the code there is one.
  bool RunEpilogue(const RuntimeFunction& function, const UnwindInfo& info, uint32_t rva,
                   bool* done);
  bool PopReturnAddress();

  const PeImage& image_;
  const AddressSpace& memory_;
  X64Registers& regs_;
  std::string& why_;
  bool machine_frame_ = false;
};

bool FrameUnwinder::Read(uint64_t address, uint64_t* value) {
  if (memory_.Read64(address, value)) return true;
  why_ = "the stack at " + Hex(address) + " is not in the report";
  return false;
}

bool FrameUnwinder::Bad(uint32_t info_rva, const std::string& what) {
  why_ = "bad unwind information at RVA " + Hex(info_rva) + ": " + what;
  return false;
}

bool FrameUnwinder::ReadInfo(uint32_t rva, UnwindInfo* info) {
  const ByteView bytes = image_.BytesAt(rva);
  LeReader header(bytes, 0);
  const uint8_t version_flags = header.U8();
  info->rva = rva;
  info->version = version_flags & 0x7;
  info->flags = version_flags >> 3;
  info->prologue_size = header.U8();
  info->code_count = header.U8();
  const uint8_t frame = header.U8();
  info->frame_register = frame & 0xF;
  info->frame_offset = frame >> 4;
  if (!header.ok()) return Bad(rva, "not in the image's data");
  if (info->version != 1 && info->version != 2) {
    return Bad(rva, "version " + std::to_string(info->version));
  }
  // The slots are padded to an even count; chained information follows.
  const uint64_t slots = (info->code_count + 1u) & ~1u;
  if (!bytes.Sub(4, 2u * info->code_count, &info->codes)) return Bad(rva, "truncated codes");
  info->chained = (info->flags & kFlagChainInfo) != 0;
  if (info->chained) {
    LeReader chain(bytes, 4 + 2 * slots);
    info->chain.begin = chain.U32();
    info->chain.end = chain.U32();
    info->chain.unwind_info = chain.U32();
    if (!chain.ok()) return Bad(rva, "truncated chained entry");
  }
  return true;
}

bool FrameUnwinder::DecodeCodes(const UnwindInfo& info, std::vector<UnwindCode>* codes) {
  codes->clear();
  for (uint32_t i = 0; i < info.code_count;) {
    UnwindCode code;
    uint8_t op_info = 0;
    info.codes.Read(2 * i, &code.offset);
    info.codes.Read(2 * i + 1, &op_info);
    code.op = op_info & 0xF;
    code.arg = op_info >> 4;
    uint32_t slots = 1;
    switch (code.op) {
      case kAllocLarge:
        if (code.arg > 1) {
          return Bad(info.rva, "large allocation of kind " + std::to_string(code.arg));
        }
        slots = code.arg == 0 ? 2 : 3;
        break;
      case kSaveNonvol:
      case kSaveXmm128:
        slots = 2;
        break;
      case kSaveNonvolFar:
      case kSaveXmm128Far:
        slots = 3;
        break;
      case kEpilog:
        if (info.version < 2) return Bad(info.rva, "unknown code 6");
        break;
      case kPushMachframe:
        if (code.arg > 1) return Bad(info.rva, "machine frame of kind " + std::to_string(code.arg));
        break;
      case kSetFpreg:
        if (info.frame_register == 0) return Bad(info.rva, "frame pointer code without a register");
        break;
      case kPushNonvol:
      case kAllocSmall:
        break;
      default:
        return Bad(info.rva, "unknown code " + std::to_string(code.op));
    }
    if (i + slots > info.code_count) return Bad(info.rva, "a code runs past the code count");
    uint16_t low = 0, high = 0;
    info.codes.Read(2 * (i + 1), &low);
    info.codes.Read(2 * (i + 2), &high);
    // A two-slot operand is scaled (by 8, or 16 for XMM), a three-slot one
    // is not; the scale is applied where it is used.
    code.value = slots == 3 ? low | (uint32_t{high} << 16) : low;
    codes->push_back(code);
    i += slots;
  }
  return true;
}

bool FrameUnwinder::UndoPrologue(const UnwindInfo& info, uint32_t offset) {
  std::vector<UnwindCode> codes;
  if (!DecodeCodes(info, &codes)) return false;
  uint64_t& rsp = regs_.gpr[kRsp];
  // Saved registers are addressed from the fixed stack allocation, which
  // the frame register marks once it is set up.
  uint64_t frame_base = rsp;
  for (const UnwindCode& code : codes) {
    if (code.op == kSetFpreg && code.offset <= offset) {
      frame_base = regs_.gpr[info.frame_register] - 16u * info.frame_offset;
    }
  }
  for (const UnwindCode& code : codes) {
    if (code.offset > offset || code.op == kEpilog) continue;  // not run yet
    if (machine_frame_) return Bad(info.rva, "a code after the machine frame");
    switch (code.op) {
      case kPushNonvol:
        if (!Read(rsp, &regs_.gpr[code.arg])) return false;
        rsp += 8;
        break;
      case kAllocLarge:
        rsp += code.arg == 0 ? uint64_t{code.value} * 8 : code.value;
        break;
      case kAllocSmall:
        rsp += uint64_t{code.arg} * 8 + 8;
        break;
      case kSetFpreg:
        rsp = regs_.gpr[info.frame_register] - 16u * info.frame_offset;
        break;
      case kSaveNonvol:
      case kSaveNonvolFar: {
        const uint64_t at =
            frame_base + (code.op == kSaveNonvol ? uint64_t{code.value} * 8 : code.value);
        if (!Read(at, &regs_.gpr[code.arg])) return false;
        break;
      }
      case kPushMachframe: {
        // RIP, CS, EFLAGS, RSP and SS as the processor pushed them, below
        // them an error code if the argument is 1.
        const uint64_t frame = rsp + 8u * code.arg;
        if (!Read(frame, &regs_.rip) || !Read(frame + 24, &rsp)) return false;
        machine_frame_ = true;
        break;
      }
      default:  // XMM saves: not tracked
        break;
    }
  }
  return true;
}

bool FrameUnwinder::RunEpilogue(const RuntimeFunction& function, const UnwindInfo& info,
                                uint32_t rva, bool* done) {
  *done = false;
  const ByteView code = image_.BytesAt(rva);
  auto at = [&](size_t k) {
    uint8_t byte = 0;
    return code.Read(k, &byte) ? int{byte} : -1;
  };
  size_t k = 0;
  // The stack allocation's release: "add rsp, imm8/imm32" or
  // "lea rsp, [frame register + disp8/disp32]".
  bool set_rsp_from_frame = false;
  uint64_t adjust = 0;
  if (at(0) == 0x48 && at(1) == 0x83 && at(2) == 0xC4 && at(3) >= 0) {
    adjust = static_cast<uint64_t>(static_cast<int8_t>(at(3)));
    k = 4;
  } else if (at(0) == 0x48 && at(1) == 0x81 && at(2) == 0xC4) {
    uint32_t imm = 0;
    if (!code.Read(3, &imm)) return true;
    adjust = static_cast<uint64_t>(static_cast<int32_t>(imm));
    k = 7;
  } else if ((at(0) == 0x48 || at(0) == 0x49) && at(1) == 0x8D && at(2) >= 0) {
    const int modrm = at(2);
    const int mod = modrm >> 6;
    const int base = (modrm & 7) | (at(0) == 0x49 ? 8 : 0);
    if (((modrm >> 3) & 7) != kRsp || (modrm & 7) == 4 || info.frame_register == 0 ||
        base != info.frame_register || (mod != 1 && mod != 2)) {
      return true;
    }
    if (mod == 1) {
      if (at(3) < 0) return true;
      adjust = static_cast<uint64_t>(static_cast<int8_t>(at(3)));
      k = 4;
    } else {
      uint32_t disp = 0;
      if (!code.Read(3, &disp)) return true;
      adjust = static_cast<uint64_t>(static_cast<int32_t>(disp));
      k = 7;
    }
    set_rsp_from_frame = true;
  }
  int pops[16];
  int pop_count = 0;
  while (pop_count < 16) {
    if (at(k) >= 0x58 && at(k) <= 0x5F) {
      pops[pop_count++] = at(k) - 0x58;
      k += 1;
    } else if (at(k) == 0x41 && at(k + 1) >= 0x58 && at(k + 1) <= 0x5F) {
      pops[pop_count++] = 8 + at(k + 1) - 0x58;
      k += 2;
    } else {
      break;
    }
  }
  // "ret", "rep ret", or a jump out of the function (a tail call).
  const uint64_t next = uint64_t{rva} + k;
  auto outside = [&](int64_t displacement, uint64_t length) {
    const uint64_t target = next + length + static_cast<uint64_t>(displacement);
    return target < function.begin || target >= function.end;
  };
  uint32_t rel32 = 0;
  const bool ends =
      at(k) == 0xC3 || (at(k) == 0xF3 && at(k + 1) == 0xC3) ||
      (at(k) == 0xE9 && code.Read(k + 1, &rel32) && outside(static_cast<int32_t>(rel32), 5)) ||
      (at(k) == 0xEB && at(k + 1) >= 0 && outside(static_cast<int8_t>(at(k + 1)), 2)) ||
      (at(k) == 0xFF && at(k + 1) == 0x25) ||
      (at(k) == 0x48 && at(k + 1) == 0xFF && at(k + 2) == 0x25);
  if (!ends) return true;

  uint64_t& rsp = regs_.gpr[kRsp];
  rsp = (set_rsp_from_frame ? regs_.gpr[info.frame_register] : rsp) + adjust;
  for (int i = 0; i < pop_count; ++i) {
    if (!Read(rsp, &regs_.gpr[pops[i]])) return false;
    rsp += 8;
  }
  *done = true;
  return PopReturnAddress();
}

bool FrameUnwinder::PopReturnAddress() {
  uint64_t& rsp = regs_.gpr[kRsp];
  if (!Read(rsp, &regs_.rip)) return false;
  rsp += 8;
  return true;
}

bool FrameUnwinder::Unwind(uint64_t load_base, bool first_frame) {
  const uint64_t address = regs_.rip - load_base;
  if (regs_.rip < load_base || address > std::numeric_limits<uint32_t>::max()) {
    why_ = Hex(regs_.rip) + " is not in the image";
    return false;
  }
  const uint32_t rva = static_cast<uint32_t>(address);
  // A return address may lie just past its function when the call was the
  // function's last instruction.
  RuntimeFunction function;
  if (!image_.FindFunction(first_frame || rva == 0 ? rva : rva - 1, &function)) {
    return PopReturnAddress();  // a leaf function: it moves no registers
  }
  UnwindInfo info;
  if (!ReadInfo(function.unwind_info, &info)) return false;
  const uint32_t offset = rva - function.begin;
  if (first_frame && offset >= info.prologue_size) {
    bool done = false;
    if (!RunEpilogue(function, info, rva, &done)) return false;
    if (done) return true;
  }
  if (!UndoPrologue(info, offset)) return false;
  for (int depth = 0; info.chained; ++depth) {
    if (depth == kMaxChainDepth) {
      return Bad(info.rva, "chained more than " + std::to_string(kMaxChainDepth) + " times");
    }
    if (!ReadInfo(info.chain.unwind_info, &info)) return false;
    if (!UndoPrologue(info, kWholePrologue)) return false;
  }
  return machine_frame_ || PopReturnAddress();
}

}  // namespace

bool UnwindFrame(const PeImage& image, uint64_t load_base, const AddressSpace& memory,
                 bool first_frame, X64Registers* registers, std::string* why) {
  FrameUnwinder unwinder(image, memory, registers, why);
  return unwinder.Unwind(load_base, first_frame);
}

}  // namespace orvanta_crash
