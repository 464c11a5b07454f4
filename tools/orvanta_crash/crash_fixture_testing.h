// The tests' own DLL (testdata/, built by crash_fixture.cmake with the
// mingw-w64 cross compiler): where it is, its exported functions' RVAs
// (read from the export table here, not by the code under test) and the
// lines of its source the tests look for. Without the cross compiler the
// folder is "" and the tests that need the DLL are skipped.
#ifndef TOOLS_ORVANTA_CRASH_CRASH_FIXTURE_TESTING_H_
#define TOOLS_ORVANTA_CRASH_CRASH_FIXTURE_TESTING_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace orvanta_crash {

inline std::string FixtureFolder() { return ORV_CRASH_FIXTURE_DIR; }
inline std::string FixtureBinaries() { return FixtureFolder() + "/binaries"; }
inline std::string FixtureSymbols() { return FixtureFolder() + "/symbols"; }
inline std::string FixtureBinary() { return FixtureBinaries() + "/crash_fixture.dll"; }
inline std::string FixtureDebugFile() { return FixtureSymbols() + "/crash_fixture.dll.debug"; }

#define ORV_SKIP_WITHOUT_FIXTURE()                                             \
  if (::orvanta_crash::FixtureFolder().empty())                                \
  GTEST_SKIP() << "x86_64-w64-mingw32-g++ was not found when configuring, so " \
                  "the test DLL was not built"

inline std::vector<uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline uint32_t ImageU16(const std::vector<uint8_t>& image, size_t at) {
  return uint32_t{image.at(at)} | uint32_t{image.at(at + 1)} << 8;
}
inline uint32_t ImageU32(const std::vector<uint8_t>& image, size_t at) {
  return ImageU16(image, at) | ImageU16(image, at + 2) << 16;
}

// Where the byte at `rva` is in the file.
inline size_t FileOffset(const std::vector<uint8_t>& image, uint32_t rva) {
  const uint32_t pe = ImageU32(image, 0x3C);
  const uint32_t sections = pe + 24 + ImageU16(image, pe + 20);
  for (uint32_t i = 0; i < ImageU16(image, pe + 6); ++i) {
    const uint32_t header = sections + 40 * i;
    const uint32_t start = ImageU32(image, header + 12);
    if (rva >= start && rva < start + ImageU32(image, header + 16)) {
      return ImageU32(image, header + 20) + rva - start;
    }
  }
  ADD_FAILURE() << "RVA " << rva << " is in no section";
  return 0;
}

// The exported names and their RVAs, from the export directory.
inline std::map<std::string, uint32_t> ExportedRvas(const std::vector<uint8_t>& image) {
  auto u32 = [&](size_t at) { return ImageU32(image, at); };
  auto offset = [&](uint32_t rva) { return FileOffset(image, rva); };
  const size_t exports = offset(u32(u32(0x3C) + 24 + 112));
  std::map<std::string, uint32_t> rvas;
  for (uint32_t i = 0; i < u32(exports + 24); ++i) {
    const char* name =
        reinterpret_cast<const char*>(&image.at(offset(u32(offset(u32(exports + 32)) + 4 * i))));
    const uint32_t ordinal = ImageU16(image, offset(u32(exports + 36)) + 2 * i);
    rvas[name] = u32(offset(u32(exports + 28)) + 4 * ordinal);
  }
  return rvas;
}

// The return address (RVA) of the first "call rel32" to `callee` in the
// code from `caller`.
inline uint32_t ReturnRvaOfCall(const std::vector<uint8_t>& image, uint32_t caller,
                                uint32_t callee) {
  const size_t start = FileOffset(image, caller);
  for (uint32_t i = 0; i < 0x100; ++i) {
    const uint32_t after = caller + i + 5;
    if (image.at(start + i) == 0xE8 && after + ImageU32(image, start + i + 1) == callee) {
      return after;
    }
  }
  ADD_FAILURE() << "no call to " << callee << " after " << caller;
  return 0;
}

// The number of the fixture source's line with "marker: <marker>".
inline int MarkerLine(const std::string& marker) {
  std::ifstream in(ORV_CRASH_FIXTURE_SOURCE);
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.find("// marker: " + marker) != std::string::npos) return number;
  }
  ADD_FAILURE() << "no marker '" << marker << "' in " << ORV_CRASH_FIXTURE_SOURCE;
  return 0;
}

}  // namespace orvanta_crash

#endif  // TOOLS_ORVANTA_CRASH_CRASH_FIXTURE_TESTING_H_
