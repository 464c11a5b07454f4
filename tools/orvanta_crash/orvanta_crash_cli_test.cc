/*
 * Drives RunOrvantaCrash in-process through string streams and checks its exit status, out and
 * err. The tests cover help, version and each usage error, and the report printed for a synthetic
 * access violation. They also require one failure line for every truncation of that dump and for
 * paths that are not readable dumps. With the real test DLL and mingw addr2line present, they
 * check that function names and source lines appear only when the build ids match. Dumps are
 * assembled with MinidumpBuilder and written into temporary folders.
 */
#include "tools/orvanta_crash/orvanta_crash_cli.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "orvanta/version.h"
#include "tools/orvanta_crash/crash_fixture_testing.h"
#include "tools/orvanta_crash/minidump_builder_testing.h"
#include "tools/orvanta_crash/pe_image.h"
#include "tools/orvanta_crash/run_process.h"
#include "tools/orvanta_crash/temp_folder_testing.h"

namespace orvanta_crash {
namespace {

struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// Collects both streams as strings so each test can compare them whole.
ToolRun RunTool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = RunOrvantaCrash(args, out, err);
  return {status, out.str(), err.str()};
}

TEST(OrvantaCrashCliTest, HelpVersionAndUsage) {
  TempFolder folder;
  // Usage output is checked by its first line only, so the rest of the text can change without
  // breaking these tests.
  const std::string usage_start = "usage: orvanta-crash DUMP [--binaries DIR] [--symbols DIR]\n";
  ToolRun run = RunTool({"-h"});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(run.out.rfind(usage_start, 0), 0u);
  EXPECT_EQ(run.err, "");
  // A dump path and an unknown option before --help do not stop help, because help is scanned
  // before anything else is parsed.
  run = RunTool({"x.dmp", "--bogus", "--help"});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(run.out.rfind(usage_start, 0), 0u);
  run = RunTool({"--version"});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(run.out, "orvanta-crash " ORV_PRODUCT_VERSION "\n");

  // Each row pairs the arguments with the problem line expected before the usage text.
  // folder.Touch makes a plain file, so a path to it fails the folder check.
  const std::vector<std::pair<std::vector<std::string>, std::string>> usage_errors = {
      {{}, "no report given"},
      {{"a.dmp", "b.dmp"}, "one report at a time"},
      {{"a.dmp", "--bogus"}, "unknown option '--bogus'"},
      {{"a.dmp", "--symbols"}, "--symbols needs a folder"},
      {{"a.dmp", "--binaries", folder.Path("missing")},
       "--binaries: '" + folder.Path("missing") + "' is not a folder"},
      {{"a.dmp", "--symbols=" + folder.Touch("file")},
       "--symbols: '" + folder.Path("file") + "' is not a folder"},
      {{"a.dmp", "--binaries="}, "--binaries: '' is not a folder"},
  };
  for (const auto& [args, problem] : usage_errors) {
    run = RunTool(args);
    EXPECT_EQ(run.status, kExitUsage) << problem;
    // Usage errors write nothing to out.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("orvanta-crash: " + problem + "\n" + usage_start, 0), 0u) << run.err;
  }
}

// An access violation in app.so, called from orvanta.exe.
std::vector<uint8_t> AccessViolation() {
  TestThread thread;
  thread.id = 4242;
  thread.stack_start = 0x10000000;
  // Words on the stack from RSP upward. 0x140005120 falls in orvanta.exe and 0x7FF800000300 in
  // app.so, and they become the scanned frames #1 and #2. 0x10 and 0x1234 fall in no module.
  // 0x7FF800010000 is app.so's base plus its size 0x10000, one past its end, so it is no frame
  // either.
  thread.stack = Words({0x10, 0x140005120, 0x1234, 0x7FF800000300, 0x7FF800010000});
  TestException exception;
  exception.thread_id = 4242;
  exception.code = 0xC0000005;
  exception.address = 0x7FF800001A2B;
  // The expected report prints this code and these two parameters as "(access violation) writing
  // 0x0".
  exception.parameters = {1, 0};
  // RIP equals the exception address, 0x1A2B past app.so's base, which the report prints as
  // app.so+0x1a2b.
  exception.registers.rip = 0x7FF800001A2B;
  exception.registers.gpr[kRsp] = 0x10000000;
  TestModule exe;
  exe.base = 0x140000000;
  exe.size = 0x20000;
  exe.path = "C:\\Users\\u\\AppData\\Local\\Orvanta\\orvanta.exe";
  TestModule app;
  app.base = 0x7FF800000000;
  app.size = 0x10000;
  app.path = "C:\\Users\\u\\AppData\\Local\\Orvanta\\data\\app.so";
  MinidumpBuilder builder;
  builder.AddThread(thread).AddModule(exe).AddModule(app).SetException(exception);
  builder.SetArchitecture(MinidumpBuilder::kAmd64);
  return builder.Build();
}

TEST(OrvantaCrashCliTest, PrintsTheReport) {
  TempFolder folder;
  const ToolRun run = RunTool({folder.Write("orvanta-20250101-000000-1.dmp", AccessViolation())});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(run.err, "");
  // No folders are given, so the stack is scanned and each module line shows only name, base and
  // size.
  EXPECT_EQ(run.out,
            "exception: 0xC0000005 (access violation) writing 0x0\n"
            "thread: 4242\n"
            "fault: app.so+0x1a2b\n"
            "stack of thread 4242, found by scanning the stack memory (no --binaries):\n"
            "  #0 app.so+0x1a2b\n"
            "  #1 orvanta.exe+0x5120 (scanned)\n"
            "  #2 app.so+0x300 (scanned)\n"
            "modules:\n"
            "  orvanta.exe 0x140000000 size 0x20000\n"
            "  app.so 0x7ff800000000 size 0x10000\n");
}

TEST(OrvantaCrashCliTest, AnyTruncationIsOneLineAndStatusOne) {
  TempFolder folder;
  const std::vector<uint8_t> file = AccessViolation();
  const std::string path = folder.Write("cut.dmp", file);
  // The length is tested and then decremented, so the passes run from the full size minus one down
  // to zero, and every shorter prefix must fail cleanly.
  for (size_t length = file.size(); length-- > 0;) {
    std::filesystem::resize_file(path, length);
    const ToolRun run = RunTool({path});
    // ASSERT stops the loop at the first bad length instead of repeating the same failure for
    // every shorter one.
    ASSERT_EQ(run.status, kExitFailed) << length;
    EXPECT_EQ(run.out, "") << length;
    ASSERT_EQ(run.err.rfind("orvanta-crash: " + path + ": ", 0), 0u) << run.err;
    // The only newline is the final one, so the message is exactly one line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  }
}

TEST(OrvantaCrashCliTest, WhatIsNotAReadableFileIsOneLine) {
  TempFolder folder;
  // A FIFO exists but is not a plain file, and the expected message shows that it is refused by
  // its type, like a folder.
  ASSERT_EQ(mkfifo(folder.Path("fifo").c_str(), 0600), 0);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {folder.Path("missing.dmp"), "no such file"},
      {folder.path(), "not a plain file"},
      {folder.Path("fifo"), "not a plain file"},
      {folder.Write("text.dmp", {'h', 'e', 'l', 'l', 'o'}), "too short for a minidump (5 bytes)"},
  };
  for (const auto& [path, what] : cases) {
    const ToolRun run = RunTool({path});
    EXPECT_EQ(run.status, kExitFailed) << path;
    EXPECT_EQ(run.err, "orvanta-crash: " + path + ": " + what + "\n");
  }
}

bool HaveAddr2line() {
  std::string output, error;
  // A failed run of the tool's --version skips the fixture tests instead of failing them.
  return RunProcess({"x86_64-w64-mingw32-addr2line", "--version"}, 1 << 20, &output, &error);
}

// A fault in the test DLL's FixtureWrite, called by FixtureCaller, read
// with the DLL's stripped binary and its debug file as they are shipped.
class FixtureReportTest : public testing::Test {
 protected:
  // Load address and stack base of the synthetic dump; each RVA below is added to kLoad.
  static constexpr uint64_t kLoad = 0x7FF612340000;
  static constexpr uint64_t kStack = 0x10000000;

  void SetUp() override {
    if (FixtureFolder().empty()) GTEST_SKIP() << "the test DLL was not built";
    if (!HaveAddr2line()) GTEST_SKIP() << "x86_64-w64-mingw32-addr2line is not installed";
    const std::vector<uint8_t> bytes = FileBytes(FixtureBinary());
    std::string error;
    ASSERT_TRUE(PeImage::Parse(bytes, &binary_, &error)) << error;
    // write_ comes from the DLL's exports, and return_ is the value ReturnRvaOfCall gives for
    // FixtureCaller's call to it, so the expected offsets follow the compiled code rather than
    // fixed numbers.
    const std::map<std::string, uint32_t> rvas = ExportedRvas(bytes);
    write_ = rvas.at("FixtureWrite");
    return_ = ReturnRvaOfCall(bytes, rvas.at("FixtureCaller"), write_);
    module_.base = kLoad;
    // The module record copies the binary's own size, time, checksum and CodeView record, so the
    // binary matches by build id.
    module_.size = binary_.size_of_image();
    module_.timestamp = binary_.timestamp();
    module_.checksum = binary_.checksum();
    module_.path = "C:\\Orvanta\\crash_fixture.dll";
    module_.codeview = binary_.codeview().ToVector();
  }

  std::string Dump() const {
    TestThread thread;
    thread.id = 4242;
    thread.stack_start = kStack;
    thread.stack.resize(0x1000);  // zeros above the return address: the thread's start
    // The single return address at RSP is what makes frame #1 FixtureCaller.
    Put64(thread.stack, 0, kLoad + return_);
    TestException exception;
    exception.thread_id = 4242;
    exception.code = 0xC0000005;
    exception.address = kLoad + write_;
    exception.parameters = {1, 0};
    exception.registers.rip = kLoad + write_;
    exception.registers.gpr[kRsp] = kStack;
    TestModule exe;
    exe.base = 0x140000000;
    exe.size = 0x20000;
    exe.path = "C:\\Orvanta\\orvanta.exe";
    MinidumpBuilder builder;
    // orvanta.exe is recorded but absent from the fixture folders, which gives the "no
    // orvanta.exe" module line.
    builder.AddThread(thread).AddModule(module_).AddModule(exe).SetException(exception);
    return folder_.Write("fixture.dmp", builder.Build());
  }

  static std::string Source(const char* marker) {
    // The line number comes from a marker in the fixture source, so editing that source does not
    // break the expected text.
    return std::string(ORV_CRASH_FIXTURE_SOURCE) + ":" + std::to_string(MarkerLine(marker));
  }
  static std::string Hex(uint64_t value) {
    std::ostringstream text;
    text << "0x" << std::hex << value;
    return text.str();
  }

  TempFolder folder_;
  PeImage binary_;
  uint32_t write_ = 0;
  uint32_t return_ = 0;
  TestModule module_;
};

TEST_F(FixtureReportTest, NamesTheFunctionAndLineOfTheFault) {
  const ToolRun run =
      RunTool({Dump(), "--binaries", FixtureBinaries(), "--symbols=" + FixtureSymbols()});
  EXPECT_EQ(run.status, kExitOk);
  EXPECT_EQ(run.err, "");
  // Rebuilds the build id as the report prints it: bytes 4 to 23 of the CodeView record, two
  // lowercase hex digits each, 40 digits in all.
  const std::string build_id = [&] {
    std::string hex;
    char digits[3];
    for (size_t i = 4; i < 24; ++i) {
      std::snprintf(digits, sizeof(digits), "%02x", module_.codeview[i]);
      hex += digits;
    }
    return hex;
  }();
  EXPECT_EQ(run.out,
            "exception: 0xC0000005 (access violation) writing 0x0\n"
            "thread: 4242\n"
            "fault: crash_fixture.dll+" +
                Hex(write_) + " FixtureWrite at " + Source("fault") +
                "\n"
                "stack of thread 4242, walked with the binaries' unwind data:\n"
                "  #0 crash_fixture.dll+" +
                Hex(write_) + " FixtureWrite at " + Source("fault") +
                "\n"
                "  #1 crash_fixture.dll+" +
                Hex(return_) + " FixtureCaller at " + Source("call") +
                "\n"
                "modules:\n"
                "  crash_fixture.dll 0x7ff612340000 size " +
                Hex(module_.size) + " build id " + build_id +
                ": binary matches, symbols match\n"
                "  orvanta.exe 0x140000000 size 0x20000: binary: no orvanta.exe, symbols: no "
                "orvanta.exe.debug\n");
}

TEST_F(FixtureReportTest, GivesNoLinesFromAnotherBuild) {
  module_.codeview[8] ^= 1;  // another build id
  const ToolRun run = RunTool({Dump(), "--symbols", FixtureSymbols()});
  EXPECT_EQ(run.status, kExitOk);
  // No "Fixture" anywhere means the mismatched debug file supplied no function name, while the
  // fault is still printed as module plus offset.
  EXPECT_EQ(run.out.find("Fixture"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("fault: crash_fixture.dll+" + Hex(write_) + "\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(": symbols do not match (build id "), std::string::npos) << run.out;

  // Without a build id in the report, the binary's vouches for the debug file.
  module_.codeview.clear();
  // --binaries is given so that the binary's record can serve as the fallback for the debug file;
  // the module line then says that the binary matched with no build id to compare.
  const ToolRun vouched =
      RunTool({Dump(), "--binaries", FixtureBinaries(), "--symbols", FixtureSymbols()});
  EXPECT_NE(vouched.out.find("fault: crash_fixture.dll+" + Hex(write_) + " FixtureWrite at "),
            std::string::npos)
      << vouched.out;
  EXPECT_NE(vouched.out.find(": binary matches (no build id to compare), symbols match\n"),
            std::string::npos)
      << vouched.out;
}

}  // namespace
}  // namespace orvanta_crash
