// No test of this binary touches the real user's application-data folder.
#include "app/heartbeat/app_data_sandbox_testing.h"

namespace {

::testing::Environment* const kSandbox =
    nimbus::heartbeat::testing::RegisterAppDataSandbox();

}  // namespace
