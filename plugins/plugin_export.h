// Marks the registration function of a separately shipped plugin library:
// exported by the library itself, imported (bound at load time) by the host.
#ifndef PLUGINS_PLUGIN_EXPORT_H_
#define PLUGINS_PLUGIN_EXPORT_H_

#ifdef ORV_PLUGIN_IMPLEMENTATION
#define PLUGIN_EXPORT __declspec(dllexport)
#else
#define PLUGIN_EXPORT __declspec(dllimport)
#endif

#endif  // PLUGINS_PLUGIN_EXPORT_H_
