/*
 * Brings host-key questions from connecting workers to the GUI thread and shows each as a modal
 * dialog. begin() numbers a connection and returns the callback its worker will call; the question
 * then travels through the shared decision and a queued signal to show(), which compares its
 * number with the key's current one. Answers flow back through the question object, which wakes
 * the worker. Ending a key or shutting down answers whatever is open with a rejection.
 */
#include "ui/connections/sessions/host_key_questions.h"

#include "core/records/known_hosts.h"
#include "protocols/ssh/host_key_verify_callback.h"
#include "ui/connections/sessions/host_key_decision.h"
#include "ui/connections/sessions/host_key_question.h"
#include "ui/dialogs/host_key_dialog.h"
#include "utils/logger.h"

namespace marivelt {

namespace {

const Logger host_key_questions_log("marivelt.ui.connections.host_key_questions");

}  // namespace

HostKeyQuestions::HostKeyQuestions(KnownHostsManager& known_hosts, std::function<QWidget*()> dialog_parent,
                                   QObject* parent)
    : QObject(parent), _known_hosts(known_hosts), _dialog_parent(std::move(dialog_parent)) {
    // A queued signal copies its argument through the meta-type system, so the type is registered
    // before the connection is made.
    qRegisterMetaType<GuiCall>("marivelt::GuiCall");
    connect(
        this, &HostKeyQuestions::_verify_signal, this, [](const GuiCall& call) { call(); }, Qt::QueuedConnection);
    // Called on connecting workers; the decision's lock keeps this object alive while it emits.
    _decision = std::make_shared<HostKeyDecision>(_known_hosts, [this](std::shared_ptr<HostKeyQuestion> question) {
        Q_EMIT _verify_signal([this, question] { show(question); });
    });
}

HostKeyQuestions::~HostKeyQuestions() {
    shut();
}

void HostKeyQuestions::shut() {
    // Workers waiting on a question get "reject" and no new question reaches this object.
    _decision->shut();
    for (OpenQuestion& open : _open) {
        open.question->answer(false);
        if (open.dialog) delete open.dialog.data();
    }
    _open.clear();
}

HostKeyVerifyCallback HostKeyQuestions::begin(const QString& key) {
    // Numbers are shared by all keys and start at 1. If a key begins twice and gets 1 and then 2,
    // a late question carrying 1 no longer matches and is rejected.
    const std::uint64_t generation = _next_generation++;
    _generation.insert(key, generation);
    // The callback holds the decision weakly, so one that outlives this object returns false
    // instead of asking.
    std::weak_ptr<HostKeyDecision> decision = _decision;
    return HostKeyVerifyCallback([decision, key, generation](const QString& hostname, int port, const QString& key_type,
                                                             const QString& fingerprint) {
        const std::shared_ptr<HostKeyDecision> alive = decision.lock();
        return alive && alive->decide(key, generation, hostname, port, key_type, fingerprint);
    });
}

void HostKeyQuestions::bind(const AbstractConnection* connection, const QString& key) {
    _keys.insert(connection, key);
}

void HostKeyQuestions::end(const QString& key) {
    abandon(key);
    // With the entry gone, show() looks up 0 for the key, a number begin() does not hand out at
    // the start, so late questions are rejected.
    _generation.remove(key);
}

void HostKeyQuestions::forget(const AbstractConnection* connection) {
    const QString key = _keys.take(connection);
    if (!key.isEmpty()) end(key);
}

void HostKeyQuestions::set_timeout(std::chrono::milliseconds timeout) {
    _decision->set_timeout(timeout);
}

QList<HostKeyDialog*> HostKeyQuestions::dialogs() const {
    QList<HostKeyDialog*> dialogs;
    for (const OpenQuestion& open : _open) {
        if (open.dialog) dialogs.append(open.dialog);
    }
    return dialogs;
}

void HostKeyQuestions::show(const std::shared_ptr<HostKeyQuestion>& question) {
    // Already answered means shut down while the call was still queued, so no dialog is opened.
    if (question->is_answered()) return;
    if (_generation.value(question->tab_id) != question->generation) {
        // The tab was closed or its connection replaced before the question came.
        question->answer(false);
        return;
    }
    auto* dialog = new HostKeyDialog(question->hostname, question->port, question->key_type, question->fingerprint,
                                     question->is_mismatch, _dialog_parent());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    _open.append(OpenQuestion{question, dialog});
    connect(dialog, &QDialog::finished, this, [this, question](int result) {
        const bool accepted = result == QDialog::Accepted;
        // The key is stored before the worker is woken. A failed write is only logged: the user's
        // acceptance still lets this connection through, but the key is not remembered.
        if (accepted) {
            try {
                _known_hosts.add_host_key(question->hostname, question->port, question->key_type,
                                          question->fingerprint);
            } catch (const std::exception& failure) {
                host_key_questions_log.exception(failure, "Cannot store the host key of %s:%d", question->hostname,
                                                 question->port);
            }
        }
        question->answer(accepted);
        _open.removeIf([&](const OpenQuestion& open) { return open.question == question; });
    });
    dialog->show();
}

void HostKeyQuestions::abandon(const QString& key) {
    // The loop runs over a copy because entries are removed from the member list inside it.
    const QList<OpenQuestion> open = _open;
    for (const OpenQuestion& entry : open) {
        if (entry.question->tab_id != key) continue;
        // Answered first, so rejecting the dialog cannot be taken for a fresh answer.
        entry.question->answer(false);
        _open.removeIf([&](const OpenQuestion& other) { return other.question == entry.question; });
        if (entry.dialog) {
            // Cuts off the finished handler, which would otherwise run again for a question
            // already dealt with here. Rejecting also deletes the dialog, as it is set to delete
            // on close.
            entry.dialog->disconnect(this);
            entry.dialog->reject();
        }
    }
}

}  // namespace marivelt
