/*
 * Adapts TextureSource objects to the embedding's C texture registrar. RegisterExternalTexture
 * fills a zeroed texture record whose user_data is the caller's TextureSource pointer and whose
 * callback is a free trampoline; the trampoline later recovers the variant, checks its alternative
 * and runs the plugin's callable under RunGuarded. An unregistration callable is moved into a heap
 * copy that UnregisteredTrampoline runs and then frees.
 */
#include "client_wrapper/texture_registrar_impl.h"

#include <cstddef>
#include <cstring>
#include <iostream>
#include <memory>

#include "client_wrapper/callback_guard.h"

namespace lattice {
namespace {

// The engine reads the texture record by these offsets.
static_assert(offsetof(LatticeDesktopTextureInfo, type) == 0);
// Both configs start at offset 8, so they overlap; the GPU config's 32-bit type at 16 leaves four
// padding bytes before its callback at 24.
static_assert(offsetof(LatticeDesktopTextureInfo, pixel_buffer_config) == 8);
static_assert(offsetof(LatticeDesktopTextureInfo, pixel_buffer_config.callback) == 8);
static_assert(offsetof(LatticeDesktopTextureInfo, pixel_buffer_config.user_data) == 16);
static_assert(offsetof(LatticeDesktopTextureInfo, gpu_surface_config.struct_size) == 8);
static_assert(offsetof(LatticeDesktopTextureInfo, gpu_surface_config.type) == 16);
static_assert(offsetof(LatticeDesktopTextureInfo, gpu_surface_config.callback) == 24);
static_assert(offsetof(LatticeDesktopTextureInfo, gpu_surface_config.user_data) == 32);

// The trampolines are called by the engine from C, on its threads: a failing
// callable is reported and yields no frame.
const LatticeDesktopPixelBuffer* CopyPixelBufferTrampoline(size_t width, size_t height,
                                                           void* user_data) {
  // get_if yields null for a null user_data, the other alternative or a valueless variant, so a
  // mismatched record gives no frame instead of a bad cast.
  const auto* source = std::get_if<PixelBufferSource>(static_cast<TextureSource*>(user_data));
  const LatticeDesktopPixelBuffer* buffer = nullptr;
  if (source != nullptr) {
    RunGuarded("Exception in a pixel buffer texture callback", {},
               [&] { buffer = source->CopyPixelBuffer(width, height); });
  }
  return buffer;
}

const LatticeDesktopGpuSurfaceDescriptor* ObtainDescriptorTrampoline(size_t width, size_t height,
                                                                     void* user_data) {
  const auto* source = std::get_if<GpuSurfaceSource>(static_cast<TextureSource*>(user_data));
  const LatticeDesktopGpuSurfaceDescriptor* descriptor = nullptr;
  if (source != nullptr) {
    RunGuarded("Exception in a GPU surface texture callback", {},
               [&] { descriptor = source->ObtainDescriptor(width, height); });
  }
  return descriptor;
}

void UnregisteredTrampoline(void* user_data) {
  // Owns the copy allocated when unregistering, so it is deleted when this returns, also after the
  // callable throws, since RunGuarded keeps that from leaving.
  std::unique_ptr<std::function<void()>> callback(static_cast<std::function<void()>*>(user_data));
  RunGuarded("Exception in a texture unregistration callback", {}, [&] { (*callback)(); });
}

int64_t UnknownVariant() {
  std::cerr << "Attempting to register unknown texture variant." << std::endl;
  return -1;
}

}  // namespace

int64_t TextureRegistrarImpl::RegisterExternalTexture(TextureSource* source) {
  if (source == nullptr) {
    return UnknownVariant();
  }
  LatticeDesktopTextureInfo info;
  // Bytes the chosen branch does not set, padding included, reach the engine as zero.
  std::memset(&info, 0, sizeof(info));
  if (std::holds_alternative<PixelBufferSource>(*source)) {
    info.type = kLatticeDesktopPixelBufferTexture;
    info.pixel_buffer_config.callback = &CopyPixelBufferTrampoline;
    info.pixel_buffer_config.user_data = source;
  } else if (const auto* surface = std::get_if<GpuSurfaceSource>(source)) {
    info.type = kLatticeDesktopGpuSurfaceTexture;
    // Tells the engine the size of the config it was handed; 32 with this layout.
    info.gpu_surface_config.struct_size = sizeof(LatticeDesktopGpuSurfaceTextureConfig);
    info.gpu_surface_config.type = surface->surface_type();
    info.gpu_surface_config.callback = &ObtainDescriptorTrampoline;
    info.gpu_surface_config.user_data = source;
  } else {
    return UnknownVariant();  // valueless after a failed assignment
  }
  // The id is whatever the embedding returns; source must stay valid while the engine may still
  // call the trampolines with it.
  return LatticeDesktopTextureRegistrarRegisterExternalTexture(texture_registrar_, &info);
}

bool TextureRegistrarImpl::MarkExternalTextureFrameAvailable(int64_t texture_id) {
  return LatticeDesktopTextureRegistrarMarkExternalTextureFrameAvailable(texture_registrar_,
                                                                          texture_id);
}

bool TextureRegistrarImpl::UnregisterExternalTexture(int64_t texture_id) {
  // Passes an empty callable, so no callback or user_data reaches the embedding, and answers true
  // whatever happened.
  UnregisterExternalTexture(texture_id, nullptr);
  return true;
}

void TextureRegistrarImpl::UnregisterExternalTexture(int64_t texture_id,
                                                     std::function<void()> callback) {
  if (!callback) {
    LatticeDesktopTextureRegistrarUnregisterExternalTexture(texture_registrar_, texture_id,
                                                            nullptr, nullptr);
    return;
  }
  // Heap copy because the callable must outlive this call; UnregisteredTrampoline frees it.
  auto* copy = new std::function<void()>(std::move(callback));
  LatticeDesktopTextureRegistrarUnregisterExternalTexture(texture_registrar_, texture_id,
                                                          &UnregisteredTrampoline, copy);
}

}  // namespace lattice
