/*
 * Turns a module path recorded in a dump into a bare file name, finds that name in a folder, and
 * judges whether a parsed PE image is a build of the dumped module. The search tries the exact
 * name first, then a single case-insensitive match at the top of the folder, then a single one
 * anywhere below it. The check lets build ids decide when both sides have one and falls back to
 * header fields otherwise.
 */
#include "tools/orvanta_crash/module_files.h"

#include <filesystem>
#include <system_error>

#include "tools/orvanta_crash/build_id.h"
#include "tools/orvanta_crash/hex_text.h"

namespace orvanta_crash {
namespace {

// Folds only 'A' to 'Z', so bytes above 0x7F, such as UTF-8 letters, must match exactly.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string ModuleFileName(const std::string& module_path) {
  // Both separators count: "C:/mixed\\slashes/plugin.dll" splits after the last '/' and gives
  // "plugin.dll"; a path with neither separator is taken whole.
  const size_t separator = module_path.find_last_of("\\/");
  std::string name =
      separator == std::string::npos ? module_path : module_path.substr(separator + 1);
  if (name.empty() || name == "." || name == "..") return std::string();
  for (char c : name) {
    // The cast keeps bytes of 0x80 and above from reading as negative and being refused; only C0
    // controls and DEL are rejected.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::string();
  }
  return name;
}

namespace {

// The one entry named `name` ignoring case that `Iterator` visits from
// `folder`; "" for none or several (two candidates: neither is sure).
template <typename Iterator>
std::string FindOneIgnoringCase(const std::string& folder, const std::string& name) {
  std::error_code failure;
  std::string found;
  // A folder that cannot be opened sets `failure` in the constructor, so the loop never runs and
  // "" comes back; an error while advancing ends the walk with whatever was found so far.
  for (Iterator it(folder, failure), end; !failure && it != end; it.increment(failure)) {
    if (!EqualIgnoringAsciiCase(it->path().filename().string(), name)) continue;
    if (!found.empty()) return std::string();
    found = it->path().string();
  }
  return found;
}

}  // namespace

std::string FindInFolder(const std::string& folder, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code failure;
  const fs::path exact = fs::path(folder) / name;
  if (fs::exists(exact, failure)) return exact.string();
  const std::string here = FindOneIgnoringCase<fs::directory_iterator>(folder, name);
  // The recursive walk visits the top entries too, but it runs only after the top gave none or
  // two. With two it sees both again and returns "", so in effect it finds a single match below.
  return !here.empty() ? here : FindOneIgnoringCase<fs::recursive_directory_iterator>(folder, name);
}

BuildCheck CheckBuild(const DumpModule& module, const PeImage& file, ByteView fallback_codeview,
                      FileKind kind) {
  BuildCheck check;
  // The fallback serves only when the module's record is empty, not when it is present but BuildId
  // gives nothing for it.
  const std::string recorded =
      BuildId(module.codeview.empty() ? fallback_codeview : module.codeview);
  const std::string own = BuildId(file.codeview());
  if (!recorded.empty() && !own.empty()) {
    check.same = recorded == own;
    check.verified = check.same;
    if (!check.same) check.why = "build id " + recorded + " in the report, " + own + " in the file";
    return check;
  }
  // Only the first difference is reported, in the order link time, image size, checksum. A zero
  // time stamp or checksum on either side means unknown and is skipped. `verified` stays false on
  // this path.
  if (module.timestamp != 0 && file.timestamp() != 0 && module.timestamp != file.timestamp()) {
    check.why = "link time " + Hex(module.timestamp) + " in the report, " + Hex(file.timestamp()) +
                " in the file";
  } else if (kind == FileKind::kBinary && module.size != file.size_of_image()) {
    check.why = "image size " + Hex(module.size) + " in the report, " + Hex(file.size_of_image()) +
                " in the file";
  } else if (kind == FileKind::kBinary && module.checksum != 0 && file.checksum() != 0 &&
             module.checksum != file.checksum()) {
    check.why = "checksum " + Hex(module.checksum) + " in the report, " + Hex(file.checksum()) +
                " in the file";
  }
  check.same = check.why.empty();
  return check;
}

}  // namespace orvanta_crash
