// Test fake of the engine, view controller, view, plugin registrar, texture
// registrar and monitor-DPI functions of the embedding interface.
//
// Every call is appended to Record().calls (function name without the
// "LatticeDesktop" prefix, plus its name argument where it has one); Knobs()
// choose failures and answers. Nothing runs by itself: a test fires the
// pending next-frame callback with FireNextFrame. Destroying an engine (or
// the controller that owns it) calls each registrar's destruction handler,
// in the order the registrars were first requested, as a real engine does.
//
// A window message offered for a controller already destroyed is recorded as
// the call "HandleTopLevelWindowProc on a destroyed controller".
//
// On Windows a view is a real child window (class "STATIC") created under a
// hidden window of the fake, so it can be re-parented, moved and focused.
//
// Single-threaded, like the host's main thread. Reset() between tests.
#ifndef EMBEDDING_FAKE_FAKE_EMBEDDING_H_
#define EMBEDDING_FAKE_FAKE_EMBEDDING_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "embedding/lattice_windows.h"

namespace lattice_fake {

// A deep copy of what LatticeDesktopEngineCreate was given.
struct EngineCreation {
  std::wstring assets_path;
  std::wstring icu_data_path;
  std::wstring aot_library_path;
  std::string entrypoint;
  int32_t argc = 0;
  bool argv_is_null = true;
  std::vector<std::string> arguments;
  std::array<int32_t, 3> settings{};
};

struct UnregisterCall {
  LatticeDesktopTextureRegistrarRef texture_registrar;
  int64_t texture_id;
  bool has_callback;
  bool has_user_data;
};

struct Settings {
  bool fail_engine_create = false;
  bool fail_controller_create = false;
  // Registrars report no view (as for an engine without a controller).
  bool registrars_without_view = false;
  // The DPI of every monitor the system knows; a handle naming none (null)
  // gets 96, as from the real engine.
  unsigned monitor_dpi = 96;
  // HandleTopLevelWindowProc consumes this message and reports the result.
  std::optional<unsigned> consumed_message;
  intptr_t consumed_result = 0;
  int64_t first_texture_id = 7;
  bool frame_available_result = true;
};

struct Recording {
  std::vector<std::string> calls;
  std::vector<EngineCreation> engine_creations;
  std::vector<std::pair<int, int>> controller_sizes;
  // Every message offered through HandleTopLevelWindowProc, in order.
  std::vector<unsigned> top_level_messages;
  // Byte-exact copies of the texture records given to RegisterExternalTexture.
  std::vector<std::array<unsigned char, sizeof(LatticeDesktopTextureInfo)>> texture_records;
  std::vector<UnregisterCall> unregister_calls;
  // Windows: every monitor handle GetDpiForMonitor was asked about, in order.
  std::vector<const void*> dpi_monitors;
  int live_engines = 0;
  int live_controllers = 0;
};

Settings& Knobs();
Recording& Record();

// Clears knobs and the recording. Objects still alive keep working.
void Reset();

// Runs the pending next-frame callback of the most recently created engine
// still alive. Returns false if none was pending.
bool FireNextFrame();

// Index of the first recorded call equal to `call` at or after `from`, or -1.
int CallIndex(const std::string& call, int from = 0);

// The registrar handed out for `plugin_name` by the most recent live engine,
// or null.
LatticeDesktopPluginRegistrarRef RegistrarNamed(const std::string& plugin_name);

// The messenger of the most recent live engine (a FakeMessenger's ref), or
// null.
LatticeDesktopMessengerRef EngineMessenger();

}  // namespace lattice_fake

#endif  // EMBEDDING_FAKE_FAKE_EMBEDDING_H_
