// The debugger-output half of the default log sink. On Windows the text goes
// to OutputDebugStringA; natively there is no debugger output and the call
// does nothing.
#ifndef APP_DEBUGGER_OUTPUT_H_
#define APP_DEBUGGER_OUTPUT_H_

namespace nimbus {

void WriteDebuggerOutput(const char* text);

}  // namespace nimbus

#endif  // APP_DEBUGGER_OUTPUT_H_
