// The platform-neutral functions of the embedding interface: engine,
// messenger, registrars, textures and output streams. The view controller and
// everything that takes Win32 types live in lattice_windows_win32.cc.
#include "embedding/lattice_windows.h"

#include <string>

#include "embedding/standin/engine.h"
#include "embedding/standin/engine_creation.h"
#include "embedding/standin/messenger.h"
#include "embedding/standin/output_streams.h"
#include "embedding/standin/plugin_registrars.h"
#include "embedding/standin/texture_registrar.h"

using lattice_standin::Engine;
using lattice_standin::Messenger;
using lattice_standin::PluginRegistrar;
using lattice_standin::TextureRegistrar;

// ---- Engine ---------------------------------------------------------------------

LatticeDesktopEngineRef LatticeDesktopEngineCreate(
    const LatticeDesktopEngineProperties* engine_properties) {
  Engine* engine = lattice_standin::CreateEngine(engine_properties);
  return engine != nullptr ? engine->ref() : nullptr;
}

bool LatticeDesktopEngineDestroy(LatticeDesktopEngineRef engine) {
  if (engine == nullptr) {
    return false;
  }
  delete Engine::FromRef(engine);
  return true;
}

LatticeDesktopMessengerRef LatticeDesktopEngineGetMessenger(LatticeDesktopEngineRef engine) {
  return engine != nullptr ? Engine::FromRef(engine)->messenger().ref() : nullptr;
}

LatticeDesktopPluginRegistrarRef LatticeDesktopEngineGetPluginRegistrar(
    LatticeDesktopEngineRef engine, const char* plugin_name) {
  if (engine == nullptr) {
    return nullptr;
  }
  return Engine::FromRef(engine)->registrars().Get(plugin_name != nullptr ? plugin_name : "")->ref();
}

void LatticeDesktopEngineReloadSystemFonts(LatticeDesktopEngineRef engine) {
  if (engine != nullptr) {
    Engine::FromRef(engine)->ReloadSystemFonts();
  }
}

void LatticeDesktopEngineSetNextFrameCallback(LatticeDesktopEngineRef engine,
                                              LatticeDesktopVoidCallback callback,
                                              void* user_data) {
  if (engine != nullptr) {
    Engine::FromRef(engine)->SetNextFrameCallback(callback, user_data);
  }
}

void LatticeDesktopResyncOutputStreams(void) { lattice_standin::ResyncOutputStreams(); }

// ---- Messenger --------------------------------------------------------------------

bool LatticeDesktopMessengerSend(LatticeDesktopMessengerRef messenger, const char* channel,
                                 const uint8_t* message, size_t message_size) {
  return LatticeDesktopMessengerSendWithReply(messenger, channel, message, message_size, nullptr,
                                              nullptr);
}

bool LatticeDesktopMessengerSendWithReply(LatticeDesktopMessengerRef messenger,
                                          const char* channel, const uint8_t* message,
                                          size_t message_size, LatticeDesktopBinaryReply reply,
                                          void* user_data) {
  if (messenger == nullptr || channel == nullptr) {
    return false;
  }
  return Messenger::FromRef(messenger)->HostSend(channel, message, message_size, reply, user_data);
}

void LatticeDesktopMessengerSendResponse(LatticeDesktopMessengerRef messenger,
                                         const LatticeDesktopMessageResponseHandle* handle,
                                         const uint8_t* data, size_t data_length) {
  if (messenger != nullptr) {
    Messenger::FromRef(messenger)->HostRespond(handle, data, data_length);
  }
}

void LatticeDesktopMessengerSetCallback(LatticeDesktopMessengerRef messenger, const char* channel,
                                        LatticeDesktopMessageCallback callback, void* user_data) {
  if (messenger != nullptr && channel != nullptr) {
    Messenger::FromRef(messenger)->HostSetCallback(channel, callback, user_data);
  }
}

LatticeDesktopMessengerRef LatticeDesktopMessengerAddRef(LatticeDesktopMessengerRef messenger) {
  return messenger != nullptr ? Messenger::FromRef(messenger)->AddRef()->ref() : nullptr;
}

void LatticeDesktopMessengerRelease(LatticeDesktopMessengerRef messenger) {
  if (messenger != nullptr) {
    Messenger::FromRef(messenger)->Release();
  }
}

bool LatticeDesktopMessengerIsAvailable(LatticeDesktopMessengerRef messenger) {
  return messenger != nullptr && Messenger::FromRef(messenger)->IsAvailable();
}

LatticeDesktopMessengerLockToken LatticeDesktopMessengerLock(LatticeDesktopMessengerRef messenger) {
  if (messenger == nullptr) {
    return nullptr;
  }
  Messenger::FromRef(messenger)->Lock();
  return messenger;
}

void LatticeDesktopMessengerUnlock(LatticeDesktopMessengerRef messenger) {
  if (messenger != nullptr) {
    Messenger::FromRef(messenger)->Unlock();
  }
}

// ---- Plugin registrar ------------------------------------------------------------------

LatticeDesktopMessengerRef LatticeDesktopPluginRegistrarGetMessenger(
    LatticeDesktopPluginRegistrarRef registrar) {
  return registrar != nullptr ? PluginRegistrar::FromRef(registrar)->messenger() : nullptr;
}

LatticeDesktopViewRef LatticeDesktopPluginRegistrarGetView(
    LatticeDesktopPluginRegistrarRef registrar) {
  return registrar != nullptr ? PluginRegistrar::FromRef(registrar)->view() : nullptr;
}

LatticeDesktopTextureRegistrarRef LatticeDesktopRegistrarGetTextureRegistrar(
    LatticeDesktopPluginRegistrarRef registrar) {
  return registrar != nullptr ? PluginRegistrar::FromRef(registrar)->textures() : nullptr;
}

void LatticeDesktopPluginRegistrarSetDestructionHandler(
    LatticeDesktopPluginRegistrarRef registrar, LatticeDesktopOnPluginRegistrarDestroyed callback) {
  if (registrar != nullptr) {
    PluginRegistrar::FromRef(registrar)->SetDestructionHandler(callback);
  }
}

// ---- Texture registrar ---------------------------------------------------------------------

int64_t LatticeDesktopTextureRegistrarRegisterExternalTexture(
    LatticeDesktopTextureRegistrarRef texture_registrar, const LatticeDesktopTextureInfo* info) {
  if (texture_registrar == nullptr) {
    return -1;
  }
  return TextureRegistrar::FromRef(texture_registrar)->Register(info);
}

void LatticeDesktopTextureRegistrarUnregisterExternalTexture(
    LatticeDesktopTextureRegistrarRef texture_registrar, int64_t texture_id,
    LatticeDesktopVoidCallback callback, void* user_data) {
  if (texture_registrar != nullptr) {
    TextureRegistrar::FromRef(texture_registrar)->Unregister(texture_id, callback, user_data);
  }
}

bool LatticeDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
    LatticeDesktopTextureRegistrarRef texture_registrar, int64_t texture_id) {
  return texture_registrar != nullptr &&
         TextureRegistrar::FromRef(texture_registrar)->MarkFrameAvailable(texture_id);
}
