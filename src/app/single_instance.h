#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace marivelt {

// The channel that keeps one instance per user: a second start connects, sends
// "raise" and ends; the running instance answers every connection with
// `raise_requested`.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The base name of the channel.
    static constexpr const char* BASE_NAME = "marivelt-single-instance";

    // The channel of the current user: in $XDG_RUNTIME_DIR (owner-only by design)
    // when set, else in the temporary folder with the user id appended, so another
    // user can neither reach nor shadow it.
    static QString server_name();

    // Second-start side: true when a running instance was reached and told to raise.
    static bool hand_over(const QString& name = server_name());

    explicit SingleInstance(QObject* parent = nullptr);

    // First-start side: removes a stale socket and listens, owner-only. Gives
    // whether listening succeeded; the program runs on without the guard otherwise.
    bool listen(const QString& name = server_name());

    // From here on every connection is answered; until then they wait unanswered.
    void start_answering();

    QLocalServer* server() const { return _server; }

Q_SIGNALS:
    void raise_requested();

private:
    void answer_next_connection();

    QLocalServer* _server;
    bool _answering = false;
};

}  // namespace marivelt
