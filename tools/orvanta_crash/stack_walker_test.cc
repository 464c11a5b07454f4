#include "tools/orvanta_crash/stack_walker.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/orvanta_crash/crash_fixture_testing.h"
#include "tools/orvanta_crash/pe_builder_testing.h"
#include "tools/orvanta_crash/test_stack_testing.h"

namespace orvanta_crash {
namespace {

using Found = StackFrame::Found;

constexpr uint64_t kStackStart = 0x10000000;
constexpr uint64_t kLoad = 0x7FF612340000;
constexpr uint64_t kOther = 0x7FF700000000;  // a module without a binary
constexpr size_t kMaxFrames = 64;

struct Expected {
  uint64_t address;
  Found found;
};

void ExpectFrames(const StackWalk& walk, const std::vector<Expected>& expected) {
  ASSERT_EQ(walk.frames.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(walk.frames[i].address, expected[i].address) << "frame " << i;
    EXPECT_EQ(walk.frames[i].found, expected[i].found) << "frame " << i;
  }
}

X64Registers At(uint64_t rip, uint64_t rsp) {
  X64Registers registers;
  registers.rip = rip;
  registers.gpr[kRsp] = rsp;
  return registers;
}

// Three frames of the test DLL, each left as its prologue leaves it:
// UnwindHuge called by UnwindFrame called by UnwindPushes, whose return
// address is 0 (the thread's first frame).
class FixtureStackTest : public testing::Test {
 protected:
  void SetUp() override {
    if (FixtureFolder().empty()) return;
    std::string error;
    ASSERT_TRUE(PeImage::Parse(FileBytes(FixtureBinary()), &image_, &error)) << error;
    rvas_ = ExportedRvas(FileBytes(FixtureBinary()));
    huge_rsp_ = kStackStart + 0x100;
    const uint64_t frame_allocation = huge_rsp_ + 0x200008 + 0x100;
    const uint64_t pushes_rsp = frame_allocation + 0x50;
    stack_.Put(huge_rsp_ + 0x200000, Address("UnwindFrameReturn"));
    stack_.Put(frame_allocation + 0x48, Address("UnwindPushesReturn"));
    stack_.Put(pushes_rsp + 0x38, 0);
    registers_ = At(Address("UnwindHugeBody"), huge_rsp_);
    registers_.gpr[kRbp] = frame_allocation + 0x20;
  }
  uint64_t Address(const char* label) const { return kLoad + rvas_.at(label); }
  uint64_t ImageSize() const { return image_.size_of_image(); }

  PeImage image_;
  std::map<std::string, uint32_t> rvas_;
  TestStack stack_{kStackStart, 0x210000};
  uint64_t huge_rsp_ = 0;
  X64Registers registers_;
};

TEST_F(FixtureStackTest, UnwindsToTheThreadsFirstFrame) {
  ORV_SKIP_WITHOUT_FIXTURE();
  const StackWalk walk = WalkStack(
      registers_, stack_.Space(), {{kLoad, ImageSize(), &image_, "crash_fixture.dll"}}, kMaxFrames);
  ExpectFrames(walk, {{Address("UnwindHugeBody"), Found::kContext},
                      {Address("UnwindFrameReturn"), Found::kUnwind},
                      {Address("UnwindPushesReturn"), Found::kUnwind}});
  EXPECT_FALSE(walk.truncated);
  EXPECT_EQ(walk.note, "");
}

TEST_F(FixtureStackTest, ScansWithoutTheBinary) {
  ORV_SKIP_WITHOUT_FIXTURE();
  stack_.Put(huge_rsp_ + 0x10, kLoad + ImageSize());  // just past the module
  stack_.Put(huge_rsp_ + 0x18, kLoad + ImageSize() - 1);
  const StackWalk walk = WalkStack(
      registers_, stack_.Space(), {{kLoad, ImageSize(), nullptr, "crash_fixture.dll"}}, kMaxFrames);
  ExpectFrames(walk, {{Address("UnwindHugeBody"), Found::kContext},
                      {kLoad + ImageSize() - 1, Found::kScan},
                      {Address("UnwindFrameReturn"), Found::kScan},
                      {Address("UnwindPushesReturn"), Found::kScan}});
  EXPECT_EQ(walk.note, "no binary at hand for crash_fixture.dll");
}

// A synthetic module: a leaf function at 0x1000 and one that allocates
// 0x18 bytes at 0x1100; data beyond the code.
class SyntheticStackTest : public testing::Test {
 protected:
  void SetUp() override {
    PeBuilder builder;
    builder.AddCode(std::vector<uint8_t>(0x200, 0x90));
    const uint32_t alloc =
        builder.AddUnwindInfo(UnwindInfoBytes(4, {UnwindCodeSlot(4, /*alloc small*/ 2, 2)}));
    const uint32_t machine =
        builder.AddUnwindInfo(UnwindInfoBytes(0, {UnwindCodeSlot(0, /*machine frame*/ 10, 0)}));
    builder.AddFunction(0x1100, 0x1180, alloc).AddFunction(0x1180, 0x1200, machine);
    std::string error;
    ASSERT_TRUE(PeImage::Parse(builder.Build(), &image_, &error)) << error;
    modules_ = {{kLoad, PeBuilder::kSizeOfImage, &image_, "plugin.dll"},
                {kOther, 0x10000, nullptr, "orvanta.exe"}};
  }

  PeImage image_;
  std::vector<WalkModule> modules_;
  TestStack stack_{kStackStart, 0x1000};
};

TEST_F(SyntheticStackTest, ScansOnWhereUnwindingStops) {
  const uint64_t rsp = kStackStart + 0x100;
  stack_.Put(rsp, kOther + 0x40);           // the leaf's return address
  stack_.Put(rsp + 0x08, kLoad + 0x20000);  // in the module but not code
  stack_.Put(rsp + 0x10, 0x12345678);       // in no module
  stack_.Put(rsp + 0x18, kLoad + 0x1150);   // code
  stack_.Put(rsp + 0x20, kOther + 0x9000);  // the other module: whole image
  const StackWalk walk = WalkStack(At(kLoad + 0x1010, rsp), stack_.Space(), modules_, kMaxFrames);
  ExpectFrames(walk, {{kLoad + 0x1010, Found::kContext},
                      {kOther + 0x40, Found::kUnwind},
                      {kLoad + 0x1150, Found::kScan},
                      {kOther + 0x9000, Found::kScan}});
  EXPECT_EQ(walk.note, "no binary at hand for orvanta.exe");
}

TEST_F(SyntheticStackTest, ScansFromAnRipInNoModule) {
  // A call through a null pointer: RIP 0, the return address at RSP.
  const uint64_t rsp = kStackStart + 0x104;  // not aligned: scanning starts at 0x108
  stack_.Put(kStackStart + 0x100, kLoad + 0x1000);
  stack_.Put(kStackStart + 0x108, kLoad + 0x1120);
  const StackWalk walk = WalkStack(At(0, rsp), stack_.Space(), modules_, kMaxFrames);
  ExpectFrames(walk, {{0, Found::kContext}, {kLoad + 0x1120, Found::kScan}});
  EXPECT_EQ(walk.note, "0x0 is in no module");
}

TEST_F(SyntheticStackTest, StopsWhereTheStackEndsOrStopsGrowing) {
  // RSP outside the dump's memory: nothing to unwind or scan.
  StackWalk walk =
      WalkStack(At(kLoad + 0x1010, kStackStart + 0x2000), stack_.Space(), modules_, kMaxFrames);
  ExpectFrames(walk, {{kLoad + 0x1010, Found::kContext}});
  EXPECT_EQ(walk.note, "the stack at 0x10002000 is not in the report");

  // A machine frame whose saved RSP lies below the current one.
  const uint64_t rsp = kStackStart + 0x800;
  stack_.Put(rsp, kLoad + 0x1010);
  stack_.Put(rsp + 0x18, rsp - 0x100);
  walk = WalkStack(At(kLoad + 0x1190, rsp), stack_.Space(), modules_, kMaxFrames);
  ExpectFrames(walk, {{kLoad + 0x1190, Found::kContext}});
  EXPECT_EQ(walk.note, "the stack pointer did not move up at 0x7ff612341190");
}

TEST_F(SyntheticStackTest, StopsAfterMaxFrames) {
  for (uint64_t slot = kStackStart; slot < stack_.end(); slot += 8) {
    stack_.Put(slot, kOther + slot % 0x1000);
  }
  const StackWalk walk = WalkStack(At(kOther, kStackStart), stack_.Space(), modules_, 5);
  ASSERT_EQ(walk.frames.size(), 5u);
  EXPECT_TRUE(walk.truncated);
  EXPECT_EQ(walk.frames[4].address, kOther + 0x18);

  // Unwinding counts too: here every frame is a leaf returning to itself
  // higher up the stack.
  for (uint64_t slot = kStackStart; slot < stack_.end(); slot += 8) {
    stack_.Put(slot, kLoad + 0x1010);
  }
  const StackWalk unwound = WalkStack(At(kLoad + 0x1010, kStackStart), stack_.Space(), modules_, 3);
  ExpectFrames(unwound, {{kLoad + 0x1010, Found::kContext},
                         {kLoad + 0x1010, Found::kUnwind},
                         {kLoad + 0x1010, Found::kUnwind}});
  EXPECT_TRUE(unwound.truncated);
  EXPECT_TRUE(WalkStack(At(kLoad, kStackStart), stack_.Space(), modules_, 0).frames.empty());
}

}  // namespace
}  // namespace orvanta_crash
