// TextureRegistrar: the engine's table of external textures, the object
// behind a LatticeDesktopTextureRegistrarRef. One per engine, shared by all
// plugin registrars, so texture ids are unique within the engine; they start
// at 1 and only increase.
//
// A texture whose frame is marked available is pulled at the next frame the
// view draws: its callback is asked for a buffer of the frame's size, and a
// buffer's release callback is called once the frame is done with it.
// Thread-safe: every operation may come from any thread; callbacks are called
// without the lock held.
#ifndef EMBEDDING_STANDIN_TEXTURE_REGISTRAR_H_
#define EMBEDDING_STANDIN_TEXTURE_REGISTRAR_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>

#include "embedding/lattice_windows.h"

namespace lattice_standin {

class TextureRegistrar {
 public:
  TextureRegistrar() = default;
  TextureRegistrar(const TextureRegistrar&) = delete;
  TextureRegistrar& operator=(const TextureRegistrar&) = delete;

  LatticeDesktopTextureRegistrarRef ref() {
    return reinterpret_cast<LatticeDesktopTextureRegistrarRef>(this);
  }
  static TextureRegistrar* FromRef(LatticeDesktopTextureRegistrarRef ref) {
    return reinterpret_cast<TextureRegistrar*>(ref);
  }

  // The new id, or -1 (with a line on standard error) for a missing record,
  // an unknown kind or a record without a callback.
  int64_t Register(const LatticeDesktopTextureInfo* info);
  // Removes the texture, then calls `done` (if any) on the calling thread:
  // after this call the engine never calls the texture's callback again.
  void Unregister(int64_t id, LatticeDesktopVoidCallback done, void* user_data);
  // False for an id that is not registered.
  bool MarkFrameAvailable(int64_t id);
  // Pulls every texture marked since the last pull; returns how many
  // delivered a buffer or surface.
  size_t PullFrames(size_t width, size_t height);

 private:
  struct Entry {
    LatticeDesktopTextureInfo info;
    bool frame_available;
  };

  std::mutex mutex_;
  std::map<int64_t, Entry> textures_;  // guarded by mutex_
  int64_t next_id_ = 1;                // guarded by mutex_
};

}  // namespace lattice_standin

#endif  // EMBEDDING_STANDIN_TEXTURE_REGISTRAR_H_
