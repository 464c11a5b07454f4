// The files that belong to a dump's modules: the binary (for its unwind
// data) in the --binaries folder and the debug file "<name>.debug" in the
// --symbols folder, found by the module's file name and checked to be the
// same build as the module the dump recorded.
#ifndef TOOLS_ORVANTA_CRASH_MODULE_FILES_H_
#define TOOLS_ORVANTA_CRASH_MODULE_FILES_H_

#include <cstdint>
#include <string>

#include "tools/orvanta_crash/byte_reader.h"
#include "tools/orvanta_crash/minidump.h"
#include "tools/orvanta_crash/pe_image.h"

namespace orvanta_crash {

// The file name of a module path as the dump records it
// ("C:\app\data\app.so" -> "app.so"), or "" when what follows the last
// separator cannot name a file in a folder: empty, "." or "..", or with a
// control character. The result never holds a path separator.
std::string ModuleFileName(const std::string& module_path);

// The path of the entry `name` in `folder`: the exact name if it exists,
// else the one entry that equals it ignoring ASCII case (Windows names are
// not case-sensitive); failing both, the one such entry in the folders below
// (an unpacked package keeps app.so in data\), links not followed. "" when
// there is none, or more than one and none exact.
std::string FindInFolder(const std::string& folder, const std::string& name);

enum class FileKind {
  kBinary,     // the module's image itself, stripped or not
  kDebugFile,  // "objcopy --only-keep-debug" of it
};

struct BuildCheck {
  bool same = false;      // nothing speaks against `file` being a build of the module
  bool verified = false;  // and the build ids say so
  std::string why;        // when not the same: what differs
};

// Whether `file` is a build of `module`. The build ids decide when both are
// known: the module's own or, failing that, `fallback_codeview` (the record
// of the module's matching binary). Otherwise what the headers have to
// compare: the link time stamps where both are set and, for a binary, the
// image size and the checksums where both are set. A debug file counts
// the debug sections in its image size, and stripping changes a binary's
// checksum, so those are never compared when a build id was.
BuildCheck CheckBuild(const DumpModule& module, const PeImage& file, ByteView fallback_codeview,
                      FileKind kind);

}  // namespace orvanta_crash

#endif  // TOOLS_ORVANTA_CRASH_MODULE_FILES_H_
