// TextureRegistrar: the engine's table of external textures, the object
// behind a LatticeDesktopTextureRegistrarRef. One per engine, shared by all
// plugin registrars, so texture ids are unique within the engine; they start
// at 1 and only increase.
//
// A texture whose frame is marked available is pulled at the next frame the
// view draws: its callback is asked for a buffer of the frame's size, and a
// buffer's release callback is called once the frame is done with it.
// Marking a frame available asks the engine for a frame (the frame-wanted
// function given at construction), so a producer waiting for its buffer to
// come back is not left waiting for some other reason to draw.
//
// Unregistering: once a texture's `done` callback has run, the engine never
// calls the texture (its callback or a buffer's release) again. `done` runs
// at once on the unregistering thread, unless a pull is inside that texture
// right then (on any thread, from inside its own callback too); then it runs
// on the pulling thread as soon as every such call and its release have
// returned. A `done` run by a pull that throws is reported on standard error
// (guarded_call.h) and the pull goes on.
//
// Thread-safe: every operation may come from any thread; callbacks are called
// without the lock held. mutex_ guards the table, the ids and the calls in
// progress.
#ifndef EMBEDDING_STANDIN_TEXTURE_REGISTRAR_H_
#define EMBEDDING_STANDIN_TEXTURE_REGISTRAR_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "embedding/lattice_windows.h"

namespace lattice_standin {

class TextureRegistrar {
 public:
  // `frame_wanted` (any thread, may be empty) is called without the lock when
  // a texture becomes marked.
  explicit TextureRegistrar(std::function<void()> frame_wanted = nullptr);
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
  // Removes the texture; `done` (if any) runs as described above.
  void Unregister(int64_t id, LatticeDesktopVoidCallback done, void* user_data);
  // False for an id that is not registered.
  bool MarkFrameAvailable(int64_t id);
  // Pulls every texture marked since the last pull and still registered when
  // its turn comes; returns how many delivered a buffer or surface.
  size_t PullFrames(size_t width, size_t height);

 private:
  struct Entry {
    LatticeDesktopTextureInfo info;
    bool frame_available;
  };
  struct Done {
    LatticeDesktopVoidCallback callback;
    void* user_data;
  };

  // Calls the texture's callback and the release of what it delivered.
  static bool Pull(const LatticeDesktopTextureInfo& info, size_t width, size_t height);

  const std::function<void()> frame_wanted_;
  std::mutex mutex_;
  std::map<int64_t, Entry> textures_;          // guarded by mutex_
  int64_t next_id_ = 1;                        // guarded by mutex_
  std::multiset<int64_t> in_call_;             // guarded by mutex_: ids being pulled now
  std::multimap<int64_t, Done> waiting_done_;  // guarded by mutex_: until their pull returns
};

}  // namespace lattice_standin

#endif  // EMBEDDING_STANDIN_TEXTURE_REGISTRAR_H_
