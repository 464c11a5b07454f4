// Marks the bridge's entry points as exported from the program, like the
// entries of the separately shipped plugin libraries.
#ifndef NIMBUS_CORE_PLUGIN_PLUGIN_EXPORT_H_
#define NIMBUS_CORE_PLUGIN_PLUGIN_EXPORT_H_

#if defined(_WIN32)
#define NIMBUS_CORE_PLUGIN_EXPORT __declspec(dllexport)
#else
#define NIMBUS_CORE_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

#endif  // NIMBUS_CORE_PLUGIN_PLUGIN_EXPORT_H_
