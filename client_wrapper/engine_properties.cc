#include "client_wrapper/engine_properties.h"

#include <cstddef>
#include <cstring>

namespace lattice {

// The engine reads the record by these offsets.
static_assert(offsetof(LatticeDesktopEngineProperties, assets_path) == 0);
static_assert(offsetof(LatticeDesktopEngineProperties, icu_data_path) == 8);
static_assert(offsetof(LatticeDesktopEngineProperties, aot_library_path) == 16);
static_assert(offsetof(LatticeDesktopEngineProperties, entrypoint) == 24);
static_assert(offsetof(LatticeDesktopEngineProperties, entrypoint_argc) == 32);
static_assert(offsetof(LatticeDesktopEngineProperties, entrypoint_argv) == 40);
static_assert(offsetof(LatticeDesktopEngineProperties, setting0) == 48);
static_assert(offsetof(LatticeDesktopEngineProperties, setting1) == 52);
static_assert(offsetof(LatticeDesktopEngineProperties, setting2) == 56);

LatticeDesktopEngineProperties FillEngineProperties(const ProjectDescription& project,
                                                    std::vector<const char*>* argv) {
  LatticeDesktopEngineProperties properties;
  std::memset(&properties, 0, sizeof(properties));
  properties.assets_path = project.assets_path().c_str();
  properties.icu_data_path = project.icu_data_path().c_str();
  properties.aot_library_path = project.aot_library_path().c_str();
  properties.entrypoint = project.entrypoint().c_str();

  argv->clear();
  for (const std::string& argument : project.entrypoint_arguments()) {
    argv->push_back(argument.c_str());
  }
  properties.entrypoint_argc = static_cast<int32_t>(argv->size());
  properties.entrypoint_argv = argv->empty() ? nullptr : argv->data();

  properties.setting0 = project.engine_settings()[0];
  properties.setting1 = project.engine_settings()[1];
  properties.setting2 = project.engine_settings()[2];
  return properties;
}

}  // namespace lattice
