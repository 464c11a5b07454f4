// An x64 Windows image (PE32+ executable or DLL) read from the file's bytes:
// what a crash report needs to check that a file is the module the dump
// names and to walk the stack through it.
//
// Parse checks the headers and every section's file range; the function
// table (.pdata) is read into a sorted list, leaving out entries that name
// no code. All later lookups are bounds-checked against the owned bytes;
// the unwind data itself is only read, and checked, by the unwinder.
//
// A PeImage owns a copy of the file and is a plain value.
#ifndef TOOLS_ORVANTA_CRASH_PE_IMAGE_H_
#define TOOLS_ORVANTA_CRASH_PE_IMAGE_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/orvanta_crash/byte_reader.h"

namespace orvanta_crash {

// One entry of the function table: the code [begin, end) and its unwind
// information, all relative to the image base.
struct RuntimeFunction {
  uint32_t begin = 0;
  uint32_t end = 0;
  uint32_t unwind_info = 0;
};

class PeImage {
 public:
  // Fills `image` from a file's bytes, or returns false with one line in
  // `error` saying what is wrong.
  static bool Parse(std::vector<uint8_t> bytes, PeImage* image, std::string* error);

  uint64_t image_base() const { return image_base_; }
  uint32_t size_of_image() const { return size_of_image_; }
  uint32_t timestamp() const { return timestamp_; }  // 0 when linked without one
  uint32_t checksum() const { return checksum_; }    // 0 when not computed
  // The CodeView record of the debug directory (the linker's build id), or
  // empty.
  ByteView codeview() const;

  // True when `rva` lies in an executable section.
  bool IsCode(uint32_t rva) const;
  // The executable sections' ranges, as [begin, end) RVAs.
  std::vector<std::pair<uint32_t, uint32_t>> CodeRanges() const;
  // The file's bytes from `rva` to the end of the section data holding it,
  // or empty when no section has file data there.
  ByteView BytesAt(uint32_t rva) const;
  // The function table entry whose code holds `rva`.
  bool FindFunction(uint32_t rva, RuntimeFunction* function) const;

 private:
  struct Section {
    uint32_t rva = 0;
    uint32_t virtual_size = 0;
    uint32_t file_offset = 0;
    uint32_t file_size = 0;
    uint32_t characteristics = 0;

    // The section's size in memory; the file size when a linker left the
    // memory size out. The file size is rounded up, so it is the fallback.
    uint32_t Extent() const { return virtual_size != 0 ? virtual_size : file_size; }
  };

  bool ParseHeaders(std::string* error);
  void ReadFunctionTable(uint32_t rva, uint32_t size);
  void ReadCodeView(uint32_t rva, uint32_t size);

  std::vector<uint8_t> bytes_;
  uint64_t image_base_ = 0;
  uint32_t size_of_image_ = 0;
  uint32_t timestamp_ = 0;
  uint32_t checksum_ = 0;
  std::vector<Section> sections_;
  std::vector<RuntimeFunction> functions_;  // sorted by begin
  uint64_t codeview_offset_ = 0;
  uint64_t codeview_size_ = 0;
};

}  // namespace orvanta_crash

#endif  // TOOLS_ORVANTA_CRASH_PE_IMAGE_H_
