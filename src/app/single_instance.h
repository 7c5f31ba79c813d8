#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

namespace marivelt {

// The channel through which a second start on the same data folder asks the running
// instance to raise its window (which instance runs is settled by DataFolderLock): the
// second start connects, sends a request and reads the answer; the running instance
// answers every connection, with `raise_requested` for each that asks for the window.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The base name of the channel.
    static constexpr const char* BASE_NAME = "marivelt-single-instance";
    // Requests, each ended by a line break: the window, or only whether the instance quits.
    static constexpr const char* RAISE_REQUEST = "raise";
    static constexpr const char* STATUS_REQUEST = "status";

    // What the running instance said.
    enum class Answer {
        Unreached,  // nobody listens (not yet, or no longer)
        Running,    // it runs on (or said nothing in time, as an instance still starting does)
        Closing,    // it is quitting: the folder is free once it has ended
    };

    // The channel of a data folder: a socket in the folder itself, private as the folder is
    // and the same whatever the environment of the start. A folder whose path is too long
    // for a socket's name gets one in the temporary folder, named after the user and a
    // digest of the folder's path.
    static QString server_name(const QString& data_dir);

    // One request, blocking: connects, sends it and waits a while for the answer.
    static Answer ask(const QString& name, const char* request);
    // True when a running instance was reached and told to raise, without waiting for its
    // answer. An instance that holds the folder but does not listen yet is tried again for a
    // while.
    static bool hand_over(const QString& name);

    explicit SingleInstance(QObject* parent = nullptr);

    // First-start side, with the data folder's lock held: removes a stale socket and
    // listens, owner-only. Gives whether listening succeeded; the program runs on without
    // answering second starts otherwise.
    bool listen(const QString& name);
    // Stops listening and removes the socket; done before the folder's lock is let go, so
    // that the socket of an instance started next is never removed in its place.
    void close();

    // Whether this instance is quitting; asked at each answer (never quitting when unset).
    void set_closing_check(std::function<bool()> closing) { _closing = std::move(closing); }

    // From here on every connection is answered, those that came while this instance was
    // still starting first (with one `raise_requested`); until then they wait unanswered.
    void start_answering();

    QLocalServer* server() const { return _server; }

Q_SIGNALS:
    void raise_requested();

private:
    void take_pending_connections();
    void answer(QLocalSocket* socket);
    void raise_once();

    QLocalServer* _server;
    std::function<bool()> _closing;
    bool _answering = false;
    bool _raise_due = false;
};

}  // namespace marivelt
