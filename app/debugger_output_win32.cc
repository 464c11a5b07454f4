/*
 * Sends each log line to an attached debugger through OutputDebugStringA.
 */
#include <windows.h>

#include "app/debugger_output.h"

namespace nimbus {

void WriteDebuggerOutput(const char* text) { OutputDebugStringA(text); }

}  // namespace nimbus
