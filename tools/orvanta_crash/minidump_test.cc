/*
 * Checks ReadMinidump against dumps written by MinidumpBuilder. SampleDump gives one x64 dump with
 * two threads, two modules, one memory range and an exception, which the first test reads back
 * field by field. Other tests leave out optional parts, pad a list after its count, cut the file
 * at every length, and damage single fields through the offsets in MinidumpLayout. Damage cases
 * compare the start of the one-line error, so each checks which part the reader rejected.
 */
#include "tools/orvanta_crash/minidump.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/orvanta_crash/minidump_builder_testing.h"

namespace orvanta_crash {
namespace {

// Short names for the stream types, used as MinidumpLayout keys in the damage cases.
constexpr uint32_t kThreads = MinidumpBuilder::kThreadList;
constexpr uint32_t kModules = MinidumpBuilder::kModuleList;
constexpr uint32_t kMemory = MinidumpBuilder::kMemoryList;
constexpr uint32_t kException = MinidumpBuilder::kException;
constexpr uint32_t kSystem = MinidumpBuilder::kSystemInfo;

// Little-endian read; the top byte is widened to uint32_t before the 24-bit shift, because a byte
// of 0x80 or more promoted to int and shifted that far does not fit in int.
uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t{bytes[at + 3]} << 24;
}

// Register i gets fill + i, then RSP and RIP are overwritten; the expectations below of 0x200 at
// kRax and 0x20F at kR15 follow from fill 0x200.
X64Registers Registers(uint64_t rip, uint64_t rsp, uint64_t fill) {
  X64Registers registers;
  for (int i = 0; i < 16; ++i) registers.gpr[i] = fill + i;
  registers.gpr[kRsp] = rsp;
  registers.rip = rip;
  return registers;
}

// With this dump the thread list stream is 4 + 2 * 48 = 100 bytes and the module list 4 + 2 * 108
// = 220 bytes, the sizes the damage cases quote. Thread 7 has no context or stack and the second
// module has no CodeView record, so the empty paths are read too.
MinidumpBuilder SampleDump() {
  MinidumpBuilder builder;
  TestThread main_thread;
  main_thread.id = 4242;
  main_thread.registers = Registers(0x140002000, 0x7F0000080, 0x100);
  main_thread.stack_start = 0x7F0000000;
  // 0x400 bytes is the 1024 that the stack damage case names.
  main_thread.stack = std::vector<uint8_t>(0x400, 0xAB);
  TestThread worker;
  worker.id = 7;
  worker.context = false;
  builder.AddThread(main_thread).AddThread(worker);

  TestModule exe;
  exe.base = 0x140000000;
  exe.size = 0x20000;
  exe.checksum = 0x1234;
  exe.timestamp = 0x5F000000;
  exe.path = "C:\\Program Files\\Orvanta\\orvanta.exe";
  // The 30-byte record that the CodeView damage case names.
  exe.codeview = CodeViewRecord(0x10, 1);
  TestModule app;
  app.base = 0x7FF800000000;
  app.size = 0x8000;
  app.path = "C:\\Program Files\\Orvanta\\data\\app.so";
  builder.AddModule(exe).AddModule(app);
  builder.AddMemory(0x10000, std::vector<uint8_t>(32, 0xCD));

  TestException exception;
  exception.thread_id = 4242;
  exception.code = 0xC0000005;
  exception.address = 0x140001234;
  exception.parameters = {1, 0};
  exception.registers = Registers(0x140001234, 0x7F0000100, 0x200);
  builder.SetException(exception).SetArchitecture(MinidumpBuilder::kAmd64);
  return builder;
}

TEST(MinidumpTest, ReadsWhatTheWriterWrote) {
  const std::vector<uint8_t> file = SampleDump().Build();
  Minidump dump;
  std::string error;
  ASSERT_TRUE(ReadMinidump(ByteView(file), &dump, &error)) << error;

  EXPECT_EQ(dump.exception.thread_id, 4242u);
  EXPECT_EQ(dump.exception.code, 0xC0000005u);
  EXPECT_EQ(dump.exception.address, 0x140001234u);
  EXPECT_EQ(dump.exception.parameters, (std::vector<uint64_t>{1, 0}));
  ASSERT_TRUE(dump.exception.has_registers);
  EXPECT_EQ(dump.exception.registers.rip, 0x140001234u);
  EXPECT_EQ(dump.exception.registers.rsp(), 0x7F0000100u);
  EXPECT_EQ(dump.exception.registers.gpr[kRax], 0x200u);
  EXPECT_EQ(dump.exception.registers.gpr[kR15], 0x20Fu);

  ASSERT_EQ(dump.threads.size(), 2u);
  EXPECT_EQ(dump.threads[0].id, 4242u);
  ASSERT_TRUE(dump.threads[0].has_registers);
  EXPECT_EQ(dump.threads[0].registers.rip, 0x140002000u);
  EXPECT_EQ(dump.threads[0].registers.gpr[kRbx], 0x103u);
  EXPECT_EQ(dump.threads[0].stack.start, 0x7F0000000u);
  EXPECT_EQ(dump.threads[0].stack.bytes.size(), 0x400u);
  // The last byte of the 0x400-byte stack, so the whole view reached the reader.
  EXPECT_EQ(dump.threads[0].stack.bytes.data()[0x3FF], 0xAB);
  EXPECT_EQ(dump.threads[1].id, 7u);
  // The worker was built without a context, so its zero location reads as absent.
  EXPECT_FALSE(dump.threads[1].has_registers);
  EXPECT_TRUE(dump.threads[1].stack.bytes.empty());
  EXPECT_EQ(dump.FindThread(7), &dump.threads[1]);
  EXPECT_EQ(dump.FindThread(8), nullptr);

  ASSERT_EQ(dump.modules.size(), 2u);
  const DumpModule& exe = dump.modules[0];
  EXPECT_EQ(exe.path, "C:\\Program Files\\Orvanta\\orvanta.exe");
  EXPECT_EQ(exe.base, 0x140000000u);
  EXPECT_EQ(exe.size, 0x20000u);
  EXPECT_EQ(exe.checksum, 0x1234u);
  EXPECT_EQ(exe.timestamp, 0x5F000000u);
  EXPECT_EQ(exe.codeview.ToVector(), CodeViewRecord(0x10, 1));
  EXPECT_EQ(dump.modules[1].path, "C:\\Program Files\\Orvanta\\data\\app.so");
  EXPECT_TRUE(dump.modules[1].codeview.empty());
  // Module ranges are half-open: base and base + size - 1 are inside, base + size and base - 1 are
  // not.
  EXPECT_EQ(dump.FindModule(0x140000000), &exe);
  EXPECT_EQ(dump.FindModule(0x14001FFFF), &exe);
  EXPECT_EQ(dump.FindModule(0x140020000), nullptr);
  EXPECT_EQ(dump.FindModule(0x13FFFFFFF), nullptr);
  EXPECT_EQ(dump.FindModule(0x7FF800000010), &dump.modules[1]);

  ASSERT_EQ(dump.memory.size(), 1u);
  EXPECT_EQ(dump.memory[0].start, 0x10000u);
  EXPECT_EQ(dump.memory[0].bytes.size(), 32u);
}

// The builder always writes the thread and module list streams, here with count 0, so this covers
// empty required lists and an absent memory list and system information, not absent required
// streams.
TEST(MinidumpTest, OptionalPartsMayBeMissing) {
  MinidumpBuilder builder;
  TestException exception;
  exception.thread_id = 1;
  exception.code = 0x40000015;
  exception.context = false;
  builder.SetException(exception);  // no threads, modules, memory or system information
  const std::vector<uint8_t> file = builder.Build();
  Minidump dump;
  std::string error;
  ASSERT_TRUE(ReadMinidump(ByteView(file), &dump, &error)) << error;
  EXPECT_EQ(dump.exception.code, 0x40000015u);
  EXPECT_FALSE(dump.exception.has_registers);
  EXPECT_TRUE(dump.threads.empty());
  EXPECT_TRUE(dump.modules.empty());
  EXPECT_TRUE(dump.memory.empty());
}

// Some writers put four bytes of padding between a list's count and its
// records.
TEST(MinidumpTest, ListsMayHavePaddingAfterTheirCount) {
  // Copies the module list to the end of the file with four zero bytes after its count and
  // repoints its directory entry there; the old copy stays but nothing refers to it. Name and
  // CodeView offsets in the records are absolute, so they still resolve.
  MinidumpLayout layout;
  std::vector<uint8_t> file = SampleDump().Build(&layout);
  const uint32_t entry = layout.entry[MinidumpBuilder::kModuleList];
  const uint32_t old_rva = layout.stream[MinidumpBuilder::kModuleList];
  // Two 108-byte records after a 4-byte count: 220 bytes.
  const uint32_t old_size = 4 + 2 * 108;
  std::vector<uint8_t> padded(file.begin() + old_rva, file.begin() + old_rva + 4);
  // Growing from 4 to 8 bytes inserts the zero padding.
  padded.resize(8);
  padded.insert(padded.end(), file.begin() + old_rva + 4, file.begin() + old_rva + old_size);
  const uint32_t new_rva = static_cast<uint32_t>(file.size());
  file.insert(file.end(), padded.begin(), padded.end());
  // The new size is 224 = 8 + 2 * 108, the one size at which the reader takes records from offset
  // 8.
  Put32(file, entry + 4, padded.size());
  Put32(file, entry + 8, new_rva);

  Minidump dump;
  std::string error;
  ASSERT_TRUE(ReadMinidump(ByteView(file), &dump, &error)) << error;
  ASSERT_EQ(dump.modules.size(), 2u);
  EXPECT_EQ(dump.modules[0].path, "C:\\Program Files\\Orvanta\\orvanta.exe");
  EXPECT_EQ(dump.modules[1].base, 0x7FF800000000u);
}

// Build appends the system information body last, so any shorter copy leaves that stream, or
// something before it, running past the end, and every length must fail.
TEST(MinidumpTest, EveryTruncationIsOneLineOfError) {
  const std::vector<uint8_t> file = SampleDump().Build();
  for (size_t length = 0; length < file.size(); ++length) {
    // A copy of exactly `length` bytes, so that the sanitizer sees any read
    // past its end.
    const std::vector<uint8_t> cut(file.begin(), file.begin() + length);
    Minidump dump;
    std::string error;
    ASSERT_FALSE(ReadMinidump(ByteView(cut), &dump, &error)) << length;
    EXPECT_FALSE(error.empty()) << length;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // ReadMinidump clears the dump on failure, so nothing read before the error remains.
    EXPECT_TRUE(dump.modules.empty() && dump.threads.empty()) << length;
  }
}

TEST(MinidumpTest, DamagedFieldsAreNamed) {
  using Damage = std::function<void(std::vector<uint8_t>&, MinidumpLayout&)>;
  // `what` labels the failure output, `damage` edits a fresh file through its layout, and `error`
  // is the expected start of the message.
  struct Case {
    const char* what;
    Damage damage;
    const char* error;
  };
  // Numbers the cases rely on: the sample has 5 streams; 0xF8 is 248 bytes, short of the 256 a
  // context needs; each context is 0x4D0 = 1232 bytes; a memory list of size 2 cannot hold its
  // count; retyping the memory list's entry as exception makes a duplicate, and retyping an entry
  // as 0xFFFF, 0 or 100 removes that stream, since Parse ignores unknown types.
  const std::vector<Case> cases = {
      {"signature", [](auto& f, auto&) { f[0] = 'X'; }, "not a minidump (no MDMP signature)"},
      {"version", [](auto& f, auto&) { Put32(f, 4, 0xA794); },
       "unknown minidump format version 0xa794"},
      {"directory past the end", [](auto& f, auto&) { Put32(f, 12, 0xFFFFFFF0); },
       "the stream directory (5 entries at 0xfffffff0) runs past the end of the file"},
      {"huge stream count", [](auto& f, auto&) { Put32(f, 8, 0xFFFFFFFF); },
       "the stream directory (4294967295 entries at 0x20) runs past the end of the file"},
      {"directory on the header", [](auto& f, auto&) { Put32(f, 12, 4); },
       "the stream directory at 0x4 overlaps the file header"},
      {"stream on the header", [](auto& f, auto& l) { Put32(f, l.entry[kThreads] + 8, 16); },
       "the thread list at 0x10 overlaps the file header"},
      {"stream past the end",
       [](auto& f, auto& l) { Put32(f, l.entry[kModules] + 8, f.size() - 8); },
       "the module list (220 bytes at "},
      {"huge stream size", [](auto& f, auto& l) { Put32(f, l.entry[kThreads] + 4, 0xFFFFFFFF); },
       "the thread list (4294967295 bytes at "},
      {"huge thread count", [](auto& f, auto& l) { Put32(f, l.stream[kThreads], 0xFFFFFFFF); },
       "the thread list claims 4294967295 entries but holds 100 bytes"},
      {"module count one too many", [](auto& f, auto& l) { Put32(f, l.stream[kModules], 3); },
       "the module list claims 3 entries but holds 220 bytes"},
      {"empty list stream", [](auto& f, auto& l) { Put32(f, l.entry[kMemory] + 4, 2); },
       "the memory list is too short for its count"},
      {"module name past the end",
       [](auto& f, auto& l) { Put32(f, l.modules[1] + 20, f.size() - 2); }, "module 1's name at "},
      {"module name on the header", [](auto& f, auto& l) { Put32(f, l.modules[0] + 20, 0); },
       "module 0's name at 0x0 lies outside the file"},
      {"odd module name length", [](auto& f, auto& l) { Put32(f, Get32(f, l.modules[0] + 20), 7); },
       "module 0's name has a bad length (7 bytes)"},
      {"huge module name length",
       [](auto& f, auto& l) { Put32(f, Get32(f, l.modules[0] + 20), 0xFFFFFFFE); },
       "module 0's name has a bad length (4294967294 bytes)"},
      {"module name running past the end",
       [](auto& f, auto& l) {
         // Points module 0's name at the file's last 8 bytes, inside the system information body
         // after its architecture field, so that stream still passes.
         Put32(f, l.modules[0] + 20, f.size() - 8);
         // A 256-byte length there has only 4 bytes after it.
         Put32(f, f.size() - 8, 0x100);
       },
       "module 0's name (256 bytes at "},
      {"module wrapping the address space",
       [](auto& f, auto& l) { Put64(f, l.modules[0], 0xFFFFFFFFFFFF0000); },
       "module 0 at 0xffffffffffff0000 runs past the end of the address space"},
      {"CodeView record past the end",
       [](auto& f, auto& l) { Put32(f, l.modules[0] + 80, f.size()); },
       "module 0's CodeView record (30 bytes at "},
      {"stack memory past the end",
       [](auto& f, auto& l) { Put32(f, l.threads[0] + 36, f.size() - 0x100); },
       "thread 0's stack memory (1024 bytes at "},
      {"stack wrapping the address space",
       [](auto& f, auto& l) { Put64(f, l.threads[0] + 24, 0xFFFFFFFFFFFFFF00); },
       "thread 0's stack memory at 0xffffffffffffff00 runs past the end of the address space"},
      {"short thread context", [](auto& f, auto& l) { Put32(f, l.threads[0] + 40, 0xF8); },
       "thread 0's context is 248 bytes, too short for an x64 context"},
      {"thread context past the end",
       [](auto& f, auto& l) { Put32(f, l.threads[0] + 44, 0xFFFFFF00); },
       "thread 0's context (1232 bytes at 0xffffff00) lies past the end of the file"},
      {"exception context past the end",
       [](auto& f, auto& l) { Put32(f, l.stream[kException] + 164, f.size() - 0x10); },
       "the exception's context (1232 bytes at "},
      {"short exception stream", [](auto& f, auto& l) { Put32(f, l.entry[kException] + 4, 160); },
       "the exception stream is 160 bytes, not 168"},
      {"too many exception parameters",
       [](auto& f, auto& l) { Put32(f, l.stream[kException] + 32, 16); },
       "the exception record claims 16 parameters (at most 15)"},
      {"memory range past the end", [](auto& f, auto& l) { Put32(f, l.memory[0] + 8, 0x10000000); },
       "memory range 0 (268435456 bytes at "},
      {"two exception streams", [](auto& f, auto& l) { Put32(f, l.entry[kMemory], kException); },
       "two exception streams"},
      {"no exception stream", [](auto& f, auto& l) { Put32(f, l.entry[kException], 0xFFFF); },
       "no exception stream"},
      {"no module list", [](auto& f, auto& l) { Put32(f, l.entry[kModules], 0); },
       "no module list stream"},
      {"no thread list", [](auto& f, auto& l) { Put32(f, l.entry[kThreads], 100); },
       "no thread list stream"},
      {"an x86 process", [](auto& f, auto& l) { Put16(f, l.stream[kSystem], 0); },
       "the process was not an x64 process (processor architecture 0); only x64 reports are "
       "read"},
      {"short system information", [](auto& f, auto& l) { Put32(f, l.entry[kSystem] + 4, 1); },
       "the system information is 1 bytes, too short"},
  };
  for (const Case& c : cases) {
    MinidumpLayout layout;
    // Each case starts from a fresh sample, so damage never builds up across cases.
    std::vector<uint8_t> file = SampleDump().Build(&layout);
    c.damage(file, layout);
    Minidump dump;
    std::string error;
    EXPECT_FALSE(ReadMinidump(ByteView(file), &dump, &error)) << c.what;
    // rfind at position 0 can only match at the start, so this is a prefix check; prefixes ending
    // in "bytes at " stop where the offset depends on Build's layout.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << c.what << ": " << error;
  }
}

}  // namespace
}  // namespace orvanta_crash
