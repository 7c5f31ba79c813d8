#pragma once

#include <QByteArray>
#include <QString>

#include <fmt/format.h>
#include <fmt/printf.h>

#include <exception>
#include <source_location>
#include <string>

namespace marivelt {

// printf-style formatting knows no Qt types: texts and byte arrays are passed on as UTF-8.
inline std::string log_arg(const QString& value) {
    return value.toStdString();
}
inline std::string log_arg(const QByteArray& value) {
    return value.toStdString();
}
template <typename T>
const T& log_arg(const T& value) {
    return value;
}

enum class LogLevel : int { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

// The format text of Logger::exception, which also records where the error was caught.
struct LogFormat {
    LogFormat(const char* format, std::source_location where = std::source_location::current())
        : text(format), where(where) {}
    const char* text;
    std::source_location where;
};

// One log channel, named after the dotted path of the source file that owns it
// ("marivelt.core.database"). Cheap to copy; any thread may log.
class Logger {
public:
    explicit Logger(std::string channel);

    const std::string& channel() const { return _channel; }
    bool is_enabled_for(LogLevel level) const;

    template <typename... Args>
    void debug(const char* format, const Args&... args) const {
        write(LogLevel::Debug, nullptr, nullptr, format, args...);
    }
    template <typename... Args>
    void info(const char* format, const Args&... args) const {
        write(LogLevel::Info, nullptr, nullptr, format, args...);
    }
    template <typename... Args>
    void warning(const char* format, const Args&... args) const {
        write(LogLevel::Warning, nullptr, nullptr, format, args...);
    }
    template <typename... Args>
    void error(const char* format, const Args&... args) const {
        write(LogLevel::Error, nullptr, nullptr, format, args...);
    }
    template <typename... Args>
    void critical(const char* format, const Args&... args) const {
        write(LogLevel::Critical, nullptr, nullptr, format, args...);
    }

    // An error record followed by a description of the error being handled (its
    // type, its message and where it was caught).
    template <typename... Args>
    void exception(const std::exception& handled, LogFormat format, const Args&... args) const {
        write(LogLevel::Error, &handled, &format.where, format.text, args...);
    }

    // Writes an already formatted message.
    void log(LogLevel level, const std::string& message, const std::exception* handled = nullptr,
             const std::source_location* where = nullptr) const;

private:
    template <typename... Args>
    void write(LogLevel level, const std::exception* handled, const std::source_location* where, const char* format,
               const Args&... args) const {
        if (!is_enabled_for(level)) return;
        if constexpr (sizeof...(Args) == 0) {
            log(level, format, handled, where);
        } else {
            std::string message;
            try {
                message = fmt::sprintf(format, log_arg(args)...);
            } catch (const std::exception& bad_format) {
                // A wrong conversion in a format must not turn a log call into a failure.
                message = std::string(format) + " [bad log format: " + bad_format.what() + "]";
            }
            log(level, message, handled, where);
        }
    }

    std::string _channel;
};

// Channels of the outside components, kept at warning level by setup_logging.
inline constexpr const char* SSH_LIBRARY_CHANNEL = "libssh";
inline constexpr const char* QT_CHANNEL = "qt";

// The size at which the log file is rotated, and how many older files are kept.
inline constexpr qint64 LOG_ROTATE_BYTES = 5242880;
inline constexpr int LOG_BACKUP_COUNT = 3;

// Sends every channel to the standard output and to the rotating "marivelt.log" in
// log_dir ("marivelt-<pid>.log" when that may not be opened), and routes Qt's own
// messages into the channel "qt". Calling it again replaces the outputs of the earlier
// call. When no file can be opened or the folder cannot be made, a warning says so and
// what the file would have got goes to standard error (when that is not where standard
// output goes); nothing is thrown.
void setup_logging(const QString& log_dir, LogLevel level = LogLevel::Info);

// Gives one channel (and the channels below it) a level of its own.
void set_channel_level(const std::string& channel, LogLevel level);

// The file the log currently goes to; empty while logging only to the console.
QString log_file_path();

// Writes out whatever the outputs buffer; used before an immediate exit.
void flush_logging();

}  // namespace marivelt
