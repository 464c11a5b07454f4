/*
 * Checks WriteReport's whole text against a dump built in memory. The dump holds plugin.dll, whose
 * binary and debug file of the same build are written to temporary folders, and orvanta.exe, for
 * which no files exist. Each test adjusts the builder or the folders and then calls Report(),
 * which builds the dump, reads it back and writes the report. FakeSymbolizer answers from a table
 * and records every call, so the tests can check which addresses were asked for and how often.
 */
#include "tools/orvanta_crash/crash_report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tools/orvanta_crash/minidump_builder_testing.h"
#include "tools/orvanta_crash/pe_builder_testing.h"
#include "tools/orvanta_crash/temp_folder_testing.h"

namespace orvanta_crash {
namespace {

constexpr uint64_t kStackStart = 0x10000000;
// The stack pointer at the fault; the leaf's return address is stored here.
constexpr uint64_t kTop = kStackStart + 0x100;
constexpr uint64_t kPlugin = 0x7FF612340000;
constexpr uint64_t kExe = 0x140000000;
// Different from kPlugin, so the expected lookups show that offsets are rebased onto the debug
// file's base.
constexpr uint64_t kDebugBase = 0x180000000;

// Answers from a table and remembers what it was asked.
class FakeSymbolizer : public Symbolizer {
 public:
  // When `fail` is set, it returns the error without touching `sources`. An unknown address gets a
  // location with an empty function and file, which WriteAddress prints nothing for.
  bool Lookup(const std::string& debug_file, const std::vector<uint64_t>& addresses,
              std::vector<SourceStack>* sources, std::string* error) override {
    // Recorded before any failure, so failing calls are counted as well.
    calls.push_back({debug_file, addresses});
    if (!fail.empty()) {
      *error = fail;
      return false;
    }
    sources->clear();
    for (uint64_t address : addresses) {
      auto found = answers.find(address);
      sources->push_back(found != answers.end() ? found->second : SourceStack{{"", ""}});
    }
    return true;
  }

  std::map<uint64_t, SourceStack> answers;
  std::string fail;
  std::vector<std::pair<std::string, std::vector<uint64_t>>> calls;
};

// plugin.dll: a leaf function at 0x1010 and, at 0x1100, a function that
// allocates 0x18 bytes; orvanta.exe, for which no files are at hand.
class CrashReportTest : public testing::Test {
 protected:
  // The binary, the debug file and the dump's plugin.dll all carry CodeViewRecord(0xA0, 1), so
  // both files match. Only 0x1100–0x1180 has unwind data, so the function at 0x1010 is treated as
  // a leaf.
  void SetUp() override {
    PeBuilder binary;
    binary.SetCodeView(CodeViewRecord(0xA0, 1));
    binary.AddCode(std::vector<uint8_t>(0x200, 0x90));
    binary.AddFunction(0x1100, 0x1180,
                       binary.AddUnwindInfo(UnwindInfoBytes(4, {UnwindCodeSlot(4, 2, 2)})));
    folders_.Write("binaries/plugin.dll", binary.Build());
    PeBuilder debug;
    debug.SetImageBase(kDebugBase).SetCodeView(CodeViewRecord(0xA0, 1));
    debug_path_ = folders_.Write("symbols/plugin.dll.debug", debug.Build());

    AddStack();
    TestException exception;
    exception.thread_id = 9;
    // Expected in the reports as "integer divide by zero"; no parameters are decoded for it.
    exception.code = 0xC0000094;
    exception.address = kPlugin + 0x1010;
    exception.registers.rip = kPlugin + 0x1010;
    exception.registers.gpr[kRsp] = kTop;
    builder_.SetException(exception);
    TestModule plugin;
    plugin.base = kPlugin;
    // The expected output shows this size as 0x50000.
    plugin.size = PeBuilder::kSizeOfImage;
    plugin.path = "C:\\Orvanta\\plugins\\plugin.dll";
    plugin.codeview = CodeViewRecord(0xA0, 1);
    TestModule exe;
    exe.base = kExe;
    exe.size = 0x20000;
    exe.path = "C:\\Orvanta\\orvanta.exe";
    builder_.AddModule(plugin).AddModule(exe);
  }

  void AddStack() {
    TestThread thread;
    thread.id = 9;
    thread.stack_start = kStackStart;
    thread.stack.resize(0x200);
    // Unwinding the function at 0x1100 skips its 0x18-byte allocation: kTop + 8 + 0x18 = kTop +
    // 0x20, where the next return address is.
    Put64(thread.stack, kTop - kStackStart, kPlugin + 0x1105);         // the leaf's caller
    Put64(thread.stack, kTop + 0x20 - kStackStart, kExe + 0x40);       // its caller
    // This word lies in no module, so the scan passes over it and no frame shows it.
    Put64(thread.stack, kTop + 0x30 - kStackStart, 0x12345);           // no module
    // Reached only by scanning, after unwinding stops at orvanta.exe, which has no binary.
    Put64(thread.stack, kTop + 0x38 - kStackStart, kPlugin + 0x1020);  // found by the scan
    builder_.AddThread(thread);
  }

  // A failed parse is reported through EXPECT_TRUE, but the report is still written from whatever
  // `dump_` holds.
  std::string Report(const ReportOptions& options, Symbolizer& symbolizer) {
    file_ = builder_.Build();
    std::string error;
    EXPECT_TRUE(ReadMinidump(ByteView(file_), &dump_, &error)) << error;
    std::ostringstream out;
    WriteReport(dump_, options, symbolizer, out);
    return out.str();
  }
  ReportOptions Folders() const {
    ReportOptions options;
    options.binaries_folder = folders_.Path("binaries");
    options.symbols_folder = folders_.Path("symbols");
    return options;
  }

  TempFolder folders_;
  std::string debug_path_;
  MinidumpBuilder builder_;
  std::vector<uint8_t> file_;
  Minidump dump_;
};

// With no folders, every frame after #0 comes from scanning, the module lines have no notes, and
// the symbolizer is never called.
TEST_F(CrashReportTest, ScansWithoutBinariesAndNamesModulesOnly) {
  FakeSymbolizer symbolizer;
  EXPECT_EQ(Report(ReportOptions(), symbolizer),
            "exception: 0xC0000094 (integer divide by zero)\n"
            "thread: 9\n"
            "fault: plugin.dll+0x1010\n"
            "stack of thread 9, found by scanning the stack memory (no --binaries):\n"
            "  #0 plugin.dll+0x1010\n"
            "  #1 plugin.dll+0x1105 (scanned)\n"
            "  #2 orvanta.exe+0x40 (scanned)\n"
            "  #3 plugin.dll+0x1020 (scanned)\n"
            "modules:\n"
            "  plugin.dll 0x7ff612340000 size 0x50000 build id "
            "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf01000000\n"
            "  orvanta.exe 0x140000000 size 0x20000\n");
  EXPECT_TRUE(symbolizer.calls.empty());
}

TEST_F(CrashReportTest, UnwindsWithBinariesAndAsksForSourcesOnceAModule) {
  FakeSymbolizer symbolizer;
  // The answers are keyed by rebased lookup addresses: the fault at 0x1010 exactly, frame #1's
  // 0x1105 at 0x1104, and frame #3's 0x1020 at 0x101F. orvanta.exe+0x40 is not asked for, because
  // that module has no debug file.
  symbolizer.answers[kDebugBase + 0x1010] = {{"Leaf()", "src/leaf.cc:3"}};
  symbolizer.answers[kDebugBase + 0x1104] = {{"Inner", "a.cc:5"}, {"Outer()", "a.cc:9"}};
  // A file without a function prints as " at b.cc" alone.
  symbolizer.answers[kDebugBase + 0x101F] = {{"", "b.cc"}};
  EXPECT_EQ(Report(Folders(), symbolizer),
            "exception: 0xC0000094 (integer divide by zero)\n"
            "thread: 9\n"
            "fault: plugin.dll+0x1010 Leaf() at src/leaf.cc:3\n"
            "stack of thread 9, walked with the binaries' unwind data:\n"
            "  #0 plugin.dll+0x1010 Leaf() at src/leaf.cc:3\n"
            "  #1 plugin.dll+0x1105 Inner at a.cc:5\n"
            "       inlined into Outer() at a.cc:9\n"
            "  #2 orvanta.exe+0x40\n"
            "  #3 plugin.dll+0x1020 (scanned) at b.cc\n"
            "  unwinding stopped: no binary at hand for orvanta.exe\n"
            "modules:\n"
            "  plugin.dll 0x7ff612340000 size 0x50000 build id "
            "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf01000000: binary matches, symbols match\n"
            "  orvanta.exe 0x140000000 size 0x20000: binary: no orvanta.exe, symbols: no "
            "orvanta.exe.debug\n");
  // The fault exactly, return addresses inside their calls; each once.
  ASSERT_EQ(symbolizer.calls.size(), 1u);
  EXPECT_EQ(symbolizer.calls[0].first, debug_path_);
  EXPECT_EQ(symbolizer.calls[0].second,
            (std::vector<uint64_t>{kDebugBase + 0x1010, kDebugBase + 0x101F, kDebugBase + 0x1104}));
}

// Files built with CodeViewRecord(0xB0, 1) give a different build id, so both are rejected with
// both ids in the note. A file holding only "MZ" cannot be parsed and counts as unusable.
TEST_F(CrashReportTest, FilesOfAnotherBuildAreNotUsed) {
  PeBuilder other;
  other.SetCodeView(CodeViewRecord(0xB0, 1));
  folders_.Write("binaries/plugin.dll", other.Build());
  folders_.Write("symbols/plugin.dll.debug", other.Build());
  folders_.Write("binaries/orvanta.exe", {'M', 'Z'});
  FakeSymbolizer symbolizer;
  const std::string report = Report(Folders(), symbolizer);
  EXPECT_TRUE(symbolizer.calls.empty());
  const std::string id_a = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf01000000";
  const std::string id_b = "b0b1b2b3b4b5b6b7b8b9babbbcbdbebf01000000";
  EXPECT_NE(report.find("  plugin.dll 0x7ff612340000 size 0x50000 build id " + id_a +
                        ": binary does not match (build id " + id_a + " in the report, " + id_b +
                        " in the file), symbols do not match (build id " + id_a +
                        " in the report, " + id_b + " in the file)\n"),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("  orvanta.exe 0x140000000 size 0x20000: binary: orvanta.exe unusable "
                        "(not a Windows image (no MZ and PE signatures)), symbols: no "
                        "orvanta.exe.debug\n"),
            std::string::npos)
      << report;
  // Without the binary the stack is scanned from the start.
  EXPECT_NE(report.find("  #1 plugin.dll+0x1105 (scanned)\n"), std::string::npos) << report;
  // With plugin.dll's binary rejected, no module has unwind data.
  EXPECT_NE(report.find("  unwinding stopped: no binary at hand for plugin.dll\n"),
            std::string::npos)
      << report;
}

// The error appears once, after the module's notes; the fault is printed without a source.
TEST_F(CrashReportTest, ASymbolizerThatFailsIsNamedOnce) {
  FakeSymbolizer symbolizer;
  symbolizer.fail = "addr2line exited with status 1";
  const std::string report = Report(Folders(), symbolizer);
  EXPECT_EQ(symbolizer.calls.size(), 1u);
  EXPECT_NE(report.find("fault: plugin.dll+0x1010\n"), std::string::npos) << report;
  EXPECT_NE(report.find(": binary matches, symbols match, but they could not be read: "
                        "addr2line exited with status 1\n"),
            std::string::npos)
      << report;
}

TEST_F(CrashReportTest, DetailsOfTheException) {
  struct Case {
    uint32_t code;
    std::vector<uint64_t> parameters;
    uint64_t address;
    const char* lines;
  };
  // The access kinds 1, 0 and 8 give writing, reading and executing; a single parameter adds
  // nothing; and stack overflow is not decoded. An address outside every module prints as raw hex.
  const std::vector<Case> cases = {
      {0xC0000005,
       {1, 0},
       kPlugin + 0x1010,
       "exception: 0xC0000005 (access violation) writing 0x0\nthread: 9\n"
       "fault: plugin.dll+0x1010\n"},
      {0xC0000005,
       {0, 0xDEADBEEF},
       kPlugin + 0x1010,
       "exception: 0xC0000005 (access violation) reading 0xdeadbeef\nthread: 9\n"},
      {0xC0000005,
       {8, 0x1234},
       0x1234,
       "exception: 0xC0000005 (access violation) executing 0x1234\nthread: 9\n"
       "fault: 0x1234\n"},
      {0xC0000005, {1}, kPlugin, "exception: 0xC0000005 (access violation)\nthread: 9\n"},
      {0xC00000FD, {1, 0x7000}, kPlugin, "exception: 0xC00000FD (stack overflow)\n"},
      {0x40000015,
       {},
       kExe + 0x1F,
       "exception: 0x40000015 (fatal application exit)\nthread: 9\n"
       "fault: orvanta.exe+0x1f\n"},
      {0xE0001234,
       {},
       0xDEAD0000,
       "exception: 0xE0001234 (unknown exception)\nthread: 9\nfault: 0xdead0000\n"},
  };
  for (const Case& c : cases) {
    TestException exception;
    exception.thread_id = 9;
    exception.code = c.code;
    exception.parameters = c.parameters;
    exception.address = c.address;
    exception.registers.rip = c.address;
    exception.registers.gpr[kRsp] = kTop;
    builder_.SetException(exception);
    FakeSymbolizer symbolizer;
    const std::string report = Report(ReportOptions(), symbolizer);
    // rfind(…, 0) == 0 checks only that the report starts with the expected lines.
    EXPECT_EQ(report.rfind(c.lines, 0), 0u) << report;
  }
}

TEST_F(CrashReportTest, WithoutAContextThereIsNoStack) {
  TestException exception;
  // Neither the exception nor the thread list supplies a context, so no walk is done.
  exception.thread_id = 77;  // not in the thread list either
  exception.code = 0xC0000409;
  exception.address = kExe + 0x10;
  exception.context = false;
  builder_.SetException(exception);
  FakeSymbolizer symbolizer;
  EXPECT_EQ(Report(ReportOptions(), symbolizer),
            "exception: 0xC0000409 (stack buffer overrun)\n"
            "thread: 77\n"
            "fault: orvanta.exe+0x10\n"
            "stack of thread 77: the report holds no register context for it\n"
            "modules:\n"
            "  plugin.dll 0x7ff612340000 size 0x50000 build id "
            "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf01000000\n"
            "  orvanta.exe 0x140000000 size 0x20000\n");
}

}  // namespace
}  // namespace orvanta_crash
