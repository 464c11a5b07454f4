// A small minidump writer for the tests, written from the published record
// layouts independently of the reader: threads with a register context and
// stack memory, modules with names and CodeView records, a memory list, an
// exception and the system information. Build() also says where it put
// each record, for the tests that damage them.
#ifndef TOOLS_ORVANTA_CRASH_MINIDUMP_BUILDER_TESTING_H_
#define TOOLS_ORVANTA_CRASH_MINIDUMP_BUILDER_TESTING_H_

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tools/orvanta_crash/x64_registers.h"

namespace orvanta_crash {

// Writes the low `size` bytes of value, least significant first, growing the vector with zeros
// when offset + size passes its end; Put32 at 4 on an empty vector leaves bytes 0 to 3 zero and
// size 8.
inline void PutLe(std::vector<uint8_t>& bytes, size_t offset, uint64_t value, size_t size) {
  if (bytes.size() < offset + size) bytes.resize(offset + size);
  for (size_t i = 0; i < size; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
inline void Put16(std::vector<uint8_t>& b, size_t at, uint64_t v) { PutLe(b, at, v, 2); }
inline void Put32(std::vector<uint8_t>& b, size_t at, uint64_t v) { PutLe(b, at, v, 4); }
inline void Put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { PutLe(b, at, v, 8); }

// 64-bit little-endian words, as stack memory holds them.
inline std::vector<uint8_t> Words(std::initializer_list<uint64_t> words) {
  // Each word goes at the current end, so the result is 8 bytes per word.
  std::vector<uint8_t> bytes;
  for (uint64_t word : words) Put64(bytes, bytes.size(), word);
  return bytes;
}

// An RSDS CodeView record: id, age and a file name.
inline std::vector<uint8_t> CodeViewRecord(uint8_t id_fill, uint32_t age,
                                           const std::string& name = "x.pdb") {
  // Layout: the tag, 16 id bytes counting up from id_fill (wrapping in 8 bits), a 32-bit age, then
  // the name and a NUL; with the default name that is 4 + 16 + 4 + 5 + 1 = 30 bytes.
  std::vector<uint8_t> record = {'R', 'S', 'D', 'S'};
  for (int i = 0; i < 16; ++i) record.push_back(static_cast<uint8_t>(id_fill + i));
  Put32(record, record.size(), age);
  record.insert(record.end(), name.begin(), name.end());
  record.push_back(0);
  return record;
}

// With `context` false the thread record keeps a zero context location, which the reader reports
// as no registers; an empty `stack` is written as size 0 at offset 0.
struct TestThread {
  uint32_t id = 0;
  X64Registers registers;
  bool context = true;
  uint64_t stack_start = 0;
  std::vector<uint8_t> stack;
};

// An empty codeview leaves the record's CodeView location zero, which reads back as an empty view.
struct TestModule {
  uint64_t base = 0;
  uint32_t size = 0;
  uint32_t checksum = 0;
  uint32_t timestamp = 0;
  std::string path;  // ASCII, written as UTF-16LE
  std::vector<uint8_t> codeview;
};

// parameters may hold more than 15 values: the count field is written from its size, but only the
// first 15 are stored.
struct TestException {
  uint32_t thread_id = 0;
  uint32_t code = 0;
  uint64_t address = 0;
  std::vector<uint64_t> parameters;
  X64Registers registers;
  bool context = true;
};

// Offsets in the file of what Build() wrote.
struct MinidumpLayout {
  // Always 32, since Build puts the directory right after the header. Every offset here is an
  // absolute file offset once Build returns, so tests can overwrite a field at record offset plus
  // field offset.
  uint32_t directory = 0;
  std::map<uint32_t, uint32_t> entry;   // stream type -> its directory entry
  std::map<uint32_t, uint32_t> stream;  // stream type -> its data
  std::vector<uint32_t> threads;        // each MINIDUMP_THREAD
  std::vector<uint32_t> modules;        // each MINIDUMP_MODULE
  std::vector<uint32_t> memory;         // each descriptor of the memory list
};

class MinidumpBuilder {
 public:
  static constexpr uint32_t kThreadList = 3;
  static constexpr uint32_t kModuleList = 4;
  static constexpr uint32_t kMemoryList = 5;
  static constexpr uint32_t kException = 6;
  static constexpr uint32_t kSystemInfo = 7;
  static constexpr uint16_t kAmd64 = 9;

  // Each setter returns *this so calls chain; records are written in the order they were added.
  MinidumpBuilder& AddThread(TestThread thread) {
    threads_.push_back(std::move(thread));
    return *this;
  }
  MinidumpBuilder& AddModule(TestModule module) {
    modules_.push_back(std::move(module));
    return *this;
  }
  MinidumpBuilder& AddMemory(uint64_t start, std::vector<uint8_t> bytes) {
    memory_.emplace_back(start, std::move(bytes));
    return *this;
  }
  MinidumpBuilder& SetException(TestException exception) {
    exception_ = std::move(exception);
    has_exception_ = true;
    return *this;
  }
  // Adds a system information stream naming this processor architecture.
  MinidumpBuilder& SetArchitecture(uint16_t architecture) {
    // architecture_ defaults to kAmd64, but the stream is written only after this call.
    architecture_ = architecture;
    has_system_info_ = true;
    return *this;
  }

  // Streams go into the directory in a fixed order: thread list and module list always, even with
  // no records, then the memory list if any range was added, the exception if set, and the system
  // information if set. Each stream's pieces (stacks, contexts, names, CodeView records) are
  // appended while its body is built, so they come before the body that refers to them.
  std::vector<uint8_t> Build(MinidumpLayout* layout = nullptr) const {
    MinidumpLayout local;
    // Writing into a local when no layout is given keeps one path; a layout passed in is cleared
    // first.
    MinidumpLayout& where = layout != nullptr ? *layout : local;
    where = MinidumpLayout();
    std::vector<uint32_t> types = {kThreadList, kModuleList};
    if (!memory_.empty()) types.push_back(kMemoryList);
    if (has_exception_) types.push_back(kException);
    if (has_system_info_) types.push_back(kSystemInfo);

    std::vector<uint8_t> file;
    Put32(file, 0, 0x504D444D);  // "MDMP"
    Put32(file, 4, 0xA793);
    Put32(file, 8, types.size());
    // The directory's offset; bytes 16 to 31 of the header stay zero.
    Put32(file, 12, 32);
    where.directory = 32;
    // Reserving the directory before any Append makes every stream land after it; its entries are
    // filled in below.
    file.resize(32 + 12 * types.size());

    for (size_t i = 0; i < types.size(); ++i) {
      std::vector<uint8_t> body;
      std::vector<uint32_t>* records = nullptr;  // offsets in `body` until it is placed
      switch (types[i]) {
        case kThreadList:
          records = &where.threads;
          body = ThreadList(file, records);
          break;
        case kModuleList:
          records = &where.modules;
          body = ModuleList(file, records);
          break;
        case kMemoryList:
          records = &where.memory;
          body = MemoryList(file, records);
          break;
        case kException:
          body = Exception(file);
          break;
        case kSystemInfo:
          body.resize(56);
          Put16(body, 0, architecture_);
          break;
      }
      // The body goes after the pieces its builder appended, and Append first pads the file to a
      // multiple of 4.
      const uint32_t rva = Append(file, body);
      if (records != nullptr) {
        // Record offsets were relative to the body; adding the body's file offset makes them
        // absolute.
        for (uint32_t& offset : *records) offset += rva;
      }
      // Entry i sits at 32 + 12 * i, so the third stream's entry is at 56.
      const uint32_t entry = 32 + 12 * static_cast<uint32_t>(i);
      Put32(file, entry, types[i]);
      Put32(file, entry + 4, body.size());
      Put32(file, entry + 8, rva);
      where.entry[types[i]] = entry;
      where.stream[types[i]] = rva;
    }
    return file;
  }

 private:
  // Pads with zeros to a 4-byte boundary and returns where `bytes` start, so every offset Build
  // writes is 4-aligned.
  static uint32_t Append(std::vector<uint8_t>& file, const std::vector<uint8_t>& bytes) {
    while (file.size() % 4 != 0) file.push_back(0);
    const uint32_t rva = static_cast<uint32_t>(file.size());
    file.insert(file.end(), bytes.begin(), bytes.end());
    return rva;
  }
  static uint32_t AppendContext(std::vector<uint8_t>& file, const X64Registers& registers) {
    // A 0x4D0-byte (1232-byte) context, zero except the flags word at 0x30, sixteen registers from
    // 0x78 and RIP at 0xF8.
    std::vector<uint8_t> context(0x4D0);
    Put32(context, 0x30, 0x10001F);  // CONTEXT_AMD64 | CONTEXT_ALL
    for (int i = 0; i < 16; ++i) Put64(context, 0x78 + 8 * i, registers.gpr[i]);
    Put64(context, 0xF8, registers.rip);
    return Append(file, context);
  }

  // The count is followed directly by 48-byte records, so record i starts at 4 + 48 * i in the
  // body; this is the unpadded form.
  std::vector<uint8_t> ThreadList(std::vector<uint8_t>& file,
                                  std::vector<uint32_t>* records) const {
    std::vector<uint8_t> body;
    Put32(body, 0, threads_.size());
    for (const TestThread& thread : threads_) {
      const uint32_t at = static_cast<uint32_t>(body.size());
      records->push_back(at);
      body.resize(at + 48);
      Put32(body, at, thread.id);
      Put64(body, at + 16, 0x7FFDE000);  // TEB
      Put64(body, at + 24, thread.stack_start);
      Put32(body, at + 32, thread.stack.size());
      // An empty stack is given size 0 and offset 0 instead of being appended.
      Put32(body, at + 36, thread.stack.empty() ? 0 : Append(file, thread.stack));
      // Without a context the location at 40 stays zero.
      if (thread.context) {
        Put32(body, at + 40, 0x4D0);
        Put32(body, at + 44, AppendContext(file, thread.registers));
      }
    }
    return body;
  }

  // Each module's name string is appended before its record: a 32-bit byte length that leaves out
  // the terminator, then one UTF-16LE unit per path byte (zero-extended) and a zero unit.
  std::vector<uint8_t> ModuleList(std::vector<uint8_t>& file,
                                  std::vector<uint32_t>* records) const {
    std::vector<uint8_t> body;
    Put32(body, 0, modules_.size());
    for (const TestModule& module : modules_) {
      std::vector<uint8_t> name;
      // The length counts bytes, two per character, so a 5-character path gives 10.
      Put32(name, 0, 2 * module.path.size());
      for (char c : module.path) Put16(name, name.size(), static_cast<uint8_t>(c));
      Put16(name, name.size(), 0);
      const uint32_t at = static_cast<uint32_t>(body.size());
      records->push_back(at);
      body.resize(at + 108);
      Put64(body, at, module.base);
      Put32(body, at + 8, module.size);
      Put32(body, at + 12, module.checksum);
      Put32(body, at + 16, module.timestamp);
      Put32(body, at + 20, Append(file, name));
      // Bytes 24 to 75 are the version block, and only its signature is set.
      Put32(body, at + 24, 0xFEEF04BD);  // VS_FIXEDFILEINFO's signature
      // Without a CodeView record the location at 76 stays zero.
      if (!module.codeview.empty()) {
        Put32(body, at + 76, module.codeview.size());
        Put32(body, at + 80, Append(file, module.codeview));
      }
    }
    return body;
  }

  // 16-byte descriptors follow the count directly: start, size and the offset where each range's
  // bytes were appended.
  std::vector<uint8_t> MemoryList(std::vector<uint8_t>& file,
                                  std::vector<uint32_t>* records) const {
    std::vector<uint8_t> body;
    Put32(body, 0, memory_.size());
    for (const auto& [start, bytes] : memory_) {
      const uint32_t at = static_cast<uint32_t>(body.size());
      records->push_back(at);
      Put64(body, at, start);
      Put32(body, at + 8, bytes.size());
      Put32(body, at + 12, Append(file, bytes));
    }
    return body;
  }

  // 168 bytes with the context location at 160; flags and the nested record address stay zero. The
  // count at 32 is the vector's size even above 15, while at most 15 values go into the slots from
  // 40.
  std::vector<uint8_t> Exception(std::vector<uint8_t>& file) const {
    std::vector<uint8_t> body(168);
    Put32(body, 0, exception_.thread_id);
    Put32(body, 8, exception_.code);
    Put64(body, 24, exception_.address);
    Put32(body, 32, exception_.parameters.size());
    for (size_t i = 0; i < exception_.parameters.size() && i < 15; ++i) {
      Put64(body, 40 + 8 * i, exception_.parameters[i]);
    }
    if (exception_.context) {
      Put32(body, 160, 0x4D0);
      Put32(body, 164, AppendContext(file, exception_.registers));
    }
    return body;
  }

  std::vector<TestThread> threads_;
  std::vector<TestModule> modules_;
  // Each pair is a start address and the bytes held there.
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> memory_;
  TestException exception_;
  bool has_exception_ = false;
  uint16_t architecture_ = kAmd64;
  bool has_system_info_ = false;
};

}  // namespace orvanta_crash

#endif  // TOOLS_ORVANTA_CRASH_MINIDUMP_BUILDER_TESTING_H_
