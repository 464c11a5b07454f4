// The entry point of data\app.so, called by the engine on the application
// thread (see embedding/standin/lattice_app.h).
#include <memory>
#include <string>
#include <vector>

#include "embedding/standin/lattice_app.h"
#include "nimbus_core_plugin/relay_internal_codec_serializer.h"
#include "sample_app/app_host.h"
#include "sample_app/message_notation.h"
#include "sample_app/sample_app.h"
#include "tools/lattice_codec/relay_notation.h"

#ifdef _WIN32
#define SAMPLE_APP_EXPORT __declspec(dllexport)
#else
#define SAMPLE_APP_EXPORT __attribute__((visibility("default")))
#endif

namespace {

// The application lives as long as the library is loaded: the engine keeps
// calling its callbacks after the entry function has returned, and unloads
// the library only once its thread has stopped.
std::unique_ptr<sample_app::AppHost> g_host;
std::unique_ptr<sample_app::SampleApp> g_app;

}  // namespace

extern "C" SAMPLE_APP_EXPORT void LatticeAppMain(const LatticeAppApi* api, int argc,
                                                 const char* const* argv) {
  g_app.reset();
  g_host.reset();
  // The engine is C: nothing may be thrown back into it.
  try {
    g_host = std::make_unique<sample_app::AppHost>(api);
  } catch (...) {
    api->print_error(api->host, "sample app: cannot start: out of memory");
    return;
  }
  g_host->RunGuarded("starting", [&] {
    std::vector<std::string> arguments(argv, argv + argc);
    g_app = std::make_unique<sample_app::SampleApp>(
        g_host.get(),
        // The bridge's channels carry its records: read and write them too.
        sample_app::CodecNotation(&nimbus_core_windows::RelayInternalCodecSerializer::Instance(),
                                  &lattice_codec::RelayNotation::Instance()),
        sample_app::ParseOptions(arguments), sample_app::DefaultStartupRequests(arguments),
        sample_app::ReadWholeFile);
    g_app->Start();
  });
}
