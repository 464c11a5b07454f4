/*
 * Reads an x64 PE image out of bytes it owns and keeps only what later lookups need. Parse resets
 * the value, takes the bytes and runs ParseHeaders, which rejects damaged signatures, machine,
 * optional header or section table with a one-line error. After the headers it reads the function
 * table and the CodeView record, but only leniently: a table that does not fit is skipped and the
 * parse still succeeds. The later lookups depend on the stored sections. BytesAt maps an RVA to
 * file bytes through each section's file size, IsCode and CodeRanges use the executable sections'
 * memory extent, and FindFunction binary-searches the function list, which is sorted by begin.
 */
#include "tools/orvanta_crash/pe_image.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace orvanta_crash {
namespace {

constexpr uint16_t kDosMagic = 0x5A4D;         // "MZ"
constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kOptionalMagicPe32Plus = 0x20B;
constexpr uint64_t kCoffHeaderSize = 20;
constexpr uint64_t kOptionalHeaderFixedSize = 112;  // up to the data directories
constexpr uint64_t kSectionHeaderSize = 40;
constexpr uint32_t kExceptionDirectory = 3;
constexpr uint32_t kDebugDirectory = 6;
constexpr uint32_t kMaxDataDirectories = 16;
constexpr uint32_t kScnMemExecute = 0x20000000;

constexpr uint64_t kDebugEntrySize = 28;
constexpr uint32_t kDebugTypeCodeView = 2;
constexpr uint32_t kMaxDebugEntries = 64;
constexpr uint32_t kMaxCodeViewSize = 4096;
constexpr uint64_t kRuntimeFunctionSize = 12;

}  // namespace

bool PeImage::Parse(std::vector<uint8_t> bytes, PeImage* image, std::string* error) {
  *image = PeImage();
  image->bytes_ = std::move(bytes);
  if (image->ParseHeaders(error)) return true;
  *image = PeImage();
  return false;
}

bool PeImage::ParseHeaders(std::string* error) {
  const ByteView file(bytes_);
  uint16_t dos_magic = 0;
  uint32_t pe_offset = 0;
  uint32_t signature = 0;
  // A PE offset past the end makes the signature Read fail, so it is reported as a missing
  // signature and not as truncation.
  if (!file.Read(0, &dos_magic) || dos_magic != kDosMagic || !file.Read(0x3C, &pe_offset) ||
      !file.Read(pe_offset, &signature) || signature != kPeSignature) {
    *error = "not a Windows image (no MZ and PE signatures)";
    return false;
  }
  // Widened to 64 bits so that a PE offset near 0xFFFFFFFF plus 4 cannot wrap around to a small
  // offset.
  LeReader coff(file, uint64_t{pe_offset} + 4);
  const uint16_t machine = coff.U16();
  const uint16_t section_count = coff.U16();
  timestamp_ = coff.U32();
  coff.Skip(8);  // the COFF symbol table
  const uint16_t optional_size = coff.U16();
  const uint64_t optional_offset = uint64_t{pe_offset} + 4 + kCoffHeaderSize;
  LeReader optional(file, optional_offset);
  const uint16_t optional_magic = optional.U16();
  // The reads are checked together here instead of one by one: the fields above are only trusted
  // once both readers report every read in range.
  if (!coff.ok() || !optional.ok()) {
    *error = "truncated in the image headers";
    return false;
  }
  if (machine != kMachineAmd64 || optional_magic != kOptionalMagicPe32Plus) {
    char text[64];
    // The message carries both values, for example "machine 0x014c, optional header 0x20b" for an
    // x86 image.
    std::snprintf(text, sizeof(text), "not an x64 image (machine 0x%04x, optional header 0x%03x)",
                  machine, optional_magic);
    *error = text;
    return false;
  }
  optional.Skip(22);
  image_base_ = optional.U64();
  optional.Skip(24);
  size_of_image_ = optional.U32();
  optional.Skip(4);  // SizeOfHeaders
  checksum_ = optional.U32();
  optional.Skip(40);
  // Clamped to 16 so the fixed array cannot overflow; a count of 0xFFFFFFFF still parses, reading
  // 16 directories.
  const uint32_t directory_count = std::min(optional.U32(), kMaxDataDirectories);
  uint32_t directories[kMaxDataDirectories][2] = {};
  for (uint32_t i = 0; i < directory_count; ++i) {
    directories[i][0] = optional.U32();
    directories[i][1] = optional.U32();
  }
  // The declared optional header size must cover the fixed 112 bytes plus 8 per directory read:
  // with 16 directories it must be at least 240, so 100 fails.
  if (!optional.ok() || optional_size < kOptionalHeaderFixedSize + 8 * directory_count) {
    *error = "truncated in the optional header";
    return false;
  }

  // The section table starts where the declared optional header size ends, not where the
  // directories read so far end.
  const uint64_t sections_offset = optional_offset + optional_size;
  // The product is 64-bit, so even 0xFFFF sections (2,621,400 bytes of headers) are compared
  // without wrapping.
  if (!file.Contains(sections_offset, section_count * kSectionHeaderSize)) {
    *error = "truncated in the section table";
    return false;
  }
  sections_.resize(section_count);
  for (uint16_t i = 0; i < section_count; ++i) {
    Section& section = sections_[i];
    // The 8 skipped bytes are the section name.
    LeReader header(file, sections_offset + i * kSectionHeaderSize + 8);
    section.virtual_size = header.U32();
    section.rva = header.U32();
    section.file_size = header.U32();
    section.file_offset = header.U32();
    header.Skip(12);
    section.characteristics = header.U32();
    // Sections with no file data are accepted whatever their file offset, and BytesAt never maps
    // into them.
    if (section.file_size != 0 && !file.Contains(section.file_offset, section.file_size)) {
      *error = "section " + std::to_string(i) + "'s data lies past the end of the file";
      return false;
    }
  }
  // Read last because both tables are reached through BytesAt, which needs the full section list;
  // neither can fail the parse.
  ReadFunctionTable(directories[kExceptionDirectory][0], directories[kExceptionDirectory][1]);
  ReadCodeView(directories[kDebugDirectory][0], directories[kDebugDirectory][1]);
  return true;
}

void PeImage::ReadFunctionTable(uint32_t rva, uint32_t size) {
  ByteView table;
  // The whole table must lie inside the data of the section holding its RVA, otherwise no entry is
  // kept.
  if (size == 0 || !BytesAt(rva).Sub(0, size, &table)) return;
  // A trailing partial entry shorter than 12 bytes is ignored.
  for (uint64_t offset = 0; offset + kRuntimeFunctionSize <= table.size();
       offset += kRuntimeFunctionSize) {
    LeReader entry(table, offset);
    RuntimeFunction function;
    function.begin = entry.U32();
    function.end = entry.U32();
    function.unwind_info = entry.U32();
    // Entries with begin >= end name no code and are dropped, for example one whose begin and end
    // are both 0x1120.
    if (function.begin < function.end) functions_.push_back(function);
  }
  // Sorting lets FindFunction binary-search, whatever order the file listed the entries in.
  std::sort(functions_.begin(), functions_.end(),
            [](const RuntimeFunction& a, const RuntimeFunction& b) { return a.begin < b.begin; });
}

void PeImage::ReadCodeView(uint32_t rva, uint32_t size) {
  ByteView directory;
  if (size == 0 || !BytesAt(rva).Sub(0, size, &directory)) return;
  const ByteView file(bytes_);
  // Reads only whole entries, and at most 64 of them, however large the declared size is.
  for (uint64_t i = 0; i < std::min<uint64_t>(size / kDebugEntrySize, kMaxDebugEntries); ++i) {
    // Starts at byte 12 of the entry, past the three leading fields, reading type, size, RVA and
    // file offset in order.
    LeReader entry(directory, i * kDebugEntrySize + 12);
    const uint32_t type = entry.U32();
    const uint32_t data_size = entry.U32();
    const uint32_t data_rva = entry.U32();
    const uint32_t data_offset = entry.U32();
    if (type != kDebugTypeCodeView || data_size == 0 || data_size > kMaxCodeViewSize) continue;
    // The file offset, or where the RVA lies in the file when a tool
    // rewrote the file without it.
    uint64_t offset = data_offset;
    // A zero file offset falls back to mapping the RVA through the sections; the record is skipped
    // if its section data ends before data_size bytes.
    if (offset == 0) {
      const ByteView at = BytesAt(data_rva);
      if (at.size() < data_size) continue;
      offset = static_cast<uint64_t>(at.data() - bytes_.data());
    }
    // A file offset taken straight from the entry has not been checked yet, so the record must fit
    // inside the file here.
    if (!file.Contains(offset, data_size)) continue;
    codeview_offset_ = offset;
    codeview_size_ = data_size;
    // The first usable CodeView entry wins, and any later one is not read.
    return;
  }
}

ByteView PeImage::codeview() const {
  ByteView record;
  // With no record, offset and size stay zero and the result is empty; if Sub fails, record stays
  // empty.
  ByteView(bytes_).Sub(codeview_offset_, codeview_size_, &record);
  return record;
}

// Uses the memory extent, so an RVA in the rounded-up file padding past the virtual size does not
// count as code.
bool PeImage::IsCode(uint32_t rva) const {
  for (const Section& section : sections_) {
    const uint32_t size = section.Extent();
    if ((section.characteristics & kScnMemExecute) != 0 && rva >= section.rva &&
        rva - section.rva < size) {
      return true;
    }
  }
  return false;
}

std::vector<std::pair<uint32_t, uint32_t>> PeImage::CodeRanges() const {
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  for (const Section& section : sections_) {
    // Computed in 64 bits so that an RVA plus extent past 4 GiB neither wraps nor compares below
    // the start; it is clamped to UINT32_MAX, and zero-extent sections are left out.
    const uint64_t end = uint64_t{section.rva} + section.Extent();
    if ((section.characteristics & kScnMemExecute) != 0 && end > section.rva) {
      ranges.emplace_back(section.rva, static_cast<uint32_t>(std::min<uint64_t>(end, UINT32_MAX)));
    }
  }
  return ranges;
}

// Uses the file size, not the memory extent, so only bytes that exist in the file are returned;
// for a 0x400-byte raw section, an RVA 0x10 into it yields 0x3F0 bytes.
ByteView PeImage::BytesAt(uint32_t rva) const {
  for (const Section& section : sections_) {
    // This can wrap when rva is below the section start, which is why the rva >= section.rva test
    // comes first.
    const uint32_t inside = rva - section.rva;
    if (rva >= section.rva && inside < section.file_size) {
      ByteView bytes;
      ByteView(bytes_).Sub(uint64_t{section.file_offset} + inside, section.file_size - inside,
                           &bytes);
      return bytes;
    }
  }
  return ByteView();
}

bool PeImage::FindFunction(uint32_t rva, RuntimeFunction* function) const {
  // upper_bound finds the first entry starting after rva, so the one before it is the last entry
  // starting at or below rva; it holds rva only when rva < end.
  auto after = std::upper_bound(
      functions_.begin(), functions_.end(), rva,
      [](uint32_t value, const RuntimeFunction& entry) { return value < entry.begin; });
  if (after == functions_.begin()) return false;
  const RuntimeFunction& candidate = *(after - 1);
  // For entries at 0x1000-0x1100, 0x1100-0x1180 and 0x1200-0x1280, rva 0x1180 picks the middle
  // entry and fails here because it falls in the gap.
  if (rva >= candidate.end) return false;
  *function = candidate;
  return true;
}

}  // namespace orvanta_crash
