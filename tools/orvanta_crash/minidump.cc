/*
 * Decodes a Windows x64 minidump's bytes into a Minidump, checking counts, sizes and offsets
 * against the file before following them. Parse checks the header, walks the stream directory once
 * to note where each wanted stream lies (a wanted type seen twice, or a required one missing, is
 * an error), then hands each found stream to ReadStream in the fixed kWanted order. The stream
 * readers share Locate, which turns a size and offset into a ByteView of the file; ListRecords,
 * ReadMemory and ReadContext build on it. Every failure goes through Fail, which stores one
 * message and returns false so each caller stops at once, and ReadMinidump then clears the partly
 * filled dump.
 */
#include "tools/orvanta_crash/minidump.h"

#include <limits>
#include <utility>

#include "tools/orvanta_crash/hex_text.h"

namespace orvanta_crash {
namespace {

constexpr uint32_t kSignature = 0x504D444D;  // "MDMP"
constexpr uint16_t kFormatVersion = 0xA793;
// No directory, stream, context, memory or name bytes may start below this offset; the header
// fields Parse uses occupy its first 16 bytes.
constexpr uint64_t kHeaderSize = 32;
// Each directory entry is a 32-bit stream type, size and file offset.
constexpr uint64_t kDirectoryEntrySize = 12;

constexpr uint32_t kThreadListStream = 3;
constexpr uint32_t kModuleListStream = 4;
constexpr uint32_t kMemoryListStream = 5;
constexpr uint32_t kExceptionStream = 6;
constexpr uint32_t kSystemInfoStream = 7;

// Fixed record sizes: ListRecords uses them to bound the record area, and the readers step through
// it by them, so record i starts at i times its size.
constexpr uint64_t kThreadSize = 48;
constexpr uint64_t kModuleSize = 108;
constexpr uint64_t kMemoryDescriptorSize = 16;
constexpr uint64_t kExceptionStreamSize = 168;
constexpr uint64_t kSystemInfoSize = 56;
// The exception record always has fifteen 8-byte parameter slots, whatever its count field says.
constexpr uint32_t kMaxExceptionParameters = 15;
constexpr uint16_t kArchitectureAmd64 = 9;

// The part of an x64 CONTEXT a stack walk reads: the integer registers
// from 0x78 in machine order, then RIP at 0xF8.
constexpr uint64_t kContextGprOffset = 0x78;
constexpr uint64_t kContextRipOffset = 0xF8;
// A context must reach the last byte of RIP: 0xF8 + 8 = 0x100, so 256 bytes.
constexpr uint64_t kContextMinSize = kContextRipOffset + 8;

// Module names longer than this are not paths.
constexpr uint32_t kMaxNameBytes = 64 * 1024;

// A size and offset pair as directory entries and descriptors store it, size first, which is the
// order the readers fill these fields in.
struct Location {
  uint32_t size = 0;
  uint32_t rva = 0;
};

// Holds the file and the output for one parse; the readers write straight into *dump_, so a
// failure can leave it partly filled.
class Parser {
 public:
  Parser(ByteView file, Minidump* dump) : file_(file), dump_(dump) {}

  bool Parse();
  const std::string& error() const { return error_; }

 private:
  // Keeps only the latest message, and since every reader returns as soon as this does, that
  // message is the first problem found.
  bool Fail(std::string what) {
    error_ = std::move(what);
    return false;
  }
  // The bytes `where` names; an empty location is valid and empty.
  bool Locate(const Location& where, const std::string& what, ByteView* bytes);
  // The records of a list stream: a 32-bit count and then `count` records of
  // `record_size` bytes. Some writers put 4 bytes of padding after the count.
  bool ListRecords(const Location& where, uint64_t record_size, const std::string& what,
                   ByteView* records, uint32_t* count);
  bool ReadMemory(LeReader& reader, const std::string& what, MemoryRange* range);
  bool ReadContext(const Location& where, const std::string& what, bool* present,
                   X64Registers* registers);

  bool ReadThreads(const Location& where);
  bool ReadModules(const Location& where);
  bool ReadMemoryList(const Location& where);
  bool ReadException(const Location& where);
  bool ReadSystemInfo(const Location& where);
  bool ReadStream(uint32_t type, const Location& where);

  ByteView file_;
  Minidump* dump_;
  std::string error_;
};

// A size of 0 returns an empty view before the offset is looked at, so size 0 at offset 0 means an
// absent part, not a header overlap. Otherwise the offset must be at or past the header and Sub
// must fit the whole range inside the file.
bool Parser::Locate(const Location& where, const std::string& what, ByteView* bytes) {
  if (where.size == 0) {
    *bytes = ByteView();
    return true;
  }
  if (where.rva < kHeaderSize) {
    return Fail(what + " at " + Hex(where.rva) + " overlaps the file header");
  }
  if (!file_.Sub(where.rva, where.size, bytes)) {
    return Fail(what + " (" + std::to_string(where.size) + " bytes at " + Hex(where.rva) +
                ") lies past the end of the file (" + std::to_string(file_.size()) + " bytes)");
  }
  return true;
}

// The count is limited only by what fits: count times record_size is a 64-bit product, so
// 0xFFFFFFFF threads of 48 bytes ask for about 206 GB and fail the Sub check instead of wrapping.
bool Parser::ListRecords(const Location& where, uint64_t record_size, const std::string& what,
                         ByteView* records, uint32_t* count) {
  ByteView stream;
  if (!Locate(where, what, &stream)) return false;
  if (!stream.Read(0, count)) return Fail(what + " is too short for its count");
  const uint64_t needed = uint64_t{*count} * record_size;
  // Padding is assumed only when the stream is exactly 8 + needed bytes: for two modules, 220
  // bytes puts the records at 4 and 224 bytes puts them at 8. Any other size reads from 4, and
  // extra bytes after the records are allowed.
  const uint64_t start = stream.size() == 8 + needed ? 8 : 4;
  if (!stream.Sub(start, needed, records)) {
    return Fail(what + " claims " + std::to_string(*count) + " entries but holds " +
                std::to_string(stream.size()) + " bytes");
  }
  return true;
}

// Reads a 16-byte memory descriptor at the reader's position: the start address, then the size and
// file offset of the bytes. The range's last byte, start + size - 1, must not pass 2^64 - 1; size
// 0 skips that test, so the subtraction of 1 only happens for a nonzero size.
bool Parser::ReadMemory(LeReader& reader, const std::string& what, MemoryRange* range) {
  range->start = reader.U64();
  Location data;
  data.size = reader.U32();
  data.rva = reader.U32();
  // For a 1024-byte stack at 0xFFFFFFFFFFFFFF00 the limit is 0xFFFFFFFFFFFFFC00, which the start
  // exceeds.
  if (data.size != 0 && range->start > std::numeric_limits<uint64_t>::max() - (data.size - 1)) {
    return Fail(what + " at " + Hex(range->start) + " runs past the end of the address space");
  }
  return Locate(data, what, &range->bytes);
}

// An empty location means the dump holds no context: *present becomes false and registers are left
// untouched. Otherwise 256 bytes are needed, and the reader runs forward from 0x78 through gpr and
// then reads rip, which falls on 0xF8 when gpr has sixteen entries (0x78 + 16 * 8).
bool Parser::ReadContext(const Location& where, const std::string& what, bool* present,
                         X64Registers* registers) {
  ByteView context;
  if (!Locate(where, what, &context)) return false;
  *present = !context.empty();
  if (!*present) return true;
  if (context.size() < kContextMinSize) {
    return Fail(what + " is " + std::to_string(context.size()) +
                " bytes, too short for an x64 context");
  }
  LeReader reader(context, kContextGprOffset);
  for (uint64_t& gpr : registers->gpr) gpr = reader.U64();
  registers->rip = reader.U64();
  return true;
}

// Each 48-byte thread record is the id, 20 skipped bytes, a stack memory descriptor at 24 and a
// context location at 40; error messages name a thread by its index in the list, not by its id.
bool Parser::ReadThreads(const Location& where) {
  ByteView records;
  uint32_t count = 0;
  if (!ListRecords(where, kThreadSize, "the thread list", &records, &count)) return false;
  // The resize is bounded, because ListRecords has already shown that count records fit inside the
  // file.
  dump_->threads.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    DumpThread& thread = dump_->threads[i];
    const std::string what = "thread " + std::to_string(i);
    LeReader reader(records, i * kThreadSize);
    thread.id = reader.U32();
    reader.Skip(3 * 4 + 8);  // suspend count, priority class, priority, TEB
    if (!ReadMemory(reader, what + "'s stack memory", &thread.stack)) return false;
    Location context;
    context.size = reader.U32();
    context.rva = reader.U32();
    if (!ReadContext(context, what + "'s context", &thread.has_registers, &thread.registers)) {
      return false;
    }
  }
  return true;
}

// Each 108-byte module record holds base, size, checksum, timestamp and the name's offset, then 52
// skipped bytes, then the CodeView location at 76; the fields after it are not read.
bool Parser::ReadModules(const Location& where) {
  ByteView records;
  uint32_t count = 0;
  if (!ListRecords(where, kModuleSize, "the module list", &records, &count)) return false;
  dump_->modules.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    DumpModule& module = dump_->modules[i];
    const std::string what = "module " + std::to_string(i);
    LeReader reader(records, i * kModuleSize);
    module.base = reader.U64();
    module.size = reader.U32();
    module.checksum = reader.U32();
    module.timestamp = reader.U32();
    const uint32_t name_rva = reader.U32();
    reader.Skip(13 * 4);  // VS_FIXEDFILEINFO
    Location codeview;
    codeview.size = reader.U32();
    codeview.rva = reader.U32();
    // The exclusive end base + size must fit in 64 bits, so a 0x20000-byte module at
    // 0xFFFFFFFFFFFF0000 fails.
    if (module.size != 0 && module.base > std::numeric_limits<uint64_t>::max() - module.size) {
      return Fail(what + " at " + Hex(module.base) + " runs past the end of the address space");
    }
    // A module without a CodeView record has size 0 there and gets an empty view.
    if (!Locate(codeview, what + "'s CodeView record", &module.codeview)) return false;

    // The name is a 32-bit byte length at name_rva followed by UTF-16LE text; an offset inside the
    // header, or too near the end to hold the length, fails here.
    uint32_t name_bytes = 0;
    ByteView name;
    if (name_rva < kHeaderSize || !file_.Read(name_rva, &name_bytes)) {
      return Fail(what + "'s name at " + Hex(name_rva) + " lies outside the file");
    }
    // An odd length cannot be whole UTF-16 units, and the 64 KiB cap bounds what Utf16LeToUtf8 is
    // given.
    if (name_bytes % 2 != 0 || name_bytes > kMaxNameBytes) {
      return Fail(what + "'s name has a bad length (" + std::to_string(name_bytes) + " bytes)");
    }
    // name_rva + 4 is computed in 64 bits, so an offset near 0xFFFFFFFF cannot wrap to a small
    // one; any terminator after the counted bytes is not read.
    if (!file_.Sub(uint64_t{name_rva} + 4, name_bytes, &name)) {
      return Fail(what + "'s name (" + std::to_string(name_bytes) + " bytes at " + Hex(name_rva) +
                  ") runs past the end of the file");
    }
    module.path = Utf16LeToUtf8(name);
  }
  return true;
}

// Fills one MemoryRange per 16-byte descriptor, each with the same address-space and file checks
// as a thread stack.
bool Parser::ReadMemoryList(const Location& where) {
  ByteView records;
  uint32_t count = 0;
  if (!ListRecords(where, kMemoryDescriptorSize, "the memory list", &records, &count)) {
    return false;
  }
  dump_->memory.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    LeReader reader(records, i * kMemoryDescriptorSize);
    if (!ReadMemory(reader, "memory range " + std::to_string(i), &dump_->memory[i])) {
      return false;
    }
  }
  return true;
}

// Only the first 168 bytes are read, so a longer stream is accepted. Layout: thread id, 4
// alignment bytes, code, flags, the nested record address, the exception address, the parameter
// count and 4 more bytes, fifteen parameter slots from 40, then the context location at 160.
bool Parser::ReadException(const Location& where) {
  ByteView stream;
  if (!Locate(where, "the exception stream", &stream)) return false;
  if (stream.size() < kExceptionStreamSize) {
    return Fail("the exception stream is " + std::to_string(stream.size()) + " bytes, not " +
                std::to_string(kExceptionStreamSize));
  }
  DumpException& exception = dump_->exception;
  LeReader reader(stream, 0);
  exception.thread_id = reader.U32();
  reader.Skip(4);
  exception.code = reader.U32();
  exception.flags = reader.U32();
  reader.Skip(8);  // the nested exception record's address
  exception.address = reader.U64();
  const uint32_t parameters = reader.U32();
  reader.Skip(4);
  if (parameters > kMaxExceptionParameters) {
    return Fail("the exception record claims " + std::to_string(parameters) +
                " parameters (at most 15)");
  }
  // All fifteen slots are read whatever the count, so the reader lands on the context location at
  // 40 + 15 * 8 = 160; only the first `parameters` values are kept, appended to a vector that
  // ReadMinidump reset to empty.
  for (uint32_t i = 0; i < kMaxExceptionParameters; ++i) {
    const uint64_t value = reader.U64();
    if (i < parameters) exception.parameters.push_back(value);
  }
  Location context;
  context.size = reader.U32();
  context.rva = reader.U32();
  return ReadContext(context, "the exception's context", &exception.has_registers,
                     &exception.registers);
}

// Checks only the processor architecture, the first 16-bit field of a stream of at least 56 bytes;
// nothing else from this stream enters the dump.
bool Parser::ReadSystemInfo(const Location& where) {
  ByteView stream;
  if (!Locate(where, "the system information", &stream)) return false;
  uint16_t architecture = 0;
  if (stream.size() < kSystemInfoSize || !stream.Read(0, &architecture)) {
    return Fail("the system information is " + std::to_string(stream.size()) + " bytes, too short");
  }
  if (architecture != kArchitectureAmd64) {
    return Fail("the process was not an x64 process (processor architecture " +
                std::to_string(architecture) + "); only x64 reports are read");
  }
  return true;
}

// Any other type is a successful no-op; Parse calls this only with the types in its kWanted table.
bool Parser::ReadStream(uint32_t type, const Location& where) {
  switch (type) {
    case kThreadListStream:
      return ReadThreads(where);
    case kModuleListStream:
      return ReadModules(where);
    case kMemoryListStream:
      return ReadMemoryList(where);
    case kExceptionStream:
      return ReadException(where);
    case kSystemInfoStream:
      return ReadSystemInfo(where);
  }
  return true;
}

bool Parser::Parse() {
  // The four header fields are read before the length check, but none is used until it passes; a
  // file under 32 bytes fails with its size.
  LeReader header(file_, 0);
  const uint32_t signature = header.U32();
  const uint32_t version = header.U32();
  const uint32_t stream_count = header.U32();
  const uint32_t directory_rva = header.U32();
  if (!file_.Contains(0, kHeaderSize)) {
    return Fail("too short for a minidump (" + std::to_string(file_.size()) + " bytes)");
  }
  if (signature != kSignature) return Fail("not a minidump (no MDMP signature)");
  // Only the low half of the version word is compared, so 0xA793 and 0x1234A793 both pass.
  if ((version & 0xFFFF) != kFormatVersion) {
    return Fail("unknown minidump format version " + Hex(version & 0xFFFF));
  }
  ByteView directory;
  if (directory_rva < kHeaderSize) {
    return Fail("the stream directory at " + Hex(directory_rva) + " overlaps the file header");
  }
  // stream_count * kDirectoryEntrySize is a 64-bit product, so a count of 0xFFFFFFFF asks for
  // 51539607540 bytes and fails the bounds check rather than wrapping.
  if (!file_.Sub(directory_rva, stream_count * kDirectoryEntrySize, &directory)) {
    return Fail("the stream directory (" + std::to_string(stream_count) + " entries at " +
                Hex(directory_rva) + ") runs past the end of the file (" +
                std::to_string(file_.size()) + " bytes)");
  }

  struct Wanted {
    uint32_t type;
    const char* name;
    bool required;
  };
  // In the order they are read: the architecture first.
  static constexpr Wanted kWanted[] = {
      {kSystemInfoStream, "system information", false}, {kExceptionStream, "exception", true},
      {kThreadListStream, "thread list", true},         {kModuleListStream, "module list", true},
      {kMemoryListStream, "memory list", false},
  };
  constexpr size_t kWantedCount = sizeof(kWanted) / sizeof(kWanted[0]);
  // seen[w] and where[w] follow kWanted's order, not the directory's.
  bool seen[kWantedCount] = {};
  Location where[kWantedCount];
  // One pass over the directory, reading each entry as type, size, offset. Types outside kWanted
  // are ignored, and a wanted type met a second time is an error even when both entries are
  // identical.
  for (uint32_t i = 0; i < stream_count; ++i) {
    LeReader entry(directory, i * kDirectoryEntrySize);
    const uint32_t type = entry.U32();
    for (size_t w = 0; w < kWantedCount; ++w) {
      if (kWanted[w].type != type) continue;
      if (seen[w]) return Fail(std::string("two ") + kWanted[w].name + " streams");
      seen[w] = true;
      where[w].size = entry.U32();
      where[w].rva = entry.U32();
    }
  }
  // Streams are read in kWanted order, so an architecture mismatch is reported before any thread
  // or module is looked at. A missing optional stream leaves its part of the dump empty.
  for (size_t w = 0; w < kWantedCount; ++w) {
    if (!seen[w]) {
      if (kWanted[w].required) return Fail(std::string("no ") + kWanted[w].name + " stream");
      continue;
    }
    if (!ReadStream(kWanted[w].type, where[w])) return false;
  }
  return true;
}

}  // namespace

// Scans in thread-list order; if two threads share an id, the first one is returned.
const DumpThread* Minidump::FindThread(uint32_t id) const {
  for (const DumpThread& thread : threads) {
    if (thread.id == id) return &thread;
  }
  return nullptr;
}

// Returns the first module whose range holds the address. Contains subtracts unsigned, so an
// address below base wraps to a huge difference: for base 0x140000000 and size 0x20000,
// 0x13FFFFFFF gives 2^64 - 1 and is outside, while 0x14001FFFF gives 0x1FFFF and is inside.
const DumpModule* Minidump::FindModule(uint64_t address) const {
  for (const DumpModule& module : modules) {
    if (module.Contains(address)) return &module;
  }
  return nullptr;
}

// The dump is reset before parsing so its lists start empty, and again on failure so the caller
// never gets a half-read dump; `error` is written only on failure.
bool ReadMinidump(ByteView file, Minidump* dump, std::string* error) {
  *dump = Minidump();
  Parser parser(file, dump);
  if (parser.Parse()) return true;
  *error = parser.error();
  *dump = Minidump();
  return false;
}

}  // namespace orvanta_crash
