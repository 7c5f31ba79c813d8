#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace marivelt {

// The channel through which a second start on the same data folder asks the running
// instance to raise its window (which instance runs is settled by DataFolderLock): the
// second start connects, sends "raise" and ends; the running instance answers every
// connection with `raise_requested`.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The base name of the channel.
    static constexpr const char* BASE_NAME = "marivelt-single-instance";

    // The channel of a data folder: a socket in the folder itself, private as the folder is
    // and the same whatever the environment of the start. A folder whose path is too long
    // for a socket's name gets one in the temporary folder, named after the user and a
    // digest of the folder's path.
    static QString server_name(const QString& data_dir);

    // Second-start side: true when a running instance was reached and told to raise. An
    // instance that holds the folder but does not listen yet is tried again for a while.
    static bool hand_over(const QString& name);

    explicit SingleInstance(QObject* parent = nullptr);

    // First-start side, with the data folder's lock held: removes a stale socket and
    // listens, owner-only. Gives whether listening succeeded; the program runs on without
    // answering second starts otherwise.
    bool listen(const QString& name);

    // From here on every connection is answered, those that came while this instance was
    // still starting first (with one `raise_requested`); until then they wait unanswered.
    void start_answering();

    QLocalServer* server() const { return _server; }

Q_SIGNALS:
    void raise_requested();

private:
    void answer_pending_connections();

    QLocalServer* _server;
    bool _answering = false;
};

}  // namespace marivelt
