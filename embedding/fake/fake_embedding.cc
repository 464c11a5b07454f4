/*
 * Fakes the desktop engine C API for tests. Every entry point appends a line to Record().calls,
 * and outcomes such as failed creation come from Knobs(). The fake keeps lists of live engines and
 * controllers, and the test helpers here act on the newest engine. Destroying a controller
 * destroys its engine, which first calls each registrar's destruction handler. Reset() clears
 * knobs and recordings between tests but keeps the live counts.
 */
#include "embedding/fake/fake_embedding.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "embedding/fake/fake_objects.h"

namespace lattice_fake {
namespace {

// The engines alive, in creation order.
std::vector<LatticeDesktopEngine*>& LiveEngines() {
  // Allocated and never freed, so the list outlives every other static during process exit.
  static auto* engines = new std::vector<LatticeDesktopEngine*>();
  return *engines;
}

std::set<const LatticeDesktopViewController*>& LiveControllers() {
  static auto* controllers = new std::set<const LatticeDesktopViewController*>();
  return *controllers;
}

// Appends `call` to the recording that tests search with CallIndex.
void Log(std::string call) { Record().calls.push_back(std::move(call)); }

// All destruction handlers run before any messenger is deleted, so a handler can still reach every
// registrar's messenger. Deleting the engine then frees its registrars.
void DestroyEngine(LatticeDesktopEngine* engine) {
  // Registrars end first, each telling its owner, as at a real shutdown.
  for (auto& registrar : engine->registrars) {
    Log("RegistrarDestroyed " + registrar->name);
    if (registrar->on_destroyed != nullptr) {
      registrar->on_destroyed(registrar.get());
    }
  }
  for (auto& registrar : engine->registrars) {
    DeleteMessenger(registrar->messenger);
  }
  DeleteMessenger(engine->messenger);
  auto& live = LiveEngines();
  live.erase(std::remove(live.begin(), live.end(), engine), live.end());
  --Record().live_engines;
  delete engine;
}

}  // namespace

// Compares addresses only, so it stays valid to ask about a controller that has already been
// deleted.
bool IsLiveController(const LatticeDesktopViewController* controller) {
  return LiveControllers().count(controller) != 0;
}

Settings& Knobs() {
  static auto* settings = new Settings();
  return *settings;
}

Recording& Record() {
  static auto* recording = new Recording();
  return *recording;
}

// The live counts are carried over because engines or controllers from an earlier test may still
// exist. Their later destruction decrements the counts, which would otherwise drop below zero.
void Reset() {
  Knobs() = Settings();
  const int live_engines = Record().live_engines;
  const int live_controllers = Record().live_controllers;
  Record() = Recording();
  Record().live_engines = live_engines;
  Record().live_controllers = live_controllers;
}

// Acts on the newest engine only. The callback is cleared before it runs, so it can register the
// next one, and a second call without that returns false.
bool FireNextFrame() {
  if (LiveEngines().empty()) {
    return false;
  }
  LatticeDesktopEngine* engine = LiveEngines().back();
  LatticeDesktopVoidCallback callback = engine->next_frame;
  if (callback == nullptr) {
    return false;
  }
  engine->next_frame = nullptr;
  Log("NextFrame");
  callback(engine->next_frame_data);
  return true;
}

// A negative `from` is treated as 0. The result is the first matching index at or after `from`, or
// -1 when there is none.
int CallIndex(const std::string& call, int from) {
  const auto& calls = Record().calls;
  for (int i = std::max(from, 0); i < static_cast<int>(calls.size()); ++i) {
    if (calls[i] == call) {
      return i;
    }
  }
  return -1;
}

// Finds a registrar without creating or logging one, unlike the engine's own lookup.
LatticeDesktopPluginRegistrarRef RegistrarNamed(const std::string& plugin_name) {
  if (LiveEngines().empty()) {
    return nullptr;
  }
  for (auto& registrar : LiveEngines().back()->registrars) {
    if (registrar->name == plugin_name) {
      return registrar.get();
    }
  }
  return nullptr;
}

LatticeDesktopMessengerRef EngineMessenger() {
  return LiveEngines().empty() ? nullptr : LiveEngines().back()->messenger;
}

}  // namespace lattice_fake

using lattice_fake::Knobs;
using lattice_fake::Record;
using lattice_fake::Log;

// ---- Engine -----------------------------------------------------------------

LatticeDesktopEngineRef LatticeDesktopEngineCreate(const LatticeDesktopEngineProperties* p) {
  // The call and its properties are recorded before the failure knob is checked, so failed
  // creations appear in the recording too.
  Log("EngineCreate");
  lattice_fake::EngineCreation creation;
  // Null paths are recorded as empty strings, and a null entrypoint as "(null)".
  creation.assets_path = p->assets_path != nullptr ? p->assets_path : L"";
  creation.icu_data_path = p->icu_data_path != nullptr ? p->icu_data_path : L"";
  creation.aot_library_path = p->aot_library_path != nullptr ? p->aot_library_path : L"";
  creation.entrypoint = p->entrypoint != nullptr ? p->entrypoint : "(null)";
  creation.argc = p->entrypoint_argc;
  creation.argv_is_null = p->entrypoint_argv == nullptr;
  // Copies nothing when argv is null or argc is not positive.
  for (int32_t i = 0; i < p->entrypoint_argc && p->entrypoint_argv != nullptr; ++i) {
    creation.arguments.push_back(p->entrypoint_argv[i]);
  }
  creation.settings = {p->setting0, p->setting1, p->setting2};
  Record().engine_creations.push_back(std::move(creation));
  // The engine is not created, so the live list and count stay unchanged.
  if (Knobs().fail_engine_create) {
    return nullptr;
  }
  auto* engine = new LatticeDesktopEngine();
  engine->messenger = lattice_fake::NewMessenger();
  lattice_fake::LiveEngines().push_back(engine);
  ++Record().live_engines;
  return engine;
}

bool LatticeDesktopEngineDestroy(LatticeDesktopEngineRef engine) {
  Log("EngineDestroy");
  lattice_fake::DestroyEngine(engine);
  return true;
}

LatticeDesktopMessengerRef LatticeDesktopEngineGetMessenger(LatticeDesktopEngineRef engine) {
  Log("EngineGetMessenger");
  return engine->messenger;
}

LatticeDesktopPluginRegistrarRef LatticeDesktopEngineGetPluginRegistrar(
    LatticeDesktopEngineRef engine, const char* plugin_name) {
  // A second request with the same name returns the existing registrar.
  Log(std::string("EngineGetPluginRegistrar ") + plugin_name);
  for (auto& registrar : engine->registrars) {
    if (registrar->name == plugin_name) {
      return registrar.get();
    }
  }
  auto registrar = std::make_unique<LatticeDesktopPluginRegistrar>();
  registrar->name = plugin_name;
  registrar->messenger = lattice_fake::NewMessenger();
  // The view is taken when the registrar is first made, so it is null if no controller has set the
  // engine's view yet.
  registrar->view = Knobs().registrars_without_view ? nullptr : engine->view;
  registrar->texture_registrar.next_id = Knobs().first_texture_id;
  engine->registrars.push_back(std::move(registrar));
  return engine->registrars.back().get();
}

void LatticeDesktopEngineReloadSystemFonts(LatticeDesktopEngineRef engine) {
  Log("EngineReloadSystemFonts");
}

void LatticeDesktopEngineSetNextFrameCallback(LatticeDesktopEngineRef engine,
                                              LatticeDesktopVoidCallback callback,
                                              void* user_data) {
  Log("EngineSetNextFrameCallback");
  engine->next_frame = callback;
  engine->next_frame_data = user_data;
}

// ---- View controller and view -------------------------------------------------

LatticeDesktopViewControllerRef LatticeDesktopViewControllerCreate(int width, int height,
                                                                   LatticeDesktopEngineRef engine) {
  Log("ViewControllerCreate");
  Record().controller_sizes.emplace_back(width, height);
  // The controller takes ownership of the engine here, so on failure it destroys the engine as
  // well.
  if (Knobs().fail_controller_create) {
    // The controller was given the engine; it frees it on failure.
    if (engine != nullptr) {
      lattice_fake::DestroyEngine(engine);
    }
    return nullptr;
  }
  auto* controller = new LatticeDesktopViewController();
  controller->engine = engine;
  controller->view = std::make_unique<LatticeDesktopView>();
  lattice_fake::CreateViewWindow(controller->view.get(), width, height);
  engine->view = controller->view.get();
  lattice_fake::LiveControllers().insert(controller);
  ++Record().live_controllers;
  return controller;
}

void LatticeDesktopViewControllerDestroy(LatticeDesktopViewControllerRef controller) {
  Log("ViewControllerDestroy");
  lattice_fake::LiveControllers().erase(controller);
  // The engine, and with it every registrar handler, goes before the view's window.
  lattice_fake::DestroyEngine(controller->engine);
  lattice_fake::DestroyViewWindow(controller->view.get());
  --Record().live_controllers;
  delete controller;
}

LatticeDesktopViewRef LatticeDesktopViewControllerGetView(
    LatticeDesktopViewControllerRef controller) {
  Log("ViewControllerGetView");
  return controller->view.get();
}

void LatticeDesktopViewControllerForceRedraw(LatticeDesktopViewControllerRef controller) {
  Log("ViewControllerForceRedraw");
}

void LatticeDesktopResyncOutputStreams(void) { Log("ResyncOutputStreams"); }

// ---- Plugin registrar -----------------------------------------------------------

LatticeDesktopMessengerRef LatticeDesktopPluginRegistrarGetMessenger(
    LatticeDesktopPluginRegistrarRef registrar) {
  Log("PluginRegistrarGetMessenger " + registrar->name);
  return registrar->messenger;
}

LatticeDesktopViewRef LatticeDesktopPluginRegistrarGetView(
    LatticeDesktopPluginRegistrarRef registrar) {
  Log("PluginRegistrarGetView " + registrar->name);
  return registrar->view;
}

LatticeDesktopTextureRegistrarRef LatticeDesktopRegistrarGetTextureRegistrar(
    LatticeDesktopPluginRegistrarRef registrar) {
  Log("RegistrarGetTextureRegistrar " + registrar->name);
  return &registrar->texture_registrar;
}

void LatticeDesktopPluginRegistrarSetDestructionHandler(
    LatticeDesktopPluginRegistrarRef registrar, LatticeDesktopOnPluginRegistrarDestroyed callback) {
  Log("PluginRegistrarSetDestructionHandler " + registrar->name);
  registrar->on_destroyed = callback;
}

// ---- Texture registrar -----------------------------------------------------------

int64_t LatticeDesktopTextureRegistrarRegisterExternalTexture(
    LatticeDesktopTextureRegistrarRef texture_registrar, const LatticeDesktopTextureInfo* info) {
  Log("TextureRegistrarRegisterExternalTexture");
  // Stores the info's raw bytes, so tests can compare exactly what was passed.
  std::array<unsigned char, sizeof(LatticeDesktopTextureInfo)> bytes;
  std::memcpy(bytes.data(), info, bytes.size());
  Record().texture_records.push_back(bytes);
  // Ids rise by one per registrar, starting at the knob's first_texture_id.
  return texture_registrar->next_id++;
}

void LatticeDesktopTextureRegistrarUnregisterExternalTexture(
    LatticeDesktopTextureRegistrarRef texture_registrar, int64_t texture_id,
    LatticeDesktopVoidCallback callback, void* user_data) {
  Log("TextureRegistrarUnregisterExternalTexture");
  Record().unregister_calls.push_back(
      {texture_registrar, texture_id, callback != nullptr, user_data != nullptr});
  // The engine lets go of the texture at once.
  if (callback != nullptr) {
    callback(user_data);
  }
}

bool LatticeDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
    LatticeDesktopTextureRegistrarRef texture_registrar, int64_t texture_id) {
  Log("TextureRegistrarMarkExternalTextureFrameAvailable " + std::to_string(texture_id));
  // Returns the knob's value whatever the texture id.
  return Knobs().frame_available_result;
}
