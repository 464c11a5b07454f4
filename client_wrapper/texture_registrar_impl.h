// TextureRegistrarImpl: TextureRegistrar over an embedding texture registrar
// handle, which it does not own. Owned by a PluginRegistrar.
//
// The engine calls the sources' callables and unregistration callables from
// C: what they throw is written as one line to standard error and goes no
// further (a failed frame source gives no frame).
#ifndef CLIENT_WRAPPER_TEXTURE_REGISTRAR_IMPL_H_
#define CLIENT_WRAPPER_TEXTURE_REGISTRAR_IMPL_H_

#include "client_wrapper/texture_registrar.h"
#include "embedding/lattice_windows.h"

namespace lattice {

class TextureRegistrarImpl : public TextureRegistrar {
 public:
  explicit TextureRegistrarImpl(LatticeDesktopTextureRegistrarRef texture_registrar)
      : texture_registrar_(texture_registrar) {}

  TextureRegistrarImpl(const TextureRegistrarImpl&) = delete;
  TextureRegistrarImpl& operator=(const TextureRegistrarImpl&) = delete;

  int64_t RegisterExternalTexture(TextureSource* source) override;
  bool MarkExternalTextureFrameAvailable(int64_t texture_id) override;
  bool UnregisterExternalTexture(int64_t texture_id) override;
  void UnregisterExternalTexture(int64_t texture_id, std::function<void()> callback) override;

 private:
  LatticeDesktopTextureRegistrarRef texture_registrar_;  // not owned
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_TEXTURE_REGISTRAR_IMPL_H_
