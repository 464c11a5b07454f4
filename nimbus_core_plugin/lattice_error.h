// LatticeError: the error record of the bridge's channels, sent to the
// application as the three-element error envelope [code, message, details].
// A plain copyable value; nothing is shared.
#ifndef NIMBUS_CORE_PLUGIN_LATTICE_ERROR_H_
#define NIMBUS_CORE_PLUGIN_LATTICE_ERROR_H_

#include <string>
#include <utility>

#include "client_wrapper/encodable_value.h"

namespace nimbus_core_windows {

struct LatticeError {
  LatticeError(std::string code, std::string message = std::string(),
               lattice::EncodableValue details = lattice::EncodableValue())
      : code(std::move(code)), message(std::move(message)), details(std::move(details)) {}

  std::string code;
  std::string message;              // empty when not given
  lattice::EncodableValue details;  // null when not given
};

}  // namespace nimbus_core_windows

#endif  // NIMBUS_CORE_PLUGIN_LATTICE_ERROR_H_
