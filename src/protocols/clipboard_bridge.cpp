#include "protocols/clipboard_bridge.h"

#include "protocols/vnc/connection.h"
#include "utils/logger.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QGuiApplication>
#include <QMimeData>

namespace marivelt {

namespace {

const Logger clipboard_bridge_log("marivelt.protocols.clipboard_bridge");

// The mark a copy of a password carries for clipboard managers; such a copy stays on this machine.
bool is_marked_secret(const QMimeData& data) {
    return data.data(QStringLiteral("x-kde-passwordManagerHint")) == QByteArrayLiteral("secret");
}

}  // namespace

ClipboardBridge::ClipboardBridge(VNCConnection* connection, const QString& protocol, QObject* parent)
    : ClipboardBridge(connection, protocol, Settings{}, parent) {}

ClipboardBridge::ClipboardBridge(VNCConnection* connection, const QString& protocol, const Settings& settings,
                                 QObject* parent)
    : QObject(parent),
      _connection(connection),
      _protocol(protocol),
      _clipboard(QGuiApplication::clipboard()),
      _text_limit(settings.text_limit),
      _enabled(settings.enabled) {
    setup();
}

void ClipboardBridge::setup() {
    if (!_enabled) {
        clipboard_bridge_log.info("ClipboardBridge disabled for %s session (global config)", _protocol);
        return;
    }
    _clipboard_link = QObject::connect(_clipboard, &QClipboard::dataChanged, this, &ClipboardBridge::on_local_changed);
    if (_connection) {
        _remote_link = QObject::connect(_connection, &VNCConnection::clipboard_text_received, this,
                                        &ClipboardBridge::on_remote_text);
        // The same bound for what the server sends, so neither way carries more.
        if (_text_limit > 0) _connection->set_cut_text_limit(static_cast<std::uint32_t>(_text_limit));
    }
    clipboard_bridge_log.info("ClipboardBridge created for %s session", _protocol);
}

void ClipboardBridge::detach() {
    QObject::disconnect(_clipboard_link);
    QObject::disconnect(_remote_link);
}

QByteArray ClipboardBridge::fingerprint(const QString& text) {
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256);
}

void ClipboardBridge::on_local_changed() {
    const QMimeData* data = _clipboard->mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText()) return;
    if (is_marked_secret(*data)) {
        clipboard_bridge_log.info("ClipboardBridge[%s]: local text is marked secret, not sent", _protocol);
        return;
    }
    const QString text = data->text();
    if (text.isEmpty()) return;
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() > _text_limit) {
        clipboard_bridge_log.warning("ClipboardBridge[%s]: text too large (%d bytes = ~%.1f MB), skip", _protocol,
                                     static_cast<long long>(utf8.size()), static_cast<double>(utf8.size()) / 1048576.0);
        return;
    }
    const QByteArray print = QCryptographicHash::hash(utf8, QCryptographicHash::Sha256);
    if (_last_remote == print) {
        clipboard_bridge_log.debug("ClipboardBridge[%s]: local text matches last remote, skip echo", _protocol);
        return;
    }
    if (_last_local == print) return;
    if (!_connection) return;
    clipboard_bridge_log.info("ClipboardBridge[%s]: local text → remote (%d chars)", _protocol,
                              static_cast<long long>(text.size()));
    // Remembered only once really sent: a text the connection dropped (not yet connected,
    // view-only) must go out when it is copied again.
    if (!_connection->send_client_cut_text(text)) return;
    _last_local = print;
    // Only the echo of the latest text is suppressed: the server's older text may come back later.
    _last_remote.reset();
}

void ClipboardBridge::on_remote_text(const QString& text) {
    // A server that lost its own selection sends nothing; that must not empty ours.
    if (text.isEmpty()) {
        clipboard_bridge_log.debug("ClipboardBridge[%s]: empty remote text ignored", _protocol);
        return;
    }
    const QByteArray print = fingerprint(text);
    if (_last_local == print) {
        clipboard_bridge_log.debug("ClipboardBridge[%s]: remote text matches last local, skip echo", _protocol);
        return;
    }
    _last_remote = print;
    // Only the echo of the latest text is suppressed: the user may send an older one again.
    _last_local.reset();
    clipboard_bridge_log.info("ClipboardBridge[%s]: remote text → QClipboard (%d chars)", _protocol,
                              static_cast<long long>(text.size()));
    _clipboard->setText(text, QClipboard::Clipboard);
}

}  // namespace marivelt
