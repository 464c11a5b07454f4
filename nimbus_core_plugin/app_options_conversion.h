// Conversions between the options the application sends (CoreNimbusOptions)
// and the app core's AppOptions.
//
// To the app core: the four required fields, and database URL, storage
// bucket and tracking id when present (a present empty text stays empty);
// the package name stays empty and the uninterpreted optionals are dropped.
// To the application: the four required fields; database URL and storage
// bucket only when not empty; the tracking id and every other optional
// absent, whatever the app holds.
#ifndef NIMBUS_CORE_PLUGIN_APP_OPTIONS_CONVERSION_H_
#define NIMBUS_CORE_PLUGIN_APP_OPTIONS_CONVERSION_H_

#include "app/app_options.h"
#include "nimbus_core_plugin/core_nimbus_options.h"

namespace nimbus_core_windows {

nimbus::AppOptions ToAppOptions(const CoreNimbusOptions& request);
CoreNimbusOptions FromAppOptions(const nimbus::AppOptions& options);

}  // namespace nimbus_core_windows

#endif  // NIMBUS_CORE_PLUGIN_APP_OPTIONS_CONVERSION_H_
