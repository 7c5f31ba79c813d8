#pragma once

#include <QByteArray>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QClipboard;

namespace marivelt {

class VNCConnection;

// Keeps the system clipboard and one VNC session's clipboard in step, for text. The
// immediate echo of a text is suppressed by the fingerprint of the last text passed each
// way; passing one the other way forgets it. An empty text from the server is ignored. A
// copy marked secret (a password) is never sent to the session.
class ClipboardBridge : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kDefaultTextLimit = 500 * 1024;

    // Whether text is shared at all, and the most UTF-8 bytes one text may have either way.
    struct Settings {
        bool enabled = true;
        qsizetype text_limit = kDefaultTextLimit;
    };

    // Without settings, sharing is on with the default limit.
    ClipboardBridge(VNCConnection* connection, const QString& protocol, QObject* parent = nullptr);
    ClipboardBridge(VNCConnection* connection, const QString& protocol, const Settings& settings,
                    QObject* parent = nullptr);

    // Stops listening to the clipboard and the connection; harmless when already detached.
    void detach();

    bool is_enabled() const { return _enabled; }
    qsizetype text_limit() const { return _text_limit; }

    // SHA-256 of the text's UTF-8 bytes.
    static QByteArray fingerprint(const QString& text);

private:
    void setup();
    void on_local_changed();
    void on_remote_text(const QString& text);

    QPointer<VNCConnection> _connection;
    QString _protocol;
    QClipboard* _clipboard;
    std::optional<QByteArray> _last_local;
    std::optional<QByteArray> _last_remote;
    qsizetype _text_limit = kDefaultTextLimit;
    bool _enabled = true;
    QMetaObject::Connection _clipboard_link;
    QMetaObject::Connection _remote_link;
};

}  // namespace marivelt
