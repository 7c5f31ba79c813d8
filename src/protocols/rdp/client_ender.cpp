/*
 * Sees a client process through to its end while the event loop keeps running. finish() hands the
 * process to a new ender, makes the first request and returns; the ender's timer then escalates
 * until the finished signal deletes ender and process together. This needs a running event loop;
 * at application teardown the destructor kills instead.
 */
#include "protocols/rdp/client_ender.h"

#include "utils/logger.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

namespace marivelt {

namespace {

const Logger client_ender_log("marivelt.protocols.rdp.connection");

}  // namespace

void ClientEnder::finish(QProcess* process, const std::function<void(QProcess&)>& ask_to_end) {
    if (!process) return;
    if (process->state() == QProcess::NotRunning) {
        process->deleteLater();
        return;
    }
    // Parented to the application object: its end kills whatever is left, so no client outlives us.
    auto* ender = new ClientEnder(process);
    // A request that throws is only logged: the timer already runs, so the escalation still ends
    // the client.
    try {
        if (ask_to_end) {
            ask_to_end(*process);
        } else {
            process->terminate();
        }
    } catch (const std::exception& failure) {
        client_ender_log.exception(failure, "Cannot ask the client process to end");
    }
    // It may have ended inside the request already.
    if (process->state() == QProcess::NotRunning) ender->deleteLater();
}

ClientEnder::ClientEnder(QProcess* process) : QObject(QCoreApplication::instance()), _process(process) {
    // Reparenting keeps the process alive when its former parent is destroyed.
    process->setParent(this);
    connect(process, &QProcess::finished, this, &QObject::deleteLater);
    auto* timer = new QTimer(this);
    timer->setInterval(kGraceMs);
    connect(timer, &QTimer::timeout, this, &ClientEnder::escalate);
    timer->start();
}

ClientEnder::~ClientEnder() {
    if (_process && _process->state() != QProcess::NotRunning) {
        _process->kill();
        // Waits at most one second for the killed process, as it is destroyed right after this
        // object.
        _process->waitForFinished(1000);
    }
}

void ClientEnder::escalate() {
    if (!_process || _process->state() == QProcess::NotRunning) return;
    // The timer repeats: with kGraceMs at 2000, terminate comes after about 2 s and kill after
    // about 4 s.
    if (_step++ == 0) {
        _process->terminate();
        return;
    }
    client_ender_log.warning("The client process %lld ignored the request to end: killed",
                             static_cast<long long>(_process->processId()));
    _process->kill();
}

}  // namespace marivelt
