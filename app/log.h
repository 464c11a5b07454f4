// Diagnostic output of the Nimbus app core and its runtime support.
//
// Two layers:
//  - Free functions (LogDebug ... LogAssert, LogMessage, LogMessageV) with one
//    process-wide level filter and one process-wide callback. Every message
//    that passes the filter is formatted into a static 512-byte buffer (at most
//    510 characters survive) and handed to the callback while the recursive
//    log mutex is held, so a callback may log again on the same thread.
//  - Loggers: LoggerBase, Logger (one per app, with its own level and a
//    parent) and SystemLogger (the single process-wide logger that forwards to
//    the free functions). A message goes up the chain only while it passes the
//    level of every logger on the way.
//
// The default callback writes "<PREFIX>message\n" to standard output and the
// same line without the line end to the debugger output (Windows only), and
// ends the process after an assert-level message.
//
// The level, callback and callback data are plain variables: change them only
// while no other thread logs. Nothing on the logging path allocates.
#ifndef APP_LOG_H_
#define APP_LOG_H_

#include <cstdarg>
#include <cstdint>

// Lets the compiler check format strings against their arguments. The mingw
// runtime is used in its C99 (GNU) printf mode.
#if defined(__MINGW32__)
#define NIMBUS_PRINTF_FORMAT(format_index, first_arg) \
  __attribute__((format(gnu_printf, format_index, first_arg)))
#else
#define NIMBUS_PRINTF_FORMAT(format_index, first_arg) \
  __attribute__((format(printf, format_index, first_arg)))
#endif

namespace nimbus {

enum LogLevel : int32_t {
  kLogLevelVerbose = 0,
  kLogLevelDebug = 1,
  kLogLevelInfo = 2,
  kLogLevelWarning = 3,
  kLogLevelError = 4,
  kLogLevelAssert = 5,
};

// Receives every message that passes the process-wide filter.
typedef void (*LogCallback)(LogLevel level, const char* message, void* callback_data);

// Writes the message to the sinks; aborts the process at kLogLevelAssert.
void DefaultLogCallback(LogLevel level, const char* message, void* callback_data);

// The line prefix of a level ("INFO: " ...); level must be in 0..5.
const char* LogLevelPrefix(LogLevel level);

void SetLogLevel(LogLevel level);
LogLevel GetLogLevel();

// A null callback restores DefaultLogCallback; the data is stored either way.
void SetLogCallback(LogCallback callback, void* callback_data);
// Returns the callback and writes its data to *callback_data (not null).
LogCallback GetLogCallback(void** callback_data);

void LogDebug(const char* format, ...) NIMBUS_PRINTF_FORMAT(1, 2);
void LogInfo(const char* format, ...) NIMBUS_PRINTF_FORMAT(1, 2);
void LogWarning(const char* format, ...) NIMBUS_PRINTF_FORMAT(1, 2);
void LogError(const char* format, ...) NIMBUS_PRINTF_FORMAT(1, 2);
void LogAssert(const char* format, ...) NIMBUS_PRINTF_FORMAT(1, 2);
void LogMessage(LogLevel level, const char* format, ...) NIMBUS_PRINTF_FORMAT(2, 3);
void LogMessageV(LogLevel level, const char* format, va_list args) NIMBUS_PRINTF_FORMAT(2, 0);

// Checks a precondition. When it is false, its source text is logged at
// assert level (the default callback then ends the process) and the check
// yields false, so the caller can return early if the callback returned:
//   if (!NIMBUS_CHECK(app != nullptr)) return nullptr;
#define NIMBUS_CHECK(condition) \
  ((condition) ? true : (::nimbus::LogAssert("%s", #condition), false))

// A logger filters by its own level before emitting. Not copyable.
class LoggerBase {
 public:
  constexpr LoggerBase() = default;
  LoggerBase(const LoggerBase&) = delete;
  LoggerBase& operator=(const LoggerBase&) = delete;
  virtual ~LoggerBase();

  virtual void SetLogLevel(LogLevel level) = 0;
  virtual LogLevel GetLogLevel() const = 0;
  // Emits a message that has passed this logger's own filter.
  virtual void EmitMessageV(LogLevel level, const char* format, va_list args)
      NIMBUS_PRINTF_FORMAT(3, 0) = 0;

  void LogDebug(const char* format, ...) NIMBUS_PRINTF_FORMAT(2, 3);
  void LogInfo(const char* format, ...) NIMBUS_PRINTF_FORMAT(2, 3);
  void LogWarning(const char* format, ...) NIMBUS_PRINTF_FORMAT(2, 3);
  void LogError(const char* format, ...) NIMBUS_PRINTF_FORMAT(2, 3);
  void LogAssert(const char* format, ...) NIMBUS_PRINTF_FORMAT(2, 3);
  void LogMessage(LogLevel level, const char* format, ...) NIMBUS_PRINTF_FORMAT(3, 4);
  void LogMessageV(LogLevel level, const char* format, va_list args) NIMBUS_PRINTF_FORMAT(3, 0);
};

// A logger with its own level (initially kLogLevelVerbose) that passes what
// it lets through to its parent, which must outlive it.
class Logger : public LoggerBase {
 public:
  explicit Logger(LoggerBase* parent_logger)
      : parent_logger_(parent_logger), log_level_(kLogLevelVerbose) {}
  ~Logger() override;

  void SetLogLevel(LogLevel level) override { log_level_ = level; }
  LogLevel GetLogLevel() const override { return log_level_; }
  void EmitMessageV(LogLevel level, const char* format, va_list args) override
      NIMBUS_PRINTF_FORMAT(3, 0);

 private:
  LoggerBase* parent_logger_;  // not owned, never null
  LogLevel log_level_;
};

// The process-wide logger: its level is the process-wide level and it emits
// through LogMessageV. Its one instance is g_system_logger.
class SystemLogger : public LoggerBase {
 public:
  constexpr SystemLogger() = default;
  ~SystemLogger() override;

  void SetLogLevel(LogLevel level) override;
  LogLevel GetLogLevel() const override;
  void EmitMessageV(LogLevel level, const char* format, va_list args) override
      NIMBUS_PRINTF_FORMAT(3, 0);
};

// The one instance. Constant-initialised, so usable before any dynamic
// initialisation, and never destroyed, so usable while the process exits.
extern SystemLogger& g_system_logger;

}  // namespace nimbus

#endif  // APP_LOG_H_
