// Feeds arbitrary bytes to the minidump reader, the PE reader and the stack
// walk through both. The input is a 32-bit little-endian length L, then L
// bytes of a PE image, then the minidump; the image stands for the binary
// of every module in the dump, so its unwind data drives the walk. A read
// report must hold together: the frames start at the faulting RIP, every
// view lies inside the input, and the report text is whole lines. The same
// bytes also go in as addr2line output. Seeds (fuzz_seeds/orvanta_crash/,
// made by orvanta_crash_fuzz_seeds) and a dictionary of the formats'
// signatures get the fuzzer past the headers.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tools/orvanta_crash/address_space.h"
#include "tools/orvanta_crash/build_id.h"
#include "tools/orvanta_crash/crash_report.h"
#include "tools/orvanta_crash/minidump.h"
#include "tools/orvanta_crash/module_files.h"
#include "tools/orvanta_crash/pe_image.h"
#include "tools/orvanta_crash/stack_walker.h"
#include "tools/orvanta_crash/symbolizer.h"

namespace {

using orvanta_crash::ByteView;

// Without a symbols folder the report must not look anything up.
class NoSymbolizer : public orvanta_crash::Symbolizer {
 public:
  bool Lookup(const std::string&, const std::vector<uint64_t>&,
              std::vector<orvanta_crash::SourceStack>*, std::string*) override {
    abort();
  }
};

void Check(bool condition) {
  if (!condition) abort();
}

bool Inside(ByteView part, const uint8_t* data, size_t size) {
  return part.empty() || (part.data() >= data && part.data() + part.size() <= data + size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<orvanta_crash::SourceStack> sources;
  orvanta_crash::ParseAddr2lineOutput(std::string(reinterpret_cast<const char*>(data), size), 2,
                                      &sources);

  uint32_t image_size = 0;
  ByteView(data, size).Read(0, &image_size);
  const size_t header = std::min<size_t>(size, 4);
  const size_t image_bytes = std::min<size_t>(image_size, size - header);
  orvanta_crash::PeImage image;
  std::string error;
  const bool have_image = orvanta_crash::PeImage::Parse(
      std::vector<uint8_t>(data + header, data + header + image_bytes), &image, &error);
  Check(have_image || !error.empty());

  const uint8_t* dump_data = data + header + image_bytes;
  const size_t dump_size = size - header - image_bytes;
  orvanta_crash::Minidump dump;
  if (!orvanta_crash::ReadMinidump(ByteView(dump_data, dump_size), &dump, &error)) {
    Check(!error.empty() && error.find('\n') == std::string::npos);
    return 0;
  }
  for (const orvanta_crash::DumpThread& thread : dump.threads) {
    Check(Inside(thread.stack.bytes, dump_data, dump_size));
  }
  for (const orvanta_crash::MemoryRange& range : dump.memory) {
    Check(Inside(range.bytes, dump_data, dump_size));
  }
  std::vector<orvanta_crash::WalkModule> modules;
  for (const orvanta_crash::DumpModule& module : dump.modules) {
    Check(Inside(module.codeview, dump_data, dump_size));
    orvanta_crash::BuildId(module.codeview);
    orvanta_crash::ModuleFileName(module.path);
    if (have_image) {
      orvanta_crash::CheckBuild(module, image, ByteView(), orvanta_crash::FileKind::kBinary);
    }
    modules.push_back({module.base, module.size, have_image ? &image : nullptr, module.path});
  }

  if (dump.exception.has_registers) {
    constexpr size_t kMaxFrames = 64;
    const orvanta_crash::StackWalk walk = orvanta_crash::WalkStack(
        dump.exception.registers, orvanta_crash::AddressSpace(dump), modules, kMaxFrames);
    Check(!walk.frames.empty() && walk.frames.size() <= kMaxFrames);
    Check(walk.frames[0].address == dump.exception.registers.rip);
  }

  NoSymbolizer symbolizer;
  std::ostringstream out;
  orvanta_crash::WriteReport(dump, orvanta_crash::ReportOptions(), symbolizer, out);
  const std::string report = out.str();
  Check(report.rfind("exception: 0x", 0) == 0 && report.back() == '\n');
  return 0;
}
