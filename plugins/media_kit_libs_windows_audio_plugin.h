// Registration entry of media_kit_libs_windows_audio_plugin.dll, the separately shipped plugin for
// audio playback.
#ifndef PLUGINS_MEDIA_KIT_LIBS_WINDOWS_AUDIO_PLUGIN_H_
#define PLUGINS_MEDIA_KIT_LIBS_WINDOWS_AUDIO_PLUGIN_H_

#include "embedding/lattice_windows.h"
#include "plugins/plugin_export.h"

extern "C" PLUGIN_EXPORT void MediaKitLibsWindowsAudioPluginCApiRegisterWithRegistrar(LatticeDesktopPluginRegistrarRef registrar);

#endif  // PLUGINS_MEDIA_KIT_LIBS_WINDOWS_AUDIO_PLUGIN_H_
