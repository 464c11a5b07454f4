#include <cstdarg>

#include "app/log.h"

namespace nimbus {

namespace {

// Holds the one SystemLogger without ever destroying it: threads that are
// still running while the process exits (a heartbeat worker, say) may log
// through an app Logger whose parent it is. Constant-initialised, so it is
// usable before any dynamic initialisation.
union SystemLoggerStorage {
  constexpr SystemLoggerStorage() : logger() {}
  ~SystemLoggerStorage() {}
  SystemLogger logger;
};

SystemLoggerStorage g_system_logger_storage;

}  // namespace

SystemLogger& g_system_logger = g_system_logger_storage.logger;

LoggerBase::~LoggerBase() = default;

void LoggerBase::LogMessageV(LogLevel level, const char* format, va_list args) {
  if (level >= GetLogLevel()) EmitMessageV(level, format, args);
}

void LoggerBase::LogMessage(LogLevel level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  LogMessageV(level, format, args);
  va_end(args);
}

#define NIMBUS_DEFINE_LOGGER_FUNCTION(name, level) \
  void LoggerBase::name(const char* format, ...) { \
    va_list args;                                  \
    va_start(args, format);                        \
    LogMessageV(level, format, args);              \
    va_end(args);                                  \
  }

NIMBUS_DEFINE_LOGGER_FUNCTION(LogDebug, kLogLevelDebug)
NIMBUS_DEFINE_LOGGER_FUNCTION(LogInfo, kLogLevelInfo)
NIMBUS_DEFINE_LOGGER_FUNCTION(LogWarning, kLogLevelWarning)
NIMBUS_DEFINE_LOGGER_FUNCTION(LogError, kLogLevelError)
NIMBUS_DEFINE_LOGGER_FUNCTION(LogAssert, kLogLevelAssert)

#undef NIMBUS_DEFINE_LOGGER_FUNCTION

Logger::~Logger() = default;

void Logger::EmitMessageV(LogLevel level, const char* format, va_list args) {
  if (level >= parent_logger_->GetLogLevel()) parent_logger_->EmitMessageV(level, format, args);
}

SystemLogger::~SystemLogger() = default;

void SystemLogger::SetLogLevel(LogLevel level) { nimbus::SetLogLevel(level); }

LogLevel SystemLogger::GetLogLevel() const { return nimbus::GetLogLevel(); }

void SystemLogger::EmitMessageV(LogLevel level, const char* format, va_list args) {
  nimbus::LogMessageV(level, format, args);
}

}  // namespace nimbus
