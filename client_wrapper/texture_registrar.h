// TextureRegistrar: lets a plugin hand the engine external textures.
//
// A TextureSource says how the engine obtains a frame: from a pixel buffer or
// from a GPU surface. The caller keeps the source alive, unmoved, for as long
// as its texture is registered; the engine calls it from its own threads.
#ifndef CLIENT_WRAPPER_TEXTURE_REGISTRAR_H_
#define CLIENT_WRAPPER_TEXTURE_REGISTRAR_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <variant>

#include "embedding/lattice_windows.h"

namespace lattice {

class PixelBufferSource {
 public:
  using Callback = std::function<const LatticeDesktopPixelBuffer*(size_t width, size_t height)>;

  explicit PixelBufferSource(Callback callback) : callback_(std::move(callback)) {}

  // The buffer for a frame of (about) the given size; null for none.
  const LatticeDesktopPixelBuffer* CopyPixelBuffer(size_t width, size_t height) const {
    return callback_ ? callback_(width, height) : nullptr;
  }

 private:
  Callback callback_;
};

class GpuSurfaceSource {
 public:
  using Callback =
      std::function<const LatticeDesktopGpuSurfaceDescriptor*(size_t width, size_t height)>;

  GpuSurfaceSource(int32_t surface_type, Callback callback)
      : surface_type_(surface_type), callback_(std::move(callback)) {}

  int32_t surface_type() const { return surface_type_; }

  const LatticeDesktopGpuSurfaceDescriptor* ObtainDescriptor(size_t width, size_t height) const {
    return callback_ ? callback_(width, height) : nullptr;
  }

 private:
  int32_t surface_type_;
  Callback callback_;
};

using TextureSource = std::variant<PixelBufferSource, GpuSurfaceSource>;

class TextureRegistrar {
 public:
  virtual ~TextureRegistrar() = default;

  // The new texture's id, or -1 (with a line on standard error) for a null
  // or unusable source.
  virtual int64_t RegisterExternalTexture(TextureSource* source) = 0;

  virtual bool MarkExternalTextureFrameAvailable(int64_t texture_id) = 0;

  virtual bool UnregisterExternalTexture(int64_t texture_id) = 0;

  // `callback` (may be empty) runs once the engine has let go of the texture,
  // on a thread of the engine's choosing.
  virtual void UnregisterExternalTexture(int64_t texture_id, std::function<void()> callback) = 0;
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_TEXTURE_REGISTRAR_H_
