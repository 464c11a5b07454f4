/*
 * Turns a parsed minidump into the text report, following a fixed order in Report::Write.
 * LoadModules builds one ModuleState per dump module and loads the matching binary and debug file
 * from the given folders. WalkFaultingThread then walks the faulting thread's stack, handing each
 * module's matching binary to the walker for unwind data. LookUpSources gathers the offsets each
 * module needs and asks the symbolizer once per module that has a debug file. The writers print
 * the exception, the stack and the modules, reading the shared states_ through FindState, so each
 * step relies on the ones before it having run.
 */
#include "tools/orvanta_crash/crash_report.h"

#include <cstdio>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <utility>
#include <vector>

#include "crash_report/exception_names.h"
#include "tools/orvanta_crash/address_space.h"
#include "tools/orvanta_crash/build_id.h"
#include "tools/orvanta_crash/hex_text.h"
#include "tools/orvanta_crash/module_files.h"
#include "tools/orvanta_crash/pe_image.h"
#include "tools/orvanta_crash/read_file.h"
#include "tools/orvanta_crash/stack_walker.h"

namespace orvanta_crash {
namespace {

// Passed to ReadFile as the largest file it may read; a failed read makes the file kUnusable.
constexpr uint64_t kMaxImageFileSize = uint64_t{1} << 30;
// The only code whose first two parameters WriteException decodes, into the kind of access and the
// address.
constexpr uint32_t kAccessViolation = 0xC0000005;

// What was found for one module of the dump.
struct ModuleState {
  // Points into dump.modules, so the Minidump must outlive the Report.
  const DumpModule* module = nullptr;
  std::string file_name;     // "" when the recorded name names no file
  std::string display_name;  // printable
  std::string binary_note;
  // Set only for kMatches or kUnverified; WalkFaultingThread hands it to the walker for unwind
  // data, and a module without it gets none.
  std::optional<PeImage> binary;  // only a matching one
  std::string symbols_note;
  // Empty unless the debug file matched; LookUpSources skips modules where it is empty, so such
  // modules never reach the symbolizer.
  std::string debug_path;  // only a matching one
  // Added to each offset in Symbolize, because the symbolizer is asked for addresses at the debug
  // file's own image base, not the dump's.
  uint64_t debug_image_base = 0;
  // Keyed by the lookup offset, so a frame at offset 0x1105 is stored under 0x1104.
  std::map<uint64_t, SourceStack> sources;  // by offset, looked up (return addresses - 1)
};

// Replaces control characters below 0x20 and DEL with '?', so "a\nb" becomes "a?b"; bytes from
// 0x80 up are kept, because the cast to unsigned char keeps them from counting as negative.
std::string Printable(const std::string& text) {
  std::string out;
  for (char c : text) {
    out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
  }
  return out;
}

// kUnverified means the file was accepted although no build id could be compared; kDifferent means
// CheckBuild found a different build.
enum class FileCheck { kMatches, kUnverified, kMissing, kUnusable, kDifferent };

// Finds, reads and checks the image `name` in `folder`. `detail` says what
// is wrong with an unusable or different file.
FileCheck LoadImage(const std::string& folder, const std::string& name, const DumpModule& module,
                    ByteView fallback_codeview, FileKind kind, PeImage* image, std::string* path,
                    std::string* detail) {
  *path = FindInFolder(folder, name);
  // kMissing carries no detail; Note prints only the name that was looked for.
  if (path->empty()) return FileCheck::kMissing;
  std::vector<uint8_t> bytes;
  // A failed read and a failed parse both count as kUnusable, with `detail` filled by whichever
  // call failed.
  if (!ReadFile(*path, kMaxImageFileSize, &bytes, detail) ||
      !PeImage::Parse(std::move(bytes), image, detail)) {
    return FileCheck::kUnusable;
  }
  // For a debug file the binary's CodeView record is passed as a fallback; for a binary it is an
  // empty view.
  const BuildCheck check = CheckBuild(module, *image, fallback_codeview, kind);
  *detail = check.why;
  if (!check.same) return FileCheck::kDifferent;
  return check.verified ? FileCheck::kMatches : FileCheck::kUnverified;
}

// The module's line in the report: what `what` ("binary", "symbols") found.
std::string Note(const std::string& what, const std::string& name, FileCheck check,
                 const std::string& detail) {
  // "symbols" takes plural verbs, giving "symbols match" next to "binary matches".
  const bool plural = what == "symbols";
  switch (check) {
    case FileCheck::kMatches:
      return what + (plural ? " match" : " matches");
    case FileCheck::kUnverified:
      return what + (plural ? " match" : " matches") + " (no build id to compare)";
    case FileCheck::kMissing:
      return what + ": no " + name;
    case FileCheck::kUnusable:
      return what + ": " + name + " unusable (" + detail + ")";
    case FileCheck::kDifferent:
      return what + (plural ? " do not match (" : " does not match (") + detail + ")";
  }
  // Reached only for a value outside the enum.
  return std::string();
}

// Each folder is searched only when it is given; otherwise its note stays empty and WriteModules
// leaves it out. The binary is loaded first because its CodeView record is the debug file's
// fallback.
void LoadFiles(const ReportOptions& options, ModuleState* state) {
  const DumpModule& module = *state->module;
  std::string path, detail;
  if (!options.binaries_folder.empty()) {
    PeImage image;
    if (state->file_name.empty()) {
      state->binary_note = "binary: not looked for (no file name)";
    } else {
      const FileCheck check = LoadImage(options.binaries_folder, state->file_name, module,
                                        ByteView(), FileKind::kBinary, &image, &path, &detail);
      // A different or unusable binary is dropped, so the walker gets no unwind data for this
      // module.
      if (check == FileCheck::kMatches || check == FileCheck::kUnverified) {
        state->binary = std::move(image);
      }
      state->binary_note = Note("binary", state->file_name, check, detail);
    }
  }
  if (!options.symbols_folder.empty()) {
    PeImage debug;
    if (state->file_name.empty()) {
      state->symbols_note = "symbols: not looked for (no file name)";
    } else {
      // For example, plugin.dll is looked for as plugin.dll.debug.
      const std::string name = state->file_name + ".debug";
      const FileCheck check = LoadImage(options.symbols_folder, name, module,
                                        state->binary ? state->binary->codeview() : ByteView(),
                                        FileKind::kDebugFile, &debug, &path, &detail);
      if (check == FileCheck::kMatches || check == FileCheck::kUnverified) {
        state->debug_path = path;
        // Only a matching debug file records its path and base. An empty path keeps the module out
        // of LookUpSources.
        state->debug_image_base = debug.image_base();
      }
      state->symbols_note = Note("symbols", name, check, detail);
    }
  }
}

// Looks up the source of every offset in `offsets` (already moved into the
// call for return addresses).
void Symbolize(Symbolizer& symbolizer, const std::vector<uint64_t>& offsets, ModuleState* state) {
  // Rebases each offset onto the debug file's image base; with base 0x180000000, offset 0x1104 is
  // asked as 0x180001104.
  std::vector<uint64_t> addresses;
  for (uint64_t offset : offsets) addresses.push_back(state->debug_image_base + offset);
  std::vector<SourceStack> sources;
  std::string error;
  if (!symbolizer.Lookup(state->debug_path, addresses, &sources, &error)) {
    // On failure, sources stays empty, so every address in the module prints without a source. The
    // error is added once to the module line.
    state->symbols_note += ", but they could not be read: " + error;
    return;
  }
  // Pairs each offset with the answer at the same position in `sources`.
  for (size_t i = 0; i < offsets.size(); ++i) state->sources[offsets[i]] = sources[i];
}

class Report {
 public:
  Report(const Minidump& dump, const ReportOptions& options, std::ostream& out)
      : dump_(dump), options_(options), out_(out) {}

  void Write(Symbolizer& symbolizer);

 private:
  // Linear search returning the first module whose range holds the address; nullptr means the
  // address prints as raw hex.
  ModuleState* FindState(uint64_t address) {
    for (ModuleState& state : states_) {
      if (state.module->Contains(address)) return &state;
    }
    return nullptr;
  }
  // The offset a source lookup uses: a return address is looked up inside
  // its call instruction.
  static uint64_t LookupOffset(uint64_t offset, bool return_address) {
    // An offset of 0 is left as it is, so it cannot wrap below zero.
    return return_address && offset > 0 ? offset - 1 : offset;
  }
  // The address as module+offset, `tag`, then its source if known; lines
  // for the functions it was inlined into are indented by `indent`.
  void WriteAddress(uint64_t address, bool return_address, const char* tag, size_t indent);
  void LoadModules();
  void WalkFaultingThread();
  void LookUpSources(Symbolizer& symbolizer);
  void WriteException();
  void WriteStack();
  void WriteModules();

  const Minidump& dump_;
  const ReportOptions& options_;
  std::ostream& out_;
  std::vector<ModuleState> states_;
  StackWalk walk_;
  bool has_registers_ = false;
};

// Prints the tag before the source, so a scanned frame reads "plugin.dll+0x1020 (scanned) at
// b.cc". The first location stays on the address line, and each further location starts a new
// "inlined into" line.
void Report::WriteAddress(uint64_t address, bool return_address, const char* tag, size_t indent) {
  ModuleState* state = FindState(address);
  if (state == nullptr) {
    out_ << Hex(address) << tag;
    return;
  }
  const uint64_t offset = address - state->module->base;
  out_ << state->display_name << "+" << Hex(offset) << tag;
  auto found = state->sources.find(LookupOffset(offset, return_address));
  if (found == state->sources.end()) return;
  bool first = true;
  for (const SourceLocation& location : found->second) {
    // A location with neither a function nor a file prints nothing and does not count as the
    // first.
    if (location.function.empty() && location.file_line.empty()) continue;
    if (!first) out_ << "\n" << std::string(indent, ' ') << "inlined into";
    if (!location.function.empty()) out_ << " " << location.function;
    if (!location.file_line.empty()) out_ << " at " << location.file_line;
    first = false;
  }
}

void Report::WriteStack() {
  const uint32_t thread = dump_.exception.thread_id;
  out_ << "stack of thread " << thread;
  if (!has_registers_) {
    out_ << ": the report holds no register context for it\n";
    return;
  }
  // The heading follows the option alone. Even with --binaries, frames the walker scanned keep
  // their "(scanned)" tag.
  const bool unwound = !options_.binaries_folder.empty();
  out_ << (unwound ? ", walked with the binaries' unwind data:\n"
                   : ", found by scanning the stack memory (no --binaries):\n");
  for (size_t i = 0; i < walk_.frames.size(); ++i) {
    const StackFrame& frame = walk_.frames[i];
    const std::string number = "#" + std::to_string(i);
    out_ << "  " << number << " ";
    // Inlined-into lines line up under the address, two further in.
    WriteAddress(frame.address, frame.found != StackFrame::Found::kContext,
                 frame.found == StackFrame::Found::kScan ? " (scanned)" : "", number.size() + 5);
    out_ << "\n";
  }
  // The walker's note is shown only when unwinding was attempted; a scan-only walk prints none.
  if (unwound && !walk_.note.empty()) out_ << "  unwinding stopped: " << walk_.note << "\n";
  if (walk_.truncated) out_ << "  (stopped after " << walk_.frames.size() << " frames)\n";
}

void Report::WriteModules() {
  out_ << "modules:\n";
  for (const ModuleState& state : states_) {
    const DumpModule& module = *state.module;
    out_ << "  " << state.display_name << " " << Hex(module.base) << " size " << Hex(module.size);
    const std::string build_id = BuildId(module.codeview);
    if (!build_id.empty()) out_ << " build id " << build_id;
    std::string notes;
    // The first non-empty note follows ": " and the next follows ", ", giving "…: binary matches,
    // symbols match".
    for (const std::string* note : {&state.binary_note, &state.symbols_note}) {
      if (note->empty()) continue;
      notes += (notes.empty() ? ": " : ", ") + *note;
    }
    out_ << notes << "\n";
  }
}

// States are filled in dump order, and all of them are pushed before any pointer into states_ is
// taken, so the vector's reallocations cannot leave such pointers dangling. A path such as
// "C:\\Orvanta\\plugins\\plugin.dll" is displayed as "plugin.dll", and as "?" when nothing follows
// the last separator.
void Report::LoadModules() {
  for (const DumpModule& module : dump_.modules) {
    ModuleState state;
    state.module = &module;
    state.file_name = ModuleFileName(module.path);
    const size_t separator = module.path.find_last_of("\\/");
    state.display_name =
        Printable(separator == std::string::npos ? module.path : module.path.substr(separator + 1));
    if (state.display_name.empty()) state.display_name = "?";
    LoadFiles(options_, &state);
    states_.push_back(std::move(state));
  }
}

void Report::WalkFaultingThread() {
  // The exception's context is the thread's at the fault; the thread list
  // may hold it only as it was when the dump was written.
  const DumpException& exception = dump_.exception;
  const DumpThread* thread = dump_.FindThread(exception.thread_id);
  X64Registers registers;
  if (exception.has_registers) {
    registers = exception.registers;
    has_registers_ = true;
  } else if (thread != nullptr && thread->has_registers) {
    registers = thread->registers;
    has_registers_ = true;
  }
  // With no context, walk_ stays empty, WriteStack says so, and only the fault address is looked
  // up.
  if (!has_registers_) return;
  std::vector<WalkModule> modules;
  for (const ModuleState& state : states_) {
    // Modules without a matching binary are passed with a null image.
    modules.push_back({state.module->base, state.module->size,
                       state.binary ? &*state.binary : nullptr, state.display_name});
  }
  walk_ = WalkStack(registers, AddressSpace(dump_), modules, options_.max_frames);
}

void Report::LookUpSources(Symbolizer& symbolizer) {
  // One lookup per module, for the fault and every frame in it.
  std::vector<std::set<uint64_t>> offsets(states_.size());
  auto want = [&](uint64_t address, bool return_address) {
    ModuleState* state = FindState(address);
    if (state == nullptr || state->debug_path.empty()) return;
    // The state's position in states_ picks its offset set.
    offsets[state - states_.data()].insert(
        LookupOffset(address - state->module->base, return_address));
  };
  // The fault address is the faulting instruction itself, so it is looked up exactly.
  want(dump_.exception.address, false);
  for (const StackFrame& frame : walk_.frames) {
    want(frame.address, frame.found != StackFrame::Found::kContext);
  }
  for (size_t i = 0; i < states_.size(); ++i) {
    if (!offsets[i].empty()) {
      // The std::set removes duplicates and sorts, so each offset is asked once, in ascending
      // order.
      Symbolize(symbolizer, std::vector<uint64_t>(offsets[i].begin(), offsets[i].end()),
                &states_[i]);
    }
  }
}

void Report::WriteException() {
  const DumpException& exception = dump_.exception;
  char code[16];
  // Eight upper-case hex digits, e.g. 0xC0000005.
  std::snprintf(code, sizeof(code), "0x%08X", exception.code);
  out_ << "exception: " << code << " (" << crash_report::ExceptionName(exception.code) << ")";
  // Needs both parameters. Kinds 0, 1 and 8 are named; any other kind prints " at " before the
  // address. With only one parameter, nothing is added.
  if (exception.code == kAccessViolation && exception.parameters.size() >= 2) {
    const uint64_t kind = exception.parameters[0];
    out_ << (kind == 0   ? " reading "
             : kind == 1 ? " writing "
             : kind == 8 ? " executing "
                         : " at ")
         << Hex(exception.parameters[1]);
  }
  out_ << "\nthread: " << exception.thread_id << "\nfault: ";
  // An indent of 9 puts "inlined into" two columns past where the address starts after "fault: ".
  WriteAddress(exception.address, false, "", 9);
  out_ << "\n";
}

// The order matters: the walk needs the loaded binaries, and the source lookups need the walk's
// frames. All lookups finish before anything is printed.
void Report::Write(Symbolizer& symbolizer) {
  LoadModules();
  WalkFaultingThread();
  LookUpSources(symbolizer);
  WriteException();
  WriteStack();
  WriteModules();
}

}  // namespace

// The Report is a temporary living only for this call, so the states that point into `dump` never
// outlive it.
void WriteReport(const Minidump& dump, const ReportOptions& options, Symbolizer& symbolizer,
                 std::ostream& out) {
  Report(dump, options, out).Write(symbolizer);
}

}  // namespace orvanta_crash
