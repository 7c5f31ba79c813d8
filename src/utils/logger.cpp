#include "utils/logger.h"

#include <QDateTime>
#include <QDir>

#include <cstdio>
#include <map>
#include <mutex>

namespace marivelt {

namespace {

struct LogState {
    std::mutex mutex;
    bool configured = false;
    LogLevel root_level = LogLevel::Warning;
    std::map<std::string, LogLevel> channel_levels;
    std::FILE* file = nullptr;
};

LogState& state() {
    static LogState instance;
    return instance;
}

const char* level_name(LogLevel level) {
    switch (level) {
    case LogLevel::Debug: return "DEBUG";
    case LogLevel::Info: return "INFO";
    case LogLevel::Warning: return "WARNING";
    case LogLevel::Error: return "ERROR";
    case LogLevel::Critical: return "CRITICAL";
    }
    return "INFO";
}

LogLevel effective_level(LogState& s, const std::string& channel) {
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

}  // namespace

Logger::Logger(std::string channel) : _channel(std::move(channel)) {}

bool Logger::is_enabled_for(LogLevel level) const {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    return level >= effective_level(s, _channel);
}

void Logger::log(LogLevel level, const std::string& message, const std::exception* handled) const {
    auto& s = state();
    std::string line;
    if (s.configured) {
        line = fmt::format("{} [{:<8}] {}: {}",
                           QDateTime::currentDateTime().toString("yyyy-MM-dd HH:mm:ss").toStdString(),
                           level_name(level), _channel, message);
    } else {
        line = message;
    }
    if (handled) line += fmt::format("\n{}", handled->what());
    line += '\n';

    std::lock_guard lock(s.mutex);
    if (!s.configured) {
        if (level >= LogLevel::Warning) std::fputs(line.c_str(), stderr);
        return;
    }
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    if (s.file) {
        std::fputs(line.c_str(), s.file);
        std::fflush(s.file);
    }
}

void setup_logging(const QString& log_dir, LogLevel level) {
    QDir().mkpath(log_dir);
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.file) std::fclose(s.file);
    s.file = std::fopen(QDir(log_dir).filePath("marivelt.log").toLocal8Bit().constData(), "a");
    s.root_level = level;
    s.configured = true;
}

void set_channel_level(const std::string& channel, LogLevel level) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.channel_levels[channel] = level;
}

void flush_logging() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    std::fflush(stdout);
    if (s.file) std::fflush(s.file);
}

}  // namespace marivelt
