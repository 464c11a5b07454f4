/*
 * Checks the host's engine properties and builds an Engine from them. Every problem with the
 * assets folder, the ICU file and the application library is gathered first and reported together
 * in one error line. Only when all three check out are the arguments copied and the Engine
 * created, with the library kept alive by the unload function it is handed.
 */
#include "embedding/standin/engine_creation.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "embedding/standin/app_library.h"
#include "embedding/standin/output_streams.h"

namespace lattice_standin {
namespace {

namespace fs = std::filesystem;

// A null wide string gives an empty path, which the checks below report as "not given".
fs::path PathOf(const wchar_t* text) { return text != nullptr ? fs::path(text) : fs::path(); }

std::string Quoted(const fs::path& path) { return "\"" + path.u8string() + "\""; }

// The separator goes only between problems: "a" followed by "b" gives "a; b".
void Append(std::string* problems, const std::string& problem) {
  if (!problems->empty()) {
    *problems += "; ";
  }
  *problems += problem;
}

// With LATTICE_ENGINE_VERBOSE set, the engine reports the entry-point
// arguments it was given, before anything else, so that a host's argument
// handling can be checked from outside the process.
void ReportArguments(const LatticeDesktopEngineProperties& properties) {
  if (!VerboseOutputEnabled()) {
    return;
  }
  WriteOutputLine("stand-in engine: argc=" + std::to_string(properties.entrypoint_argc) +
                  " argv=" + (properties.entrypoint_argv == nullptr ? "null" : "set"));
  // Printing stops at argc and never indexes a null argv; a zero or negative argc prints no
  // entries.
  for (int32_t i = 0; i < properties.entrypoint_argc && properties.entrypoint_argv != nullptr;
       ++i) {
    const char* argument = properties.entrypoint_argv[i];
    WriteOutputLine("stand-in engine: argv[" + std::to_string(i) +
                    "]=" + (argument != nullptr ? argument : ""));
  }
}

}  // namespace

Engine* CreateEngine(const LatticeDesktopEngineProperties* properties) {
  const std::string prefix = "Lattice engine: cannot start the application: ";
  if (properties == nullptr) {
    WriteErrorLine(prefix + "no engine properties were given.");
    return nullptr;
  }
  ReportArguments(*properties);
  std::string problems;
  // A filesystem error during a check makes that check false, so the item is reported as missing
  // rather than throwing.
  std::error_code error;
  const fs::path assets = PathOf(properties->assets_path);
  if (assets.empty()) {
    Append(&problems, "no assets folder was given");
  } else if (!fs::is_directory(assets, error)) {
    Append(&problems, "the assets folder " + Quoted(assets) + " is missing");
  }
  const fs::path icu = PathOf(properties->icu_data_path);
  if (icu.empty()) {
    Append(&problems, "no ICU data file was given");
  } else if (!fs::is_regular_file(icu, error)) {
    Append(&problems, "the ICU data file " + Quoted(icu) + " is missing");
  }
  const fs::path library_path = PathOf(properties->aot_library_path);
  std::unique_ptr<AppLibrary> library;
  if (library_path.empty()) {
    Append(&problems, "no application library was given");
  } else if (!fs::is_regular_file(library_path, error)) {
    Append(&problems, "the application library " + Quoted(library_path) + " is missing");
  } else {
    const char* entry = properties->entrypoint;
    // A null or empty entrypoint falls back to LATTICE_APP_DEFAULT_ENTRY.
    std::string entry_name = entry != nullptr && entry[0] != '\0' ? entry : LATTICE_APP_DEFAULT_ENTRY;
    std::string reason;
    library = AppLibrary::Load(library_path, entry_name, &reason);
    if (library == nullptr) {
      Append(&problems, "the application library " + Quoted(library_path) + " " + reason);
    }
  }
  if (!problems.empty()) {
    WriteErrorLine(prefix + problems + ".");
    return nullptr;
  }

  std::vector<std::string> arguments;
  // A negative argc yields no arguments. A null argv with a positive argc yields that many empty
  // strings; for example, argc 2 gives {"", ""}.
  for (int32_t i = 0; i < properties->entrypoint_argc; ++i) {
    const char* argument =
        properties->entrypoint_argv != nullptr ? properties->entrypoint_argv[i] : nullptr;
    arguments.emplace_back(argument != nullptr ? argument : "");
  }
  // The entry is read before the library is moved into the lambda below.
  LatticeAppEntry entry = library->entry();
  // The engine frees the library once the application thread has stopped.
  auto unload = [library = std::shared_ptr<AppLibrary>(std::move(library))]() mutable {
    library.reset();
  };
  return new Engine(entry, std::move(arguments), std::move(unload));
}

}  // namespace lattice_standin
