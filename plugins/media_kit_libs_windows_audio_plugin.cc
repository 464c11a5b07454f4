// Stand-in for the separately shipped library: it accepts the registrar and
// sets nothing up, so the application's audio playback channels stay unanswered.
#include "plugins/media_kit_libs_windows_audio_plugin.h"

void MediaKitLibsWindowsAudioPluginCApiRegisterWithRegistrar(LatticeDesktopPluginRegistrarRef registrar) {}
