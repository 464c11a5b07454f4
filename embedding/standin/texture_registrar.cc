#include "embedding/standin/texture_registrar.h"

#include <cstring>
#include <vector>

#include "embedding/standin/output_streams.h"

namespace lattice_standin {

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
  }
  if (done != nullptr) {
    done(user_data);
  }
}

bool TextureRegistrar::MarkFrameAvailable(int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = textures_.find(id);
  if (found == textures_.end()) {
    return false;
  }
  found->second.frame_available = true;
  return true;
}

size_t TextureRegistrar::PullFrames(size_t width, size_t height) {
  std::vector<LatticeDesktopTextureInfo> marked;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [id, entry] : textures_) {
      if (entry.frame_available) {
        entry.frame_available = false;
        marked.push_back(entry.info);
      }
    }
  }
  size_t delivered = 0;
  for (const LatticeDesktopTextureInfo& info : marked) {
    if (info.type == kLatticeDesktopPixelBufferTexture) {
      const auto& config = info.pixel_buffer_config;
      const LatticeDesktopPixelBuffer* buffer = config.callback(width, height, config.user_data);
      if (buffer != nullptr) {
        ++delivered;
        if (buffer->release_callback != nullptr) {
          buffer->release_callback(buffer->release_context);
        }
      }
    } else {
      const auto& config = info.gpu_surface_config;
      const LatticeDesktopGpuSurfaceDescriptor* surface =
          config.callback(width, height, config.user_data);
      if (surface != nullptr) {
        ++delivered;
        if (surface->release_callback != nullptr) {
          surface->release_callback(surface->release_context);
        }
      }
    }
  }
  return delivered;
}

}  // namespace lattice_standin
