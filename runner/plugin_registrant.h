// Registers every native plugin of the application with the engine, in a
// fixed order, once, right after the engine exists.
#ifndef RUNNER_PLUGIN_REGISTRANT_H_
#define RUNNER_PLUGIN_REGISTRANT_H_

#include "client_wrapper/plugin_registry.h"

void RegisterAllPlugins(lattice::PluginRegistry* registry);

#endif  // RUNNER_PLUGIN_REGISTRANT_H_
