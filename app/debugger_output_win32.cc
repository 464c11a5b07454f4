#include "app/debugger_output.h"

#include <windows.h>

namespace nimbus {

void WriteDebuggerOutput(const char* text) { OutputDebugStringA(text); }

}  // namespace nimbus
