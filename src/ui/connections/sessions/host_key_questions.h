#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace marivelt {

class AbstractConnection;
class HostKeyDecision;
class HostKeyDialog;
class HostKeyQuestion;
class HostKeyVerifyCallback;
class KnownHostsManager;

// A call carried from a worker thread to the GUI thread.
using GuiCall = std::function<void()>;

// The host-key questions of one page's connections. Each connection asks under a key (its tab id, or one of
// its own for a split panel) and a generation, so a question that arrives after its tab was closed or
// reconnected is rejected instead of shown. Questions are asked on connecting workers and shown here on the
// GUI thread; whatever is still open when the page goes is rejected.
class HostKeyQuestions : public QObject {
    Q_OBJECT
public:
    // `dialog_parent` names the window a question dialog opens over.
    HostKeyQuestions(KnownHostsManager& known_hosts, std::function<QWidget*()> dialog_parent,
                     QObject* parent = nullptr);
    ~HostKeyQuestions() override;

    // Rejects every question, open or still to come; for a page going away before its connections.
    void shut();

    // A new generation for `key`: the callback of a connection about to be built. Questions of earlier
    // generations of the key are rejected when they reach the GUI thread.
    HostKeyVerifyCallback begin(const QString& key);
    // Ties a built connection to its key, so retiring the connection drops the key's questions.
    void bind(const AbstractConnection* connection, const QString& key);
    // Rejects the open questions of `key` and ends its generation.
    void end(const QString& key);
    // `end` for the key the connection was bound to, if any.
    void forget(const AbstractConnection* connection);

    void set_timeout(std::chrono::milliseconds timeout);
    // The dialogs open now, oldest first.
    QList<HostKeyDialog*> dialogs() const;

Q_SIGNALS:
    // Carries a call from a connecting worker to the GUI thread.
    void _verify_signal(marivelt::GuiCall call);

private:
    struct OpenQuestion {
        std::shared_ptr<HostKeyQuestion> question;
        QPointer<HostKeyDialog> dialog;
    };

    void show(const std::shared_ptr<HostKeyQuestion>& question);
    void abandon(const QString& key);

    KnownHostsManager& _known_hosts;
    std::function<QWidget*()> _dialog_parent;
    std::shared_ptr<HostKeyDecision> _decision;
    QList<OpenQuestion> _open;
    QHash<QString, std::uint64_t> _generation;
    QHash<const AbstractConnection*, QString> _keys;
    std::uint64_t _next_generation = 1;
};

}  // namespace marivelt

Q_DECLARE_METATYPE(marivelt::GuiCall)
