#include "embedding/standin/texture_registrar.h"

#include <cstring>
#include <utility>
#include <vector>

#include "embedding/standin/guarded_call.h"
#include "embedding/standin/output_streams.h"

namespace lattice_standin {

TextureRegistrar::TextureRegistrar(std::function<void()> frame_wanted)
    : frame_wanted_(std::move(frame_wanted)) {}

int64_t TextureRegistrar::Register(const LatticeDesktopTextureInfo* info) {
  bool usable = false;
  if (info != nullptr) {
    // Read as a number: a host may put any value into the C enum.
    int kind = 0;
    static_assert(sizeof(kind) == sizeof(info->type));
    std::memcpy(&kind, &info->type, sizeof(kind));
    if (kind == kLatticeDesktopPixelBufferTexture) {
      usable = info->pixel_buffer_config.callback != nullptr;
    } else if (kind == kLatticeDesktopGpuSurfaceTexture) {
      usable = info->gpu_surface_config.callback != nullptr;
    }
  }
  if (!usable) {
    WriteErrorLine("Lattice engine: cannot register a texture without a known kind and a callback.");
    return -1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t id = next_id_++;
  textures_[id] = Entry{*info, false};
  return id;
}

void TextureRegistrar::Unregister(int64_t id, LatticeDesktopVoidCallback done, void* user_data) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    textures_.erase(id);
    if (done != nullptr && in_call_.count(id) != 0) {
      // The texture is being called right now; its owner may free it only
      // once that call is over.
      waiting_done_.emplace(id, Done{done, user_data});
      return;
    }
  }
  if (done != nullptr) {
    done(user_data);
  }
}

bool TextureRegistrar::MarkFrameAvailable(int64_t id) {
  bool newly_marked = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = textures_.find(id);
    if (found == textures_.end()) {
      return false;
    }
    newly_marked = !found->second.frame_available;
    found->second.frame_available = true;
  }
  // Already marked: a frame has been asked for since.
  if (newly_marked && frame_wanted_) {
    frame_wanted_();
  }
  return true;
}

size_t TextureRegistrar::PullFrames(size_t width, size_t height) {
  std::vector<int64_t> marked;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, entry] : textures_) {
      if (entry.frame_available) {
        entry.frame_available = false;
        marked.push_back(id);
      }
    }
  }
  size_t delivered = 0;
  for (int64_t id : marked) {
    LatticeDesktopTextureInfo info;
    {
      // Looked up again at its turn: an earlier callback may have taken long
      // enough for the texture to be unregistered meanwhile.
      std::lock_guard<std::mutex> lock(mutex_);
      auto found = textures_.find(id);
      if (found == textures_.end()) {
        continue;
      }
      info = found->second.info;
      in_call_.insert(id);
    }
    GuardedCall("a texture's callback", [&] { delivered += Pull(info, width, height) ? 1 : 0; });
    std::vector<Done> done;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      in_call_.erase(in_call_.find(id));
      if (in_call_.count(id) == 0) {
        auto [first, last] = waiting_done_.equal_range(id);
        for (auto it = first; it != last; ++it) {
          done.push_back(it->second);
        }
        waiting_done_.erase(first, last);
      }
    }
    // Each owner is told, whatever an earlier one threw; the textures after
    // this one have had their marks taken and must still be pulled.
    for (const Done& waiting : done) {
      GuardedCall("a texture's done callback", [&] { waiting.callback(waiting.user_data); });
    }
  }
  return delivered;
}

bool TextureRegistrar::Pull(const LatticeDesktopTextureInfo& info, size_t width, size_t height) {
  if (info.type == kLatticeDesktopPixelBufferTexture) {
    const auto& config = info.pixel_buffer_config;
    const LatticeDesktopPixelBuffer* buffer = config.callback(width, height, config.user_data);
    if (buffer == nullptr) {
      return false;
    }
    if (buffer->release_callback != nullptr) {
      buffer->release_callback(buffer->release_context);
    }
    return true;
  }
  const auto& config = info.gpu_surface_config;
  const LatticeDesktopGpuSurfaceDescriptor* surface =
      config.callback(width, height, config.user_data);
  if (surface == nullptr) {
    return false;
  }
  if (surface->release_callback != nullptr) {
    surface->release_callback(surface->release_context);
  }
  return true;
}

}  // namespace lattice_standin
