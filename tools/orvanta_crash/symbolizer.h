// Source locations for code addresses from a module's debug file.
//
// Addr2lineSymbolizer runs the mingw-w64 addr2line on the debug file (DWARF
// in a PE/COFF file), once per module with all of its addresses, from an
// argument vector. Addresses are the debug file's own: its image base plus
// the offset in the module.
#ifndef TOOLS_ORVANTA_CRASH_SYMBOLIZER_H_
#define TOOLS_ORVANTA_CRASH_SYMBOLIZER_H_

#include <cstdint>
#include <string>
#include <vector>

namespace orvanta_crash {

struct SourceLocation {
  std::string function;   // "" when unknown
  std::string file_line;  // "file:line", "" when unknown
};

// Per address: the innermost location first, then those of the functions
// it was inlined into.
using SourceStack = std::vector<SourceLocation>;

class Symbolizer {
 public:
  virtual ~Symbolizer() = default;
  // One SourceStack per address in `sources`, or false with `error`.
  virtual bool Lookup(const std::string& debug_file, const std::vector<uint64_t>& addresses,
                      std::vector<SourceStack>* sources, std::string* error) = 0;
};

class Addr2lineSymbolizer : public Symbolizer {
 public:
  explicit Addr2lineSymbolizer(std::string program = "x86_64-w64-mingw32-addr2line")
      : program_(std::move(program)) {}
  bool Lookup(const std::string& debug_file, const std::vector<uint64_t>& addresses,
              std::vector<SourceStack>* sources, std::string* error) override;

 private:
  std::string program_;
};

// Reads the output of "addr2line -a -f -C -i" for `count` addresses: each
// starts with the address ("0x..."), then pairs of function and file:line
// lines. "??" and "??:0" become empty fields; a "(discriminator N)" after
// the line number and "./" before a relative path are dropped.
bool ParseAddr2lineOutput(const std::string& text, size_t count, std::vector<SourceStack>* sources);

}  // namespace orvanta_crash

#endif  // TOOLS_ORVANTA_CRASH_SYMBOLIZER_H_
