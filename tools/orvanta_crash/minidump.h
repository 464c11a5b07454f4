// A Windows x64 minidump ("MDMP"), read from its bytes.
//
// ReadMinidump checks every size, count and offset against the file before
// it is used and reads only what a crash report needs: the exception, the
// threads with their register context and stack memory, the modules and the
// memory list (the system information, when present, must name an x64
// process). The exception, thread list and module list streams are
// required; a stream type seen twice is an error. Unknown streams are
// skipped.
//
// The result points into the file's bytes (ByteView): the caller keeps them
// alive and unchanged as long as the Minidump is used.
#ifndef TOOLS_ORVANTA_CRASH_MINIDUMP_H_
#define TOOLS_ORVANTA_CRASH_MINIDUMP_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tools/orvanta_crash/byte_reader.h"
#include "tools/orvanta_crash/x64_registers.h"

namespace orvanta_crash {

// Process memory the dump holds: `bytes` were at [start, start + size).
struct MemoryRange {
  uint64_t start = 0;
  ByteView bytes;
};

struct DumpThread {
  uint32_t id = 0;
  bool has_registers = false;  // false when the dump holds no context
  X64Registers registers;
  MemoryRange stack;
};

struct DumpModule {
  uint64_t base = 0;
  uint32_t size = 0;       // SizeOfImage
  uint32_t checksum = 0;   // the PE header's CheckSum, 0 when unknown
  uint32_t timestamp = 0;  // the PE header's TimeDateStamp, 0 when unknown
  std::string path;        // as recorded, UTF-8
  ByteView codeview;       // the CodeView record, empty when absent

  bool Contains(uint64_t address) const { return address - base < size; }
};

struct DumpException {
  uint32_t thread_id = 0;
  uint32_t code = 0;
  uint32_t flags = 0;
  uint64_t address = 0;
  std::vector<uint64_t> parameters;  // at most 15
  bool has_registers = false;        // the faulting thread's context
  X64Registers registers;
};

struct Minidump {
  DumpException exception;
  std::vector<DumpThread> threads;
  std::vector<DumpModule> modules;
  std::vector<MemoryRange> memory;  // the memory list; stacks are in `threads`

  const DumpThread* FindThread(uint32_t id) const;
  const DumpModule* FindModule(uint64_t address) const;
};

// Fills `dump` from `file`, or returns false with one line in `error`
// saying what is wrong (without the file's name).
bool ReadMinidump(ByteView file, Minidump* dump, std::string* error);

}  // namespace orvanta_crash

#endif  // TOOLS_ORVANTA_CRASH_MINIDUMP_H_
