#pragma once

// Shared by the RDP tests: the fake FreeRDP client first on PATH, and a connect awaited
// from a test body.

#include "build_paths.h"
#include "protocols/rdp/connection.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <string>

namespace marivelt::test {

// Puts tests/support/fake_xfreerdp first on PATH as "xfreerdp" for the fixture's life.
class FakeFreerdp {
public:
    FakeFreerdp() : _old_path(qgetenv("PATH")), _old_dir(qgetenv("FAKE_XFREERDP_DIR")) {
        QDir(_dir.path()).mkdir(QStringLiteral("bin"));
        QFile::link(QStringLiteral(MARIVELT_TEST_SOURCE_DIR "/support/fake_xfreerdp"), bin_dir() + "/xfreerdp");
        qputenv("PATH", (bin_dir() + ":/usr/bin:/bin").toUtf8());
        qputenv("FAKE_XFREERDP_DIR", _dir.path().toUtf8());
    }
    ~FakeFreerdp() {
        qputenv("PATH", _old_path);
        if (_old_dir.isEmpty())
            qunsetenv("FAKE_XFREERDP_DIR");
        else
            qputenv("FAKE_XFREERDP_DIR", _old_dir);
    }

    // What the client writes once it shows the remote desktop.
    static constexpr const char* desktop_line =
        "[09:00:01:000] [1:2] [INFO][com.freerdp.gdi] - Local framebuffer format  PIXEL_FORMAT_BGRX32\n";

    QString bin_dir() const { return _dir.path() + "/bin"; }
    QString path(const QString& name) const { return _dir.path() + "/" + name; }

    void script(const QByteArray& output, int exit_code, bool wait = false) const {
        write(QStringLiteral("output"), output);
        write(QStringLiteral("exit_code"), QByteArray::number(exit_code));
        if (wait) write(QStringLiteral("wait"), "1");
    }
    // A client that shows the desktop and runs until it is ended.
    void run_session() const { script(desktop_line, 0, true); }
    // A running client (see script) writes `output` next, whole; one at a time.
    void say_later(const QByteArray& output) const {
        write(QStringLiteral("later.tmp"), output);
        QFile::rename(path(QStringLiteral("later.tmp")), path(QStringLiteral("later")));
    }
    void write(const QString& name, const QByteArray& content) const {
        QFile file(path(name));
        if (file.open(QIODevice::WriteOnly)) file.write(content);
    }
    QByteArray read(const QString& name) const {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool exists(const QString& name) const { return QFile::exists(path(name)); }
    QStringList args() const {
        QStringList lines = QString::fromUtf8(read(QStringLiteral("args"))).split('\n');
        if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
        return lines;
    }

private:
    QTemporaryDir _dir;
    QByteArray _old_path;
    QByteArray _old_dir;
};

// connect() never suspends, so the outcome is known when this returns.
inline std::optional<std::string> connect_now(RDPConnection& connection) {
    std::optional<std::string> failure;
    auto run = [](RDPConnection& target, std::optional<std::string>& out) -> QCoro::Task<> {
        try {
            co_await target.connect();
        } catch (const std::exception& error) {
            out = error.what();
        }
    };
    auto task = run(connection, failure);
    return failure;
}

}  // namespace marivelt::test
