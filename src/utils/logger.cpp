#include "utils/logger.h"

#include "utils/errors.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <cxxabi.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeinfo>

namespace marivelt {

namespace {

const char* level_name(LogLevel level) {
    switch (level) {
        case LogLevel::Debug:
            return "DEBUG";
        case LogLevel::Info:
            return "INFO";
        case LogLevel::Warning:
            return "WARNING";
        case LogLevel::Error:
            return "ERROR";
        case LogLevel::Critical:
            return "CRITICAL";
    }
    return "INFO";
}

std::string type_name(const std::exception& error) {
    const char* mangled = typeid(error).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && readable ? readable.get() : mangled;
}

void write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            throw IoError(std::string(std::strerror(errno)));
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

// Whether two descriptors lead to one file (standard output and error on one terminal).
bool same_open_file(int first, int second) {
    struct stat a {};
    struct stat b {};
    if (::fstat(first, &a) != 0 || ::fstat(second, &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The log file with its size rotation. Each record is written whole under the lock,
// so records of different threads never interleave or split.
class LogFile {
public:
    // Throws IoError; permission_denied tells a refusal by permissions apart.
    static std::unique_ptr<LogFile> open(const std::string& path, bool& permission_denied) {
        permission_denied = false;
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            const int error = errno;
            if (error == EACCES || error == EPERM) {
                permission_denied = true;
                return nullptr;
            }
            throw IoError(fmt::format("Cannot open log file {}: {}", path, std::strerror(error)));
        }
        return std::unique_ptr<LogFile>(new LogFile(path, fd));
    }

    ~LogFile() {
        if (_fd >= 0) ::close(_fd);
    }

    const std::string& path() const { return _path; }

    void write(const std::string& record) {
        std::lock_guard lock(_mutex);
        if (_size > 0 && _size + static_cast<qint64>(record.size()) >= LOG_ROTATE_BYTES) rotate();
        if (_fd < 0) reopen();
        try {
            write_all(_fd, record.data(), record.size());
            _size += static_cast<qint64>(record.size());
        } catch (const IoError& failure) {
            std::fprintf(stderr, "Could not write to log file %s: %s\n", _path.c_str(), failure.what());
        }
    }

private:
    LogFile(std::string path, int fd) : _path(std::move(path)), _fd(fd) {
        struct stat info {};
        _size = ::fstat(_fd, &info) == 0 ? info.st_size : 0;
    }

    void rotate() {
        ::close(_fd);
        _fd = -1;
        const auto numbered = [this](int n) { return _path + "." + std::to_string(n); };
        std::remove(numbered(LOG_BACKUP_COUNT).c_str());
        for (int n = LOG_BACKUP_COUNT - 1; n >= 1; --n) std::rename(numbered(n).c_str(), numbered(n + 1).c_str());
        std::rename(_path.c_str(), numbered(1).c_str());
        reopen();
    }

    void reopen() {
        _fd = ::open(_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (_fd < 0) {
            std::fprintf(stderr, "Could not reopen log file %s: %s\n", _path.c_str(), std::strerror(errno));
            _size = 0;
            return;
        }
        struct stat info {};
        _size = ::fstat(_fd, &info) == 0 ? info.st_size : 0;
    }

    std::mutex _mutex;
    std::string _path;
    int _fd = -1;
    qint64 _size = 0;
};

struct LogState {
    std::shared_mutex levels_mutex;
    LogLevel root_level = LogLevel::Warning;
    std::map<std::string, LogLevel> channel_levels;

    std::mutex outputs_mutex;  // guards the fields below and serialises console writes
    bool configured = false;
    LogLevel console_threshold = LogLevel::Info;
    std::shared_ptr<LogFile> file;
    // No file could be opened: what it would have got goes to standard error, unless that
    // is where the console output goes already.
    bool file_on_stderr = false;
};

LogState& state() {
    // Never destroyed: Qt and late threads may still log while statics are torn down.
    static LogState* instance = new LogState;
    return *instance;
}

LogLevel effective_level(const LogState& s, const std::string& channel) {
    // The longest configured prefix of the dotted channel name wins.
    std::string name = channel;
    while (!name.empty()) {
        auto it = s.channel_levels.find(name);
        if (it != s.channel_levels.end()) return it->second;
        auto dot = name.rfind('.');
        if (dot == std::string::npos) break;
        name.resize(dot);
    }
    return s.root_level;
}

std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string describe(const std::exception& handled, const std::source_location* where) {
    std::string text = fmt::format("{}: {}", type_name(handled), handled.what());
    if (where)
        text += fmt::format("\n  caught in {} ({}:{})", where->function_name(), where->file_name(), where->line());
    return text;
}

void qt_message_bridge(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    LogLevel level = LogLevel::Debug;
    switch (type) {
        case QtDebugMsg:
            level = LogLevel::Debug;
            break;
        case QtInfoMsg:
            level = LogLevel::Info;
            break;
        case QtWarningMsg:
            level = LogLevel::Warning;
            break;
        case QtCriticalMsg:
            level = LogLevel::Error;
            break;
        case QtFatalMsg:
            level = LogLevel::Critical;
            break;
    }
    std::string channel = QT_CHANNEL;
    const char* category = context.category;
    if (category && std::strcmp(category, "default") != 0) {
        channel = std::strncmp(category, "qt.", 3) == 0 ? category : std::string(QT_CHANNEL) + "." + category;
    }
    const Logger logger(channel);
    if (logger.is_enabled_for(level)) logger.log(level, message.toStdString());
    if (type == QtFatalMsg) flush_logging();
}

}  // namespace

Logger::Logger(std::string channel) : _channel(std::move(channel)) {}

bool Logger::is_enabled_for(LogLevel level) const {
    auto& s = state();
    std::shared_lock lock(s.levels_mutex);
    return level >= effective_level(s, _channel);
}

void Logger::log(LogLevel level, const std::string& message, const std::exception* handled,
                 const std::source_location* where) const {
    auto& s = state();
    std::unique_lock lock(s.outputs_mutex);
    if (!s.configured) {
        lock.unlock();
        if (level < LogLevel::Warning) return;
        std::string bare = message;
        if (handled) bare += "\n" + describe(*handled, where);
        bare += '\n';
        std::fwrite(bare.data(), 1, bare.size(), stderr);
        return;
    }
    std::string record = fmt::format("{} [{:<8}] {}: {}", timestamp(), level_name(level), _channel, message);
    if (handled) record += "\n" + describe(*handled, where);
    record += '\n';

    // A console that has gone (a closed pipe, a full disk) loses the line and nothing else.
    if (level >= s.console_threshold) {
        std::fwrite(record.data(), 1, record.size(), stdout);
        std::fflush(stdout);
    }
    if (s.file_on_stderr) {
        std::fwrite(record.data(), 1, record.size(), stderr);
        std::fflush(stderr);
    }
    std::shared_ptr<LogFile> file = s.file;
    lock.unlock();
    if (file) file->write(record);
}

void setup_logging(const QString& log_dir, LogLevel level) {
    auto& s = state();
    {
        std::unique_lock lock(s.levels_mutex);
        s.root_level = level;
    }
    {
        // Remove the earlier outputs and add the console.
        std::lock_guard lock(s.outputs_mutex);
        s.file.reset();
        s.file_on_stderr = false;
        s.console_threshold = level;
        s.configured = true;
    }

    // A log that cannot be written (a read-only data folder, a full disk) stops nothing:
    // the start-up goes on and says itself what it cannot do.
    const QDir dir(log_dir);
    std::shared_ptr<LogFile> file;
    std::string failure;
    try {
        if (!QDir().mkpath(log_dir)) throw IoError(QString("Cannot create log folder %1").arg(log_dir));
        bool denied = false;
        file = LogFile::open(QFile::encodeName(dir.filePath("marivelt.log")).toStdString(), denied);
        if (!file && denied) {
            const QString own = QString("marivelt-%1.log").arg(::getpid());
            file = LogFile::open(QFile::encodeName(dir.filePath(own)).toStdString(), denied);
        }
        if (!file && denied) failure = std::strerror(EACCES);
    } catch (const IoError& error) {
        failure = error.what();
    }
    {
        std::lock_guard lock(s.outputs_mutex);
        s.file = file;
        s.file_on_stderr = !file && !same_open_file(STDOUT_FILENO, STDERR_FILENO);
    }
    if (!file)
        Logger("marivelt.utils.logger")
            .warning("File logging disabled: could not open log files in %s (%s); the log goes to standard error",
                     log_dir, failure);

    set_channel_level(SSH_LIBRARY_CHANNEL, LogLevel::Warning);
    set_channel_level(QT_CHANNEL, LogLevel::Warning);
    qInstallMessageHandler(qt_message_bridge);
}

void set_channel_level(const std::string& channel, LogLevel level) {
    auto& s = state();
    std::unique_lock lock(s.levels_mutex);
    s.channel_levels[channel] = level;
}

QString log_file_path() {
    auto& s = state();
    std::lock_guard lock(s.outputs_mutex);
    return s.file ? QFile::decodeName(QByteArray::fromStdString(s.file->path())) : QString();
}

void flush_logging() {
    // The file output writes through at once; only the console buffers.
    auto& s = state();
    std::lock_guard lock(s.outputs_mutex);
    std::fflush(stdout);
    std::fflush(stderr);
}

}  // namespace marivelt
