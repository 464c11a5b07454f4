// PluginRegistrarWindows: a PluginRegistrar that also gives the plugin the
// engine's view (absent for a headless engine). Owns the view object; the
// view itself belongs to the embedding interface. Destruction order: plugins,
// then the view, then what PluginRegistrar owns.
#ifndef CLIENT_WRAPPER_PLUGIN_REGISTRAR_WINDOWS_H_
#define CLIENT_WRAPPER_PLUGIN_REGISTRAR_WINDOWS_H_

#include <memory>

#include "client_wrapper/lattice_view.h"
#include "client_wrapper/plugin_registrar.h"
#include "embedding/lattice_windows.h"

namespace lattice {

class PluginRegistrarWindows : public PluginRegistrar {
 public:
  explicit PluginRegistrarWindows(LatticeDesktopPluginRegistrarRef registrar);
  ~PluginRegistrarWindows() override;

  // Null when the registrar has no view.
  LatticeView* GetView() { return view_.get(); }

 private:
  std::unique_ptr<LatticeView> view_;
};

}  // namespace lattice

#endif  // CLIENT_WRAPPER_PLUGIN_REGISTRAR_WINDOWS_H_
