#pragma once

#include <QByteArray>
#include <QString>

#include <fmt/format.h>
#include <fmt/printf.h>

#include <exception>
#include <string>

namespace marivelt {

// printf-style formatting knows no Qt types: texts and byte arrays are passed on as UTF-8.
inline std::string log_arg(const QString& value) { return value.toStdString(); }
inline std::string log_arg(const QByteArray& value) { return value.toStdString(); }
template <typename T>
const T& log_arg(const T& value) {
    return value;
}

enum class LogLevel : int { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// One log channel, named after the dotted path of the source file that owns it
// ("marivelt.core.database"). Cheap to copy; any thread may log.
class Logger {
public:
    explicit Logger(std::string channel);

    const std::string& channel() const { return _channel; }
    bool is_enabled_for(LogLevel level) const;

    template <typename... Args>
    void debug(const char* format, const Args&... args) const { write(LogLevel::Debug, nullptr, format, args...); }
    template <typename... Args>
    void info(const char* format, const Args&... args) const { write(LogLevel::Info, nullptr, format, args...); }
    template <typename... Args>
    void warning(const char* format, const Args&... args) const { write(LogLevel::Warning, nullptr, format, args...); }
    template <typename... Args>
    void error(const char* format, const Args&... args) const { write(LogLevel::Error, nullptr, format, args...); }
    template <typename... Args>
    void critical(const char* format, const Args&... args) const { write(LogLevel::Critical, nullptr, format, args...); }

    // An error record followed by a description of the error being handled.
    template <typename... Args>
    void exception(const std::exception& handled, const char* format, const Args&... args) const {
        write(LogLevel::Error, &handled, format, args...);
    }

    // Writes an already formatted message.
    void log(LogLevel level, const std::string& message, const std::exception* handled = nullptr) const;

private:
    template <typename... Args>
    void write(LogLevel level, const std::exception* handled, const char* format, const Args&... args) const {
        if (!is_enabled_for(level)) return;
        if constexpr (sizeof...(Args) == 0) {
            log(level, format, handled);
        } else {
            log(level, fmt::sprintf(format, log_arg(args)...), handled);
        }
    }

    std::string _channel;
};

// Sends every channel to the standard output and to the rotating "marivelt.log"
// in log_dir. Calling it again replaces the outputs of the earlier call.
void setup_logging(const QString& log_dir, LogLevel level = LogLevel::Info);

// Gives one channel (and the channels below it) a level of its own.
void set_channel_level(const std::string& channel, LogLevel level);

// Writes out whatever the file output buffers; used before an immediate exit.
void flush_logging();

}  // namespace marivelt
