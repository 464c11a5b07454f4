#include "app/debugger_output.h"

namespace nimbus {

// There is no debugger output channel natively; standard output carries the
// log on its own.
void WriteDebuggerOutput(const char*) {}

}  // namespace nimbus
