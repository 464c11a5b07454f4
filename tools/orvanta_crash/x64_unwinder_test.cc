/*
 * Tests UnwindFrame against two kinds of image: the fixture DLL, whose assembled prologues and
 * epilogues have their expected stacks written out in FixtureCases, and small images made with
 * PeBuilder for chained information, a return address at a function's end, machine frames, version
 * 2 codes and broken data. Each test puts words on a TestStack above kTop, builds registers with
 * Current, unwinds one frame and compares RIP, RSP and the other registers or the failure text.
 * The fixture tests begin with ORV_SKIP_WITHOUT_FIXTURE.
 */
#include "tools/orvanta_crash/x64_unwinder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/orvanta_crash/crash_fixture_testing.h"
#include "tools/orvanta_crash/pe_builder_testing.h"
#include "tools/orvanta_crash/test_stack_testing.h"

namespace orvanta_crash {
namespace {

constexpr uint64_t kStackStart = 0x10000000;
// The stack starts 0x1000 bytes into the TestStack, so every case's offsets are positive and
// addresses below kTop stay readable.
constexpr uint64_t kTop = kStackStart + 0x1000;  // RSP where every case's frame starts
// Adding each function's RVA to this base, and passing the same base to UnwindFrame, checks that
// the unwinder subtracts the load base before it looks anything up.
constexpr uint64_t kLoad = 0x7FF612340000;       // not the image's preferred base
// Only read back from the stack and compared; it never has to lie in the image, because the
// unwinder stops after one frame.
constexpr uint64_t kReturn = 0x7FF600001234;

// Registers as the function left them: recognisable values.
X64Registers Current(uint64_t rip) {
  X64Registers registers;
  // Distinct values let the final loop over all 16 registers catch any register the unwinder sets
  // that a case did not expect.
  for (int i = 0; i < 16; ++i) registers.gpr[i] = 0xC0DE0000 + i;
  registers.gpr[kRsp] = kTop;
  registers.rip = rip;
  return registers;
}

// The operations of x64_unwinder_test's opcodes, for UnwindCodeSlot.
enum : uint8_t {
  kPush = 0,
  kAllocLarge = 1,
  kAllocSmall = 2,
  kSetFrame = 3,
  kSave = 4,
  kEpilogCode = 6,
  kMachineFrame = 10,
};

struct Case {
  const char* what;
  const char* label;  // where RIP is: an exported name of the test DLL
  bool first_frame;
  // Each value is put at kTop plus its offset; everything else on the stack reads as zero.
  std::vector<std::pair<uint64_t, uint64_t>> words;  // (offset from RSP, value)
  // Applied after Current and copied into the expected registers, so a register set here that is
  // not in `restored` must come out unchanged.
  std::map<int, uint64_t> before;                    // registers set first
  // Usually the return address's offset plus 8. For the machine frame it is the RSP word stored in
  // the frame instead.
  uint64_t caller_rsp;                               // offset from RSP
  std::map<int, uint64_t> restored;                  // registers the unwind sets
};

// The stacks each function of crash_fixture_unwind.S leaves, written out by
// hand from its instructions.
const std::vector<Case>& FixtureCases() {
  // Worked example, "machine frame with error code": RBX is popped from kTop, then the frame
  // starts at kTop + 8 + 8 * 1 = kTop + 0x10. RIP is read from there and RSP from 0x10 + 24 =
  // 0x28, which gives kTop + 0x5000. No return address is popped after a machine frame. In
  // "prologue before the frame is set", RBP is 0xBAD to show the frame register is not yet used.
  static const std::vector<Case> cases = {
      {"pushes: body",
       "UnwindPushesReturn",
       true,
       {{0x20, 0x12}, {0x28, 0x56}, {0x30, 0x3B}, {0x38, kReturn}},
       {},
       0x40,
       {{kR12, 0x12}, {kRsi, 0x56}, {kRbx, 0x3B}}},
      {"pushes: as a return address",
       "UnwindPushesReturn",
       false,
       {{0x20, 0x12}, {0x28, 0x56}, {0x30, 0x3B}, {0x38, kReturn}},
       {},
       0x40,
       {{kR12, 0x12}, {kRsi, 0x56}, {kRbx, 0x3B}}},
      {"pushes: within the prologue",
       "UnwindPushesProlog",
       true,
       {{0, 0x3B}, {8, kReturn}},
       {},
       0x10,
       {{kRbx, 0x3B}}},
      {"pushes: at the epilogue",
       "UnwindPushesEpilog",
       true,
       {{0x20, 0x12}, {0x28, 0x56}, {0x30, 0x3B}, {0x38, kReturn}},
       {},
       0x40,
       {{kR12, 0x12}, {kRsi, 0x56}, {kRbx, 0x3B}}},
      {"pushes: within the epilogue",
       "UnwindPushesPop",
       true,
       {{0, 0x56}, {8, 0x3B}, {0x10, kReturn}},
       {},
       0x18,
       {{kRsi, 0x56}, {kRbx, 0x3B}}},
      {"pushes: a return address before code like an epilogue",
       "UnwindPushesPop",
       false,
       {{0x20, 0x12}, {0x28, 0x56}, {0x30, 0x3B}, {0x38, kReturn}},
       {},
       0x40,
       {{kR12, 0x12}, {kRsi, 0x56}, {kRbx, 0x3B}}},
      {"pushes: at ret", "UnwindPushesRet", true, {{0, kReturn}}, {}, 8, {}},
      // RBP marks the allocation + 0x20, with the allocation at RSP + 0x100.
      {"frame pointer: body",
       "UnwindFrameReturn",
       true,
       {{0x130, 0xD1}, {0x140, 0xBB}, {0x148, kReturn}},
       {{kRbp, kTop + 0x120}},
       0x150,
       {{kRdi, 0xD1}, {kRbp, 0xBB}}},
      {"frame pointer: as a return address",
       "UnwindFrameReturn",
       false,
       {{0x130, 0xD1}, {0x140, 0xBB}, {0x148, kReturn}},
       {{kRbp, kTop + 0x120}},
       0x150,
       {{kRdi, 0xD1}, {kRbp, 0xBB}}},
      {"frame pointer: prologue before the frame is set",
       "UnwindFrameAlloc",
       true,
       {{0x40, 0xBB}, {0x48, kReturn}},
       {{kRbp, 0xBAD}},
       0x50,
       {{kRbp, 0xBB}}},
      {"frame pointer: epilogue, RDI already restored",
       "UnwindFrameEpilog",
       true,
       {{0x130, 0xD1}, {0x140, 0xBB}, {0x148, kReturn}},
       {{kRbp, kTop + 0x120}},
       0x150,
       {{kRbp, 0xBB}}},
      {"2 MiB allocation, far save",
       "UnwindHugeBody",
       true,
       {{0x80000, 0x3B}, {0x200000, kReturn}},
       {},
       0x200008,
       {{kRbx, 0x3B}}},
      {"4 KiB allocation, save",
       "UnwindLargeBody",
       true,
       {{0x800, 0xF15}, {0x1000, kReturn}},
       {},
       0x1008,
       {{kR15, 0xF15}}},
      {"machine frame with error code",
       "UnwindMachineBody",
       true,
       {{0, 0x3B},
        {8, 0xE},
        {0x10, kReturn},
        {0x18, 0x33},
        {0x20, 0x246},
        {0x28, kTop + 0x5000},
        {0x30, 0x2B}},
       {},
       0x5000,
       {{kRbx, 0x3B}}},
      {"tail call: body",
       "UnwindTailBody",
       true,
       {{0x28, 0x13}, {0x30, kReturn}},
       {},
       0x38,
       {{kR13, 0x13}}},
      {"tail call: within the epilogue",
       "UnwindTailPop",
       true,
       {{0, 0x13}, {8, kReturn}},
       {},
       0x10,
       {{kR13, 0x13}}},
      {"leaf without unwind data", "UnwindLeaf", true, {{0, kReturn}}, {}, 8, {}},
      {"compiled leaf", "FixtureWrite", true, {{0, kReturn}}, {}, 8, {}},
  };
  return cases;
}

TEST(X64UnwinderTest, UndoesWhatTheAssembledProloguesAndEpiloguesDid) {
  ORV_SKIP_WITHOUT_FIXTURE();
  PeImage image;
  std::string error;
  ASSERT_TRUE(PeImage::Parse(FileBytes(FixtureBinary()), &image, &error)) << error;
  const std::map<std::string, uint32_t> rvas = ExportedRvas(FileBytes(FixtureBinary()));
  for (const Case& c : FixtureCases()) {
    SCOPED_TRACE(c.what);
    // 0x210000 bytes covers kTop + 0x200008, the deepest address the 2 MiB case reads.
    TestStack stack(kStackStart, 0x210000);
    for (const auto& [offset, value] : c.words) stack.Put(kTop + offset, value);
    X64Registers registers = Current(kLoad + rvas.at(c.label));
    for (const auto& [reg, value] : c.before) registers.gpr[reg] = value;
    // The expected registers start from the actual input, so only RIP, RSP and the restored
    // registers may differ.
    X64Registers expected = registers;
    expected.rip = kReturn;
    expected.gpr[kRsp] = kTop + c.caller_rsp;
    for (const auto& [reg, value] : c.restored) expected.gpr[reg] = value;

    std::string why;
    ASSERT_TRUE(UnwindFrame(image, kLoad, stack.Space(), c.first_frame, &registers, &why)) << why;
    EXPECT_EQ(registers.rip, expected.rip);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(registers.gpr[i], expected.gpr[i]) << "register " << i;
  }
}

TEST(X64UnwinderTest, SaysWhatIsMissing) {
  ORV_SKIP_WITHOUT_FIXTURE();
  PeImage image;
  std::string error;
  ASSERT_TRUE(PeImage::Parse(FileBytes(FixtureBinary()), &image, &error)) << error;
  const std::map<std::string, uint32_t> rvas = ExportedRvas(FileBytes(FixtureBinary()));
  // Only 0x100 bytes: kTop lies past the end, so the first stack read fails.
  TestStack stack(kStackStart, 0x100);

  // The message names kTop + 0x20 because the function's 0x20-byte allocation is undone before the
  // first saved register is read.
  X64Registers registers = Current(kLoad + rvas.at("UnwindPushesReturn"));  // RSP past the stack
  std::string why;
  EXPECT_FALSE(UnwindFrame(image, kLoad, stack.Space(), true, &registers, &why));
  EXPECT_EQ(why, "the stack at 0x10001020 is not in the report");

  // One byte below the load base makes RIP minus the base wrap around, which the range check
  // rejects before any lookup.
  registers = Current(kLoad - 1);
  EXPECT_FALSE(UnwindFrame(image, kLoad, stack.Space(), true, &registers, &why));
  EXPECT_EQ(why, "0x7ff61233ffff is not in the image");
}

// Chained information and the cases a compiler seldom writes, in an image
// built here.
TEST(X64UnwinderTest, FollowsChainedInformation) {
  PeBuilder builder;
  // The bodies are all NOPs, so when RIP is past a prologue in a first frame, RunEpilogue finds no
  // epilogue and the prologue path is taken.
  const uint32_t code = builder.AddCode(std::vector<uint8_t>(0x200, 0x90));
  // The function proper: push rbx; sub rsp, 0x20.
  const uint32_t primary = builder.AddUnwindInfo(
      UnwindInfoBytes(5, {UnwindCodeSlot(5, kAllocSmall, 3), UnwindCodeSlot(1, kPush, kRbx)}));
  // A part of it placed elsewhere that also saved RSI in the caller's home
  // area, then continues with the function's own information.
  const ChainedFunction chain = {code, code + 0x100, primary};
  // The save's operand is 0x30 / 8 because a two-slot save is scaled by 8 when it is used. Here it
  // reads RSI from kTop + 0x30, which is the caller's RSP after the unwind.
  const uint32_t part = builder.AddUnwindInfo(
      UnwindInfoBytes(4, {UnwindCodeSlot(4, kSave, kRsi), 0x30 / 8}, 0, 0, &chain));
  builder.AddFunction(code, code + 0x100, primary).AddFunction(code + 0x100, code + 0x180, part);
  PeImage image;
  std::string error;
  ASSERT_TRUE(PeImage::Parse(builder.Build(), &image, &error)) << error;

  TestStack stack(kStackStart, 0x2000);
  stack.Put(kTop + 0x20, 0x3B);
  stack.Put(kTop + 0x28, kReturn);
  stack.Put(kTop + 0x30, 0x56);
  // The chained part's prologue has run; the primary's runs in full even
  // though RIP lies before the primary's end of prologue offset-wise.
  X64Registers registers = Current(kLoad + code + 0x104);
  std::string why;
  ASSERT_TRUE(UnwindFrame(image, kLoad, stack.Space(), true, &registers, &why)) << why;
  EXPECT_EQ(registers.rip, kReturn);
  EXPECT_EQ(registers.rsp(), kTop + 0x30);
  EXPECT_EQ(registers.gpr[kRbx], 0x3Bu);
  EXPECT_EQ(registers.gpr[kRsi], 0x56u);
}

// A call as a function's last instruction returns to the first byte of the
// next function: the caller is the function before.
TEST(X64UnwinderTest, AReturnAddressAtAFunctionsEndBelongsToIt) {
  PeBuilder builder;
  const uint32_t code = builder.AddCode(std::vector<uint8_t>(0x40, 0x90));
  const uint32_t first =
      builder.AddUnwindInfo(UnwindInfoBytes(1, {UnwindCodeSlot(1, kPush, kRbx)}));
  const uint32_t next =
      builder.AddUnwindInfo(UnwindInfoBytes(4, {UnwindCodeSlot(4, kAllocSmall, 15)}));
  builder.AddFunction(code, code + 0x20, first).AddFunction(code + 0x20, code + 0x40, next);
  PeImage image;
  std::string error;
  ASSERT_TRUE(PeImage::Parse(builder.Build(), &image, &error)) << error;
  TestStack stack(kStackStart, 0x2000);
  stack.Put(kTop, 0x3B);
  stack.Put(kTop + 8, kReturn);

  // With first_frame false, the lookup uses RVA code + 0x1F, which lies in `first`. Looking up
  // `next` would add 15 * 8 + 8 = 0x80 to RSP and read the return address from the wrong slot.
  X64Registers registers = Current(kLoad + code + 0x20);
  std::string why;
  ASSERT_TRUE(UnwindFrame(image, kLoad, stack.Space(), false, &registers, &why)) << why;
  EXPECT_EQ(registers.rip, kReturn);
  EXPECT_EQ(registers.rsp(), kTop + 0x10);
  EXPECT_EQ(registers.gpr[kRbx], 0x3Bu);
}

TEST(X64UnwinderTest, MachineFrameWithoutErrorCodeAndVersionTwoEpilogueCodes) {
  PeBuilder builder;
  const uint32_t code = builder.AddCode(std::vector<uint8_t>(0x40, 0x90));
  // Prologue size 0 with the machine frame at offset 0, so the frame is undone at any RIP in the
  // function.
  const uint32_t machine =
      builder.AddUnwindInfo(UnwindInfoBytes(0, {UnwindCodeSlot(0, kMachineFrame, 0)}));
  // Version 2 lists epilogues first; they undo nothing.
  const uint32_t version2 = builder.AddUnwindInfo(
      UnwindInfoBytes(4,
                      {UnwindCodeSlot(3, kEpilogCode, 1), UnwindCodeSlot(0x10, kEpilogCode, 0),
                       UnwindCodeSlot(4, kAllocSmall, 1)},
                      0, 0, nullptr, 2));
  builder.AddFunction(code, code + 0x20, machine).AddFunction(code + 0x20, code + 0x40, version2);
  PeImage image;
  std::string error;
  ASSERT_TRUE(PeImage::Parse(builder.Build(), &image, &error)) << error;
  TestStack stack(kStackStart, 0x2000);
  stack.Put(kTop, kReturn);
  // One stack serves both unwinds: kTop + 0x18 is the machine frame's saved RSP, and kTop + 0x10
  // is the version 2 function's return address after its 16-byte allocation.
  stack.Put(kTop + 0x18, kTop + 0x800);
  stack.Put(kTop + 0x10, kReturn + 1);  // a version 2 function's return address

  X64Registers registers = Current(kLoad + code + 0x8);
  std::string why;
  ASSERT_TRUE(UnwindFrame(image, kLoad, stack.Space(), true, &registers, &why)) << why;
  EXPECT_EQ(registers.rip, kReturn);
  EXPECT_EQ(registers.rsp(), kTop + 0x800);

  // The epilogue code at offset 0x10 equals this frame's offset 0x10 (found through RVA code +
  // 0x2F). It is skipped only because its operation is an epilogue, not because of its offset.
  registers = Current(kLoad + code + 0x30);
  ASSERT_TRUE(UnwindFrame(image, kLoad, stack.Space(), false, &registers, &why)) << why;
  EXPECT_EQ(registers.rip, kReturn + 1);
  EXPECT_EQ(registers.rsp(), kTop + 0x18);
}

TEST(X64UnwinderTest, RefusesBrokenInformation) {
  struct Broken {
    const char* what;
    std::vector<uint8_t> info;
    const char* why;  // after "bad unwind information at RVA 0x20000: "
  };
  // The chained entry names the first unwind information the builder adds, which is the function's
  // own, so each step reads the same data until the depth limit stops it.
  const ChainedFunction self = {PeBuilder::kTextRva, PeBuilder::kTextRva + 0x10,
                                PeBuilder::kXdataRva};
  std::vector<uint8_t> too_many_codes = UnwindInfoBytes(0, {});
  // The third header byte is the code count. 255 codes need 510 bytes after the header, more than
  // the image's data holds.
  too_many_codes[2] = 255;
  const std::vector<Broken> cases = {
      {"version 3", UnwindInfoBytes(0, {}, 0, 0, nullptr, 3), "version 3"},
      {"code 7", UnwindInfoBytes(0, {UnwindCodeSlot(0, 7, 0)}), "unknown code 7"},
      {"code 6 in version 1", UnwindInfoBytes(0, {UnwindCodeSlot(0, kEpilogCode, 0)}),
       "unknown code 6"},
      {"code 11", UnwindInfoBytes(0, {UnwindCodeSlot(0, 11, 0)}), "unknown code 11"},
      {"missing operand", UnwindInfoBytes(0, {UnwindCodeSlot(0, kSave, kRbx)}),
       "a code runs past the code count"},
      {"large allocation of kind 2", UnwindInfoBytes(0, {UnwindCodeSlot(0, kAllocLarge, 2), 1, 1}),
       "large allocation of kind 2"},
      {"machine frame of kind 2", UnwindInfoBytes(0, {UnwindCodeSlot(0, kMachineFrame, 2)}),
       "machine frame of kind 2"},
      {"frame pointer without a register", UnwindInfoBytes(0, {UnwindCodeSlot(0, kSetFrame, 0)}),
       "frame pointer code without a register"},
      {"code after the machine frame",
       UnwindInfoBytes(0, {UnwindCodeSlot(0, kMachineFrame, 0), UnwindCodeSlot(0, kPush, kRbx)}),
       "a code after the machine frame"},
      {"codes past the section", too_many_codes, "truncated codes"},
      {"chained to itself", UnwindInfoBytes(0, {}, 0, 0, &self), "chained more than 32 times"},
  };
  for (const Broken& c : cases) {
    PeBuilder builder;
    const uint32_t code = builder.AddCode(std::vector<uint8_t>(0x10, 0x90));
    builder.AddFunction(code, code + 0x10, builder.AddUnwindInfo(c.info));
    PeImage image;
    std::string error;
    ASSERT_TRUE(PeImage::Parse(builder.Build(), &image, &error)) << error;
    TestStack stack(kStackStart, 0x2000);
    // RIP is 4 bytes in with first_frame false. The lookup uses code + 3, still inside the
    // function, and the epilogue scan is not tried, so each code at offset 0 is decoded and
    // undone.
    X64Registers registers = Current(kLoad + code + 4);
    std::string why;
    EXPECT_FALSE(UnwindFrame(image, kLoad, stack.Space(), false, &registers, &why)) << c.what;
    EXPECT_EQ(why, std::string("bad unwind information at RVA 0x20000: ") + c.why) << c.what;
  }

  // Unwind information outside the image's data.
  PeBuilder builder;
  const uint32_t code = builder.AddCode(std::vector<uint8_t>(0x10, 0x90));
  // The entry points its unwind information at an RVA past the image's data, so the header read
  // fails before any code is decoded.
  builder.AddFunction(code, code + 0x10, 0x48000);
  PeImage image;
  std::string error;
  ASSERT_TRUE(PeImage::Parse(builder.Build(), &image, &error)) << error;
  TestStack stack(kStackStart, 0x2000);
  X64Registers registers = Current(kLoad + code);
  std::string why;
  EXPECT_FALSE(UnwindFrame(image, kLoad, stack.Space(), true, &registers, &why));
  EXPECT_EQ(why, "bad unwind information at RVA 0x48000: not in the image's data");
}

}  // namespace
}  // namespace orvanta_crash
