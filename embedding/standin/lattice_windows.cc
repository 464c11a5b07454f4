// The platform-neutral functions of the embedding interface: engine,
// messenger, registrars, textures and output streams. The view controller and
// everything that takes Win32 types live in lattice_windows_win32.cc. Each
// function is guarded: the host is C and gets a neutral result, never an
// exception.
#include "embedding/lattice_windows.h"

#include <string>

#include "embedding/standin/engine.h"
#include "embedding/standin/engine_creation.h"
#include "embedding/standin/guarded_call.h"
#include "embedding/standin/messenger.h"
#include "embedding/standin/output_streams.h"
#include "embedding/standin/plugin_registrars.h"
#include "embedding/standin/texture_registrar.h"

using lattice_standin::Engine;
using lattice_standin::GuardedCall;
using lattice_standin::Messenger;
using lattice_standin::PluginRegistrar;
using lattice_standin::TextureRegistrar;

// ---- Engine ---------------------------------------------------------------------

LatticeDesktopEngineRef LatticeDesktopEngineCreate(
    const LatticeDesktopEngineProperties* engine_properties) {
  // A null Engine from CreateEngine and an exception during creation both reach the host as
  // nullptr.
  return GuardedCall<LatticeDesktopEngineRef>("LatticeDesktopEngineCreate", nullptr, [&] {
    Engine* engine = lattice_standin::CreateEngine(engine_properties);
    return engine != nullptr ? engine->ref() : nullptr;
  });
}

// Null is refused with false before any work; otherwise true means the engine was deleted, and
// false that its deletion threw.
bool LatticeDesktopEngineDestroy(LatticeDesktopEngineRef engine) {
  if (engine == nullptr) {
    return false;
  }
  return GuardedCall("LatticeDesktopEngineDestroy", false, [&] {
    delete Engine::FromRef(engine);
    return true;
  });
}

// Unguarded: hands back the engine's messenger ref without adding a reference, so the caller
// borrows it; LatticeDesktopMessengerAddRef is needed to keep it.
LatticeDesktopMessengerRef LatticeDesktopEngineGetMessenger(LatticeDesktopEngineRef engine) {
  return engine != nullptr ? Engine::FromRef(engine)->messenger().ref() : nullptr;
}

LatticeDesktopPluginRegistrarRef LatticeDesktopEngineGetPluginRegistrar(
    LatticeDesktopEngineRef engine, const char* plugin_name) {
  if (engine == nullptr) {
    return nullptr;
  }
  // A null plugin_name is looked up under the empty name instead of being turned into a
  // std::string.
  return GuardedCall<LatticeDesktopPluginRegistrarRef>(
      "LatticeDesktopEngineGetPluginRegistrar", nullptr, [&] {
        return Engine::FromRef(engine)
            ->registrars()
            .Get(plugin_name != nullptr ? plugin_name : "")
            ->ref();
      });
}

void LatticeDesktopEngineReloadSystemFonts(LatticeDesktopEngineRef engine) {
  if (engine != nullptr) {
    // Nothing is returned, so an exception here is only swallowed by the guard.
    GuardedCall("LatticeDesktopEngineReloadSystemFonts",
                [&] { Engine::FromRef(engine)->ReloadSystemFonts(); });
  }
}

// Unguarded; with a null engine the callback is never registered and never runs.
void LatticeDesktopEngineSetNextFrameCallback(LatticeDesktopEngineRef engine,
                                              LatticeDesktopVoidCallback callback,
                                              void* user_data) {
  if (engine != nullptr) {
    Engine::FromRef(engine)->SetNextFrameCallback(callback, user_data);
  }
}

void LatticeDesktopResyncOutputStreams(void) {
  // Takes no handle, so it works with or without an engine.
  GuardedCall("LatticeDesktopResyncOutputStreams", [] { lattice_standin::ResyncOutputStreams(); });
}

// ---- Messenger --------------------------------------------------------------------

bool LatticeDesktopMessengerSend(LatticeDesktopMessengerRef messenger, const char* channel,
                                 const uint8_t* message, size_t message_size) {
  // With no reply, HostSend stores no pending entry and sends response id 0, so the application's
  // handler owes no answer.
  return LatticeDesktopMessengerSendWithReply(messenger, channel, message, message_size, nullptr,
                                              nullptr);
}

bool LatticeDesktopMessengerSendWithReply(LatticeDesktopMessengerRef messenger,
                                          const char* channel, const uint8_t* message,
                                          size_t message_size, LatticeDesktopBinaryReply reply,
                                          void* user_data) {
  // Refused with false; a null channel could not become the std::string that HostSend takes.
  if (messenger == nullptr || channel == nullptr) {
    return false;
  }
  // True only once the message was posted to the application thread; false after Shutdown, when
  // the application queue refuses the post, or on an exception, and then reply is never called.
  return GuardedCall("LatticeDesktopMessengerSendWithReply", false, [&] {
    return Messenger::FromRef(messenger)->HostSend(channel, message, message_size, reply,
                                                   user_data);
  });
}

void LatticeDesktopMessengerSendResponse(LatticeDesktopMessengerRef messenger,
                                         const LatticeDesktopMessageResponseHandle* handle,
                                         const uint8_t* data, size_t data_length) {
  if (messenger != nullptr) {
    // Unknown or already answered handles are reported by HostRespond and otherwise ignored.
    GuardedCall("LatticeDesktopMessengerSendResponse", [&] {
      Messenger::FromRef(messenger)->HostRespond(handle, data, data_length);
    });
  }
}

void LatticeDesktopMessengerSetCallback(LatticeDesktopMessengerRef messenger, const char* channel,
                                        LatticeDesktopMessageCallback callback, void* user_data) {
  if (messenger != nullptr && channel != nullptr) {
    GuardedCall("LatticeDesktopMessengerSetCallback", [&] {
      // A null callback removes the channel's callback instead of installing one.
      Messenger::FromRef(messenger)->HostSetCallback(channel, callback, user_data);
    });
  }
}

LatticeDesktopMessengerRef LatticeDesktopMessengerAddRef(LatticeDesktopMessengerRef messenger) {
  // AddRef returns the same object, so the result equals the argument; each call needs one
  // matching Release.
  return messenger != nullptr ? Messenger::FromRef(messenger)->AddRef()->ref() : nullptr;
}

void LatticeDesktopMessengerRelease(LatticeDesktopMessengerRef messenger) {
  if (messenger != nullptr) {
    // The last Release deletes the messenger; every copy of the ref is dangling after that.
    Messenger::FromRef(messenger)->Release();
  }
}

bool LatticeDesktopMessengerIsAvailable(LatticeDesktopMessengerRef messenger) {
  // False for null, after Shutdown, or when the check throws.
  return messenger != nullptr && GuardedCall("LatticeDesktopMessengerIsAvailable", false, [&] {
           return Messenger::FromRef(messenger)->IsAvailable();
         });
}

LatticeDesktopMessengerLockToken LatticeDesktopMessengerLock(LatticeDesktopMessengerRef messenger) {
  if (messenger == nullptr) {
    return nullptr;
  }
  // No token when the lock could not be taken: the holder then unlocks nothing.
  return GuardedCall<LatticeDesktopMessengerLockToken>("LatticeDesktopMessengerLock", nullptr,
                                                       [&] {
                                                         // Lock takes api_lock_, which Shutdown also takes,
                                                         // so while it is held Shutdown waits and
                                                         // availability cannot change; the token returned is
                                                         // the messenger ref itself.
                                                         Messenger::FromRef(messenger)->Lock();
                                                         return messenger;
                                                       });
}

void LatticeDesktopMessengerUnlock(LatticeDesktopMessengerRef messenger) {
  if (messenger != nullptr) {
    // api_lock_ is a recursive mutex, so every Lock needs one Unlock on the same thread.
    Messenger::FromRef(messenger)->Unlock();
  }
}

// ---- Plugin registrar ------------------------------------------------------------------

LatticeDesktopMessengerRef LatticeDesktopPluginRegistrarGetMessenger(
    LatticeDesktopPluginRegistrarRef registrar) {
  // Unguarded accessor; null registrar gives null.
  return registrar != nullptr ? PluginRegistrar::FromRef(registrar)->messenger() : nullptr;
}

LatticeDesktopViewRef LatticeDesktopPluginRegistrarGetView(
    LatticeDesktopPluginRegistrarRef registrar) {
  if (registrar == nullptr) {
    return nullptr;
  }
  return GuardedCall<LatticeDesktopViewRef>("LatticeDesktopPluginRegistrarGetView", nullptr, [&] {
    // A throw from the view lookup gives nullptr, the same result as a null registrar.
    return PluginRegistrar::FromRef(registrar)->view();
  });
}

LatticeDesktopTextureRegistrarRef LatticeDesktopRegistrarGetTextureRegistrar(
    LatticeDesktopPluginRegistrarRef registrar) {
  // Unguarded accessor; null registrar gives null.
  return registrar != nullptr ? PluginRegistrar::FromRef(registrar)->textures() : nullptr;
}

void LatticeDesktopPluginRegistrarSetDestructionHandler(
    LatticeDesktopPluginRegistrarRef registrar, LatticeDesktopOnPluginRegistrarDestroyed callback) {
  if (registrar != nullptr) {
    // Unguarded; a null registrar means the handler is never installed.
    PluginRegistrar::FromRef(registrar)->SetDestructionHandler(callback);
  }
}

// ---- Texture registrar ---------------------------------------------------------------------

int64_t LatticeDesktopTextureRegistrarRegisterExternalTexture(
    LatticeDesktopTextureRegistrarRef texture_registrar, const LatticeDesktopTextureInfo* info) {
  if (texture_registrar == nullptr) {
    // -1 is the id returned both for a null registrar and when Register throws.
    return -1;
  }
  return GuardedCall("LatticeDesktopTextureRegistrarRegisterExternalTexture", int64_t{-1},
                     [&] { return TextureRegistrar::FromRef(texture_registrar)->Register(info); });
}

void LatticeDesktopTextureRegistrarUnregisterExternalTexture(
    LatticeDesktopTextureRegistrarRef texture_registrar, int64_t texture_id,
    LatticeDesktopVoidCallback callback, void* user_data) {
  if (texture_registrar != nullptr) {
    GuardedCall("LatticeDesktopTextureRegistrarUnregisterExternalTexture", [&] {
      // With a null registrar this is skipped, so the callback is never passed on to Unregister.
      TextureRegistrar::FromRef(texture_registrar)->Unregister(texture_id, callback, user_data);
    });
  }
}

bool LatticeDesktopTextureRegistrarMarkExternalTextureFrameAvailable(
    LatticeDesktopTextureRegistrarRef texture_registrar, int64_t texture_id) {
  // False for a null registrar, for an exception, or when MarkFrameAvailable itself says false.
  return texture_registrar != nullptr &&
         GuardedCall("LatticeDesktopTextureRegistrarMarkExternalTextureFrameAvailable", false, [&] {
           return TextureRegistrar::FromRef(texture_registrar)->MarkFrameAvailable(texture_id);
         });
}
