#include "app/log.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/debugger_output.h"
#include "app/runtime/mutex.h"

namespace nimbus {
namespace {

const char* const kLogLevelPrefixes[] = {
    "VERBOSE: ", "DEBUG: ", "INFO: ", "WARNING: ", "ERROR: ", "ASSERT: ",
};

LogLevel g_log_level = kLogLevelInfo;
LogCallback g_log_callback = DefaultLogCallback;
void* g_log_callback_data = nullptr;

// Formatted text handed to the callback; guarded by LogMutex(). 510
// characters at most, the rest of the buffer stays zero.
char g_message[512];

// Prefix + message for the debugger; guarded by SinkMutex().
char g_sink_buffer[1024];

// Both mutexes are created on first use and never destroyed, so logging works
// from static initialisers and from static destructors of other modules.
Mutex& LogMutex() {
  static Mutex* const mutex = new Mutex(Mutex::kRecursive);
  return *mutex;
}

Mutex& SinkMutex() {
  static Mutex* const mutex = new Mutex(Mutex::kRecursive);
  return *mutex;
}

// Creates both at start-up, before other threads can exist.
const bool g_log_mutexes_created = (LogMutex(), SinkMutex(), true);

void WriteToLogSinks(LogLevel level, const char* format, ...) NIMBUS_PRINTF_FORMAT(2, 3);

void WriteToLogSinks(LogLevel level, const char* format, ...) {
  const char* prefix = LogLevelPrefix(level);
  va_list args;
  va_start(args, format);
  va_list sink_args;
  va_copy(sink_args, args);

  std::printf("%s", prefix);
  std::vprintf(format, args);
  std::printf("\n");

  {
    MutexLock lock(SinkMutex());
    const size_t prefix_length = std::strlen(prefix);
    std::memcpy(g_sink_buffer, prefix, prefix_length);
    std::vsnprintf(g_sink_buffer + prefix_length, sizeof(g_sink_buffer) - 1 - prefix_length, format,
                   sink_args);
    g_sink_buffer[sizeof(g_sink_buffer) - 1] = '\0';
    WriteDebuggerOutput(g_sink_buffer);
  }
  va_end(sink_args);
  va_end(args);
}

}  // namespace

const char* LogLevelPrefix(LogLevel level) { return kLogLevelPrefixes[level]; }

void DefaultLogCallback(LogLevel level, const char* message, void*) {
  WriteToLogSinks(level, "%s", message);
  if (level == kLogLevelAssert) {
    // abort() does not flush stdio: without this the assertion text would be
    // lost whenever standard output is a pipe or a file.
    std::fflush(stdout);
    std::abort();
  }
}

void SetLogLevel(LogLevel level) { g_log_level = level; }

LogLevel GetLogLevel() { return g_log_level; }

void SetLogCallback(LogCallback callback, void* callback_data) {
  g_log_callback_data = callback_data;
  g_log_callback = callback != nullptr ? callback : DefaultLogCallback;
}

LogCallback GetLogCallback(void** callback_data) {
  if (callback_data == nullptr) {
    LogAssert("callback_data");
  } else {
    *callback_data = g_log_callback_data;
  }
  return g_log_callback;
}

void LogMessageV(LogLevel level, const char* format, va_list args) {
  // Recursive: a callback that logs again on this thread re-enters here and
  // formats over the text the outer callback was given.
  MutexLock lock(LogMutex());
  if (level < g_log_level) return;
  // A size of 511 keeps at most 510 characters. The explicit terminator also
  // covers runtimes whose vsnprintf does not terminate a cut text.
  std::vsnprintf(g_message, sizeof(g_message) - 1, format, args);
  g_message[sizeof(g_message) - 2] = '\0';
  g_log_callback(level, g_message, g_log_callback_data);
}

void LogMessage(LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogMessageV(level, format, args);
  va_end(args);
}

#define NIMBUS_DEFINE_LOG_FUNCTION(name, level) \
  void name(const char* format, ...) {          \
    va_list args;                               \
    va_start(args, format);                     \
    LogMessageV(level, format, args);           \
    va_end(args);                               \
  }

NIMBUS_DEFINE_LOG_FUNCTION(LogDebug, kLogLevelDebug)
NIMBUS_DEFINE_LOG_FUNCTION(LogInfo, kLogLevelInfo)
NIMBUS_DEFINE_LOG_FUNCTION(LogWarning, kLogLevelWarning)
NIMBUS_DEFINE_LOG_FUNCTION(LogError, kLogLevelError)
NIMBUS_DEFINE_LOG_FUNCTION(LogAssert, kLogLevelAssert)

#undef NIMBUS_DEFINE_LOG_FUNCTION

}  // namespace nimbus
