// Writes the seeds of orvanta_crash_fuzzer into a folder: a dump read by
// scanning, and an image with one function for each kind of unwind code
// together with a dump whose stack runs through them. Run after changing
// the input layout:
//   orvanta_crash_fuzz_seeds tools/orvanta_crash/fuzz_seeds/orvanta_crash
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "tools/orvanta_crash/minidump_builder_testing.h"
#include "tools/orvanta_crash/pe_builder_testing.h"

namespace orvanta_crash {
namespace {

// Base of seed.dll in every dump; the image's function RVAs are added to it.
constexpr uint64_t kBase = 0x7FF600000000;
constexpr uint64_t kStack = 0x10000000;

// Values of the unwind operation field given to UnwindCodeSlot; kXmm is set to 8, and kXmmFar
// follows at 9.
enum : uint8_t { kPush, kAllocLarge, kAllocSmall, kSetFrame, kSave, kSaveFar, kXmm = 8, kXmmFar };

std::vector<uint8_t> Image() {
  PeBuilder builder;
  builder.SetCodeView(CodeViewRecord(0x11, 1, "seed.pdb"));
  std::vector<uint8_t> code(0x200, 0x90);
  // An epilogue in the first function: add rsp, 0x28; pop rbp; pop rbx; ret.
  const std::vector<uint8_t> epilogue = {0x48, 0x83, 0xC4, 0x28, 0x5D, 0x5B, 0xC3};
  // unwind_epilogue.seed sets rip to kBase + 0x1030, inside the first function's range
  // 0x1000–0x1040.
  std::copy(epilogue.begin(), epilogue.end(), code.begin() + 0x30);
  builder.AddCode(code);
  const uint32_t pushes = builder.AddUnwindInfo(
      UnwindInfoBytes(8, {UnwindCodeSlot(8, kAllocSmall, 4), UnwindCodeSlot(2, kPush, kRbp),
                          UnwindCodeSlot(1, kPush, kRbx)}));
  // A bare number after a slot is that code's operand. For example, the large allocation with info
  // 0 stores 0x100 / 8 = 0x20 in the next slot, and the XMM save stores its offset divided by 16.
  const uint32_t frame = builder.AddUnwindInfo(
      UnwindInfoBytes(0x10,
                      {UnwindCodeSlot(0x10, kXmm, 6), 0x20 / 16, UnwindCodeSlot(0xC, kSave, kRdi),
                       0x10 / 8, UnwindCodeSlot(8, kSetFrame, 0), UnwindCodeSlot(5, kAllocLarge, 0),
                       0x100 / 8, UnwindCodeSlot(1, kPush, kRbp)},
                      kRbp, 2));
  // The far forms take 32-bit operands split over two slots, low half first; the large allocation
  // with info 1 stores 0 and 1, meaning 0x10000.
  const uint32_t far = builder.AddUnwindInfo(UnwindInfoBytes(
      0x18, {UnwindCodeSlot(0x18, kXmmFar, 6), 0x9000, 0, UnwindCodeSlot(0x10, kSaveFar, kRbx),
             0x8000, 0, UnwindCodeSlot(7, kAllocLarge, 1), 0, 1}));
  const uint32_t machine = builder.AddUnwindInfo(
      UnwindInfoBytes(1, {UnwindCodeSlot(1, kPush, kRbx), UnwindCodeSlot(0, 10, 1)}));
  // The last function's unwind data chains to the first function's (`pushes`), so unwinding it
  // goes on through that entry.
  const ChainedFunction chain = {0x1000, 0x1040, pushes};
  const uint32_t chained = builder.AddUnwindInfo(
      UnwindInfoBytes(4, {UnwindCodeSlot(4, kSave, kRsi), 0x30 / 8}, 0, 0, &chain));
  builder.AddFunction(0x1000, 0x1040, pushes)
      .AddFunction(0x1040, 0x1080, frame)
      .AddFunction(0x1080, 0x10C0, far)
      .AddFunction(0x10C0, 0x1100, machine)
      .AddFunction(0x1100, 0x1140, chained);
  return builder.Build();
}

// `module_size` sets seed.dll's size in the dump, and `with_id` decides whether its CodeView
// record, and with it a build id, is present.
std::vector<uint8_t> Dump(uint64_t rip, uint64_t module_size, bool with_id) {
  TestThread thread;
  thread.id = 1;
  thread.stack_start = kStack;
  thread.stack = Words({0x3B, 0x5B, kStack + 0x100, kBase + 0x1050, 0, kBase + 0x1110, 0x0,
                        kBase + 0x10D0, 0xE, kBase + 0x1090, 0x33, 0x246, kStack + 0x200, 0x2B,
                        kBase + 0x1008, kBase + 0x20000, 0x12345678, 0});
  thread.stack.resize(0x400);
  TestException exception;
  exception.thread_id = 1;
  exception.code = 0xC0000005;
  exception.address = rip;
  exception.parameters = {1, 0};
  exception.registers.rip = rip;
  exception.registers.gpr[kRsp] = kStack;
  exception.registers.gpr[kRbp] = kStack + 0x80;
  TestModule module;
  module.base = kBase;
  module.size = static_cast<uint32_t>(module_size);
  module.path = "C:\\Orvanta\\seed.dll";
  if (with_id) module.codeview = CodeViewRecord(0x11, 1, "seed.pdb");
  TestModule exe;
  exe.base = 0x140000000;
  exe.size = 0x20000;
  exe.path = "C:\\Orvanta\\orvanta.exe";
  MinidumpBuilder builder;
  builder.AddThread(thread).AddModule(module).AddModule(exe).SetException(exception);
  // A memory region apart from the thread's stack.
  builder.AddMemory(kStack + 0x1000, Words({1, 2, 3}));
  builder.SetArchitecture(MinidumpBuilder::kAmd64);
  return builder.Build();
}

void WriteSeed(const std::string& path, const std::vector<uint8_t>& image,
               const std::vector<uint8_t>& dump) {
  std::vector<uint8_t> seed;
  // A seed is the image size in 4 bytes, then the image, then the dump; the scan seed's empty
  // image gives a size of 0.
  Put32(seed, 0, image.size());
  seed.insert(seed.end(), image.begin(), image.end());
  seed.insert(seed.end(), dump.begin(), dump.end());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
}

}  // namespace
}  // namespace orvanta_crash

int main(int argc, char** argv) {
  using namespace orvanta_crash;
  if (argc != 2) {
    std::cerr << "usage: orvanta_crash_fuzz_seeds FOLDER\n";
    return 2;
  }
  const std::string folder = argv[1];
  // rip 0x140001234 lies inside orvanta.exe (0x140000000, size 0x20000), and no image is supplied,
  // so the stack can only be scanned.
  WriteSeed(folder + "/scan.seed", {}, Dump(0x140001234, 0x10000, false));
  WriteSeed(folder + "/unwind_epilogue.seed", Image(), Dump(kBase + 0x1030, 0x50000, true));
  // The same image as the epilogue seed, but seed.dll carries no CodeView record, so no build id
  // can be compared.
  WriteSeed(folder + "/unwind_body.seed", Image(), Dump(kBase + 0x1148, 0x50000, false));
  return 0;
}
