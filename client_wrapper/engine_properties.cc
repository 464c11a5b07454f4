/*
 * Builds the engine creation record from a project: it zero-fills the record, points the path and
 * entry-point fields at the project's strings, fills `argv` with one pointer per argument and
 * copies three engine settings.
 */
#include "client_wrapper/engine_properties.h"

#include <cstring>

namespace lattice {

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
  // An empty vector's data() need not be null, so the null array for zero arguments is set
  // explicitly.
  properties.entrypoint_argv = argv->empty() ? nullptr : argv->data();

  properties.setting0 = project.engine_settings()[0];
  properties.setting1 = project.engine_settings()[1];
  properties.setting2 = project.engine_settings()[2];
  return properties;
}

}  // namespace lattice
