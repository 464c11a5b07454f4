/*
 * Runs the orvanta-crash command. It first scans all arguments for help and then for version, then
 * parses the folder options and a single dump path, checking that each folder exists. It then
 * reads and parses the minidump and writes the report with an addr2line symbolizer. Usage problems
 * return kExitUsage before any file is read; read or parse failures print one line and return
 * kExitFailed.
 */
#include "tools/orvanta_crash/orvanta_crash_cli.h"

#include <filesystem>
#include <ostream>
#include <system_error>
#include <utility>

#include "orvanta/version.h"
#include "tools/orvanta_crash/crash_report.h"
#include "tools/orvanta_crash/minidump.h"
#include "tools/orvanta_crash/read_file.h"
#include "tools/orvanta_crash/symbolizer.h"

namespace orvanta_crash {
namespace {

constexpr char kUsage[] =
    "usage: orvanta-crash DUMP [--binaries DIR] [--symbols DIR]\n"
    "       orvanta-crash -h | --help | --version\n"
    "\n"
    "Prints the exception, faulting thread and stack of a crash report.\n"
    "  --binaries DIR  the binaries the report was made with: the stack is\n"
    "                  walked with their unwind data (else it is scanned)\n"
    "  --symbols DIR   <binary file name>.debug files: functions and source lines\n"
    "Exit status: 0 done, 1 unreadable or malformed report, 2 usage error.\n";

// Crash reports are well under 8 MB; this only keeps a wrong file out.
constexpr uint64_t kMaxDumpSize = uint64_t{1} << 30;

int Usage(std::ostream& err, const std::string& problem) {
  err << "orvanta-crash: " << problem << "\n" << kUsage;
  return kExitUsage;
}

}  // namespace

int RunOrvantaCrash(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  // Help is scanned in its own pass before version, so "--version --help" prints help. Both win
  // over every other argument, even an unknown option or a missing report.
  for (const std::string& arg : args) {
    if (arg == "-h" || arg == "--help") {
      out << kUsage;
      return kExitOk;
    }
  }
  for (const std::string& arg : args) {
    if (arg == "--version") {
      out << "orvanta-crash " ORV_PRODUCT_VERSION "\n";
      return kExitOk;
    }
  }

  std::string dump_path;
  ReportOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const std::pair<std::string, std::string*> folder_options[] = {
        {"--binaries", &options.binaries_folder}, {"--symbols", &options.symbols_folder}};
    std::string* folder = nullptr;
    std::string name;
    for (const auto& [option, value] : folder_options) {
      // Both options are tried on each argument. For "--symbols=/s", rfind finds "--symbols=" at
      // position 0, so `folder` points at symbols_folder and the value is substr(9 + 1), which is
      // "/s".
      if (arg == option || arg.rfind(option + "=", 0) == 0) {
        name = option;
        folder = value;
      }
    }
    if (folder != nullptr) {
      if (arg == name) {
        // A bare option as the last argument has no value to take.
        if (i + 1 == args.size()) return Usage(err, name + " needs a folder");
        *folder = args[++i];
      } else {
        *folder = arg.substr(name.size() + 1);
      }
      std::error_code failure;
      // With an error code, is_directory returns false instead of throwing, so a path it cannot
      // inspect is reported as not a folder.
      if (folder->empty() || !std::filesystem::is_directory(*folder, failure)) {
        return Usage(err, name + ": '" + *folder + "' is not a folder");
      }
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage(err, "unknown option '" + arg + "'");
    } else if (!dump_path.empty()) {
      return Usage(err, "one report at a time");
    } else {
      dump_path = arg;
    }
  }
  if (dump_path.empty()) return Usage(err, "no report given");

  std::vector<uint8_t> bytes;
  std::string error;
  Minidump dump;
  // ReadMinidump runs only after ReadFile succeeds, and either one leaves in `error` the text
  // printed after the path.
  if (!ReadFile(dump_path, kMaxDumpSize, &bytes, &error) ||
      !ReadMinidump(ByteView(bytes), &dump, &error)) {
    err << "orvanta-crash: " << dump_path << ": " << error << "\n";
    return kExitFailed;
  }
  Addr2lineSymbolizer addr2line;
  WriteReport(dump, options, addr2line, out);
  return kExitOk;
}

}  // namespace orvanta_crash
