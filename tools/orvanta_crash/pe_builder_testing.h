// A minimal x64 PE image for the tests, written from the published layout
// independently of the reader: code, unwind information (.xdata), a
// function table (.pdata) and a CodeView record in a debug directory
// (.buildid), each section at a fixed RVA.
#ifndef TOOLS_ORVANTA_CRASH_PE_BUILDER_TESTING_H_
#define TOOLS_ORVANTA_CRASH_PE_BUILDER_TESTING_H_

#include <cstdint>
#include <utility>
#include <vector>

#include "tools/orvanta_crash/minidump_builder_testing.h"

namespace orvanta_crash {

// One unwind code slot: the prologue offset, the operation and its 4-bit
// argument.
inline uint16_t UnwindCodeSlot(uint8_t offset, uint8_t op, uint8_t arg) {
  // Packs the offset into the low byte, the operation into bits 8 to 11 and the argument into bits
  // 12 to 15, so offset 4, operation 2 and argument 3 give 0x3204.
  return static_cast<uint16_t>(offset | (op | arg << 4) << 8);
}

// RVAs written after the slots as a 12-byte entry, in the same field order that AddFunction writes
// a function table entry.
struct ChainedFunction {
  uint32_t begin = 0;
  uint32_t end = 0;
  uint32_t unwind_info = 0;
};

// UNWIND_INFO: header, the slots (padded to an even count) and, for chained
// information, the function table entry it continues with.
inline std::vector<uint8_t> UnwindInfoBytes(uint8_t prologue_size,
                                            const std::vector<uint16_t>& slots,
                                            uint8_t frame_register = 0, uint8_t frame_offset = 0,
                                            const ChainedFunction* chain = nullptr,
                                            uint8_t version = 1) {
  constexpr uint8_t kChainInfo = 0x4;
  // Byte 0 holds the version in its low three bits and the flags above them, so version 1 with a
  // chain gives 0x21; byte 2 is the unpadded slot count; byte 3 holds the frame register in the
  // low nibble and its offset in the high nibble.
  std::vector<uint8_t> bytes = {
      static_cast<uint8_t>(version | (chain != nullptr ? kChainInfo : 0) << 3), prologue_size,
      static_cast<uint8_t>(slots.size()), static_cast<uint8_t>(frame_register | frame_offset << 4)};
  for (uint16_t slot : slots) Put16(bytes, bytes.size(), slot);
  // With a 4-byte header and an even number of 2-byte slots, the chained entry that follows starts
  // on a 4-byte boundary.
  if (slots.size() % 2 != 0) Put16(bytes, bytes.size(), 0);
  if (chain != nullptr) {
    Put32(bytes, bytes.size(), chain->begin);
    Put32(bytes, bytes.size(), chain->end);
    Put32(bytes, bytes.size(), chain->unwind_info);
  }
  return bytes;
}

// Collects code, unwind information and function table entries, hands back their RVAs, and lays
// everything out in Build; the setters return the builder so calls can chain.
class PeBuilder {
 public:
  // Each section's data starts at its fixed RVA, and kSizeOfImage is the image size Build writes
  // to the header.
  static constexpr uint32_t kTextRva = 0x1000;
  static constexpr uint32_t kXdataRva = 0x20000;
  static constexpr uint32_t kPdataRva = 0x30000;
  static constexpr uint32_t kBuildIdRva = 0x40000;
  static constexpr uint32_t kSizeOfImage = 0x50000;
  // Offsets in the file.
  static constexpr uint32_t kPeOffset = 0x80;
  static constexpr uint32_t kOptionalHeader = kPeOffset + 24;
  // The optional header is 240 bytes, the same size Build writes into the COFF header, so the four
  // 40-byte section headers follow it directly.
  static constexpr uint32_t kSectionTable = kOptionalHeader + 240;

  PeBuilder& SetImageBase(uint64_t base) {
    image_base_ = base;
    return *this;
  }
  PeBuilder& SetTimestamp(uint32_t timestamp) {
    timestamp_ = timestamp;
    return *this;
  }
  PeBuilder& SetChecksum(uint32_t checksum) {
    checksum_ = checksum;
    return *this;
  }
  PeBuilder& SetCodeView(std::vector<uint8_t> record) {
    codeview_ = std::move(record);
    return *this;
  }
  // Where the bytes went, as an RVA.
  uint32_t AddCode(const std::vector<uint8_t>& bytes) {
    // Code is appended contiguously, so the RVA is kTextRva plus the number of bytes already
    // added.
    const uint32_t rva = kTextRva + static_cast<uint32_t>(text_.size());
    text_.insert(text_.end(), bytes.begin(), bytes.end());
    return rva;
  }
  // Pads .xdata with zeros to a multiple of 4 before appending, so every returned RVA is
  // 4-aligned.
  uint32_t AddUnwindInfo(const std::vector<uint8_t>& bytes) {
    while (xdata_.size() % 4 != 0) xdata_.push_back(0);
    const uint32_t rva = kXdataRva + static_cast<uint32_t>(xdata_.size());
    xdata_.insert(xdata_.end(), bytes.begin(), bytes.end());
    return rva;
  }
  // Entries are stored in call order, unsorted; PeImage sorts them when it reads the table.
  PeBuilder& AddFunction(uint32_t begin, uint32_t end, uint32_t unwind_info) {
    Put32(pdata_, pdata_.size(), begin);
    Put32(pdata_, pdata_.size(), end);
    Put32(pdata_, pdata_.size(), unwind_info);
    return *this;
  }

  std::vector<uint8_t> Build() const {
    // Every header fits in the first 0x400 bytes, and section data is appended after them, which
    // matches the header size written at kOptionalHeader + 60.
    std::vector<uint8_t> file(0x400);
    file[0] = 'M';
    file[1] = 'Z';
    // The field at 0x3C points the reader to the PE signature at kPeOffset.
    Put32(file, 0x3C, kPeOffset);
    Put32(file, kPeOffset, 0x00004550);
    Put16(file, kPeOffset + 4, 0x8664);
    // The section count; it matches the four entries of the table built below.
    Put16(file, kPeOffset + 6, 4);
    Put32(file, kPeOffset + 8, timestamp_);
    Put16(file, kPeOffset + 20, 240);
    Put16(file, kPeOffset + 22, 0x2022);
    Put16(file, kOptionalHeader, 0x20B);
    // Each offset matches the one the reader walks to: image base at 24, image size at 56,
    // checksum at 64, directory count at 108, and from 112 the directories as 8-byte RVA and size
    // pairs.
    Put64(file, kOptionalHeader + 24, image_base_);
    Put32(file, kOptionalHeader + 32, 0x1000);
    Put32(file, kOptionalHeader + 36, 0x200);
    Put32(file, kOptionalHeader + 56, kSizeOfImage);
    Put32(file, kOptionalHeader + 60, 0x400);
    Put32(file, kOptionalHeader + 64, checksum_);
    Put16(file, kOptionalHeader + 68, 3);
    Put32(file, kOptionalHeader + 108, 16);
    // Directory 3 is the function table, and its size covers all of .pdata at 12 bytes per entry.
    Put32(file, kOptionalHeader + 112 + 3 * 8, kPdataRva);
    Put32(file, kOptionalHeader + 112 + 3 * 8 + 4, pdata_.size());

    std::vector<uint8_t> buildid;
    // The debug directory is written only when there is a CodeView record, so an image without one
    // gets an empty .buildid section and no directory entry.
    if (!codeview_.empty()) {
      Put32(file, kOptionalHeader + 112 + 6 * 8, kBuildIdRva);
      Put32(file, kOptionalHeader + 112 + 6 * 8 + 4, 28);
      // One 28-byte debug entry with the type at 12, the data size at 16 and the data RVA at 20;
      // the record follows the entry directly, at kBuildIdRva + 28.
      buildid.resize(28);
      Put32(buildid, 12, 2);  // IMAGE_DEBUG_TYPE_CODEVIEW
      Put32(buildid, 16, codeview_.size());
      Put32(buildid, 20, kBuildIdRva + 28);
      buildid.insert(buildid.end(), codeview_.begin(), codeview_.end());
    }
    struct Section {
      const char* name;
      uint32_t rva;
      const std::vector<uint8_t>* bytes;
      uint32_t characteristics;
    };
    const Section sections[] = {
        {".text", kTextRva, &text_, 0x60000020},
        {".xdata", kXdataRva, &xdata_, 0x40000040},
        {".pdata", kPdataRva, &pdata_, 0x40000040},
        {".buildid", kBuildIdRva, &buildid, 0x40000040},
    };
    // Section headers are 40 bytes each: the name at 0, virtual size at 8, RVA at 12, raw size at
    // 16, raw offset at 20 and characteristics at 36.
    for (size_t i = 0; i < 4; ++i) {
      const Section& section = sections[i];
      const uint32_t header = kSectionTable + 40 * static_cast<uint32_t>(i);
      // Copies the name without its terminator; ".buildid" fills all 8 bytes.
      for (size_t c = 0; section.name[c] != 0; ++c) file[header + c] = section.name[c];
      // The virtual size is the unpadded data size, while the raw size is rounded up below, so
      // 0x300 bytes of code span 0x300 bytes in memory and 0x400 in the file.
      Put32(file, header + 8, section.bytes->size());
      Put32(file, header + 12, section.rva);
      Put32(file, header + 36, section.characteristics);
      // An empty section keeps its raw size and offset at zero and takes no file bytes.
      if (section.bytes->empty()) continue;
      const uint32_t offset = static_cast<uint32_t>(file.size());
      // Rounds up to a multiple of 0x200: 0x300 becomes 0x400, and 0x200 stays 0x200.
      const uint32_t raw_size = (static_cast<uint32_t>(section.bytes->size()) + 0x1FF) & ~0x1FFu;
      Put32(file, header + 16, raw_size);
      Put32(file, header + 20, offset);
      file.insert(file.end(), section.bytes->begin(), section.bytes->end());
      // Zero-fills the file up to the rounded size, so the next section starts 0x200-aligned.
      file.resize(offset + raw_size);
      // Sets the debug entry's file offset field, at byte 24 of the section, to the record's
      // position 28 bytes into the section.
      if (section.rva == kBuildIdRva) Put32(file, offset + 24, offset + 28);
    }
    return file;
  }

 private:
  uint64_t image_base_ = 0x180000000;
  uint32_t timestamp_ = 0;
  uint32_t checksum_ = 0;
  std::vector<uint8_t> codeview_;
  std::vector<uint8_t> text_;
  std::vector<uint8_t> xdata_;
  std::vector<uint8_t> pdata_;
};

}  // namespace orvanta_crash

#endif  // TOOLS_ORVANTA_CRASH_PE_BUILDER_TESTING_H_
