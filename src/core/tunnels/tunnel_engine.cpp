/*
 * Runs the tunnels, with one context per rule id and one SSH connection per host shared among
 * them. A start goes from start_tunnel through start_async and acquire_connection to the forward
 * for the rule's direction, whose accept loop then runs on a thread of the context. A stop has two
 * halves: begin_stop raises the flag and interrupts what waits, finish_stop joins the threads and
 * gives the connection back. `_lock` guards the map, the registry and the contexts' state; it is
 * released before signals are emitted, connections closed or threads joined, since tunnel threads
 * report back through methods that take it.
 */
#include "core/tunnels/tunnel_engine.h"

#include "core/connections/background_ssh_connection.h"
#include "core/records/host_manager.h"
#include "core/records/known_hosts.h"
#include "core/secrets/credential_store.h"
#include "core/secrets/keychain.h"
#include "core/secrets/ssh_credential_resolver.h"
#include "core/tunnels/tunnel_accept_loop.h"
#include "core/tunnels/tunnel_auto_start.h"
#include "core/tunnels/tunnel_connection_registry.h"
#include "core/tunnels/tunnel_context.h"
#include "core/tunnels/tunnel_sockets.h"
#include "protocols/ssh/connection.h"
#include "protocols/ssh/ssh_transport.h"
#include "utils/async_task.h"
#include "utils/errors.h"
#include "utils/logger.h"
#include "utils/worker_pool.h"

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <shared_mutex>

namespace marivelt {

namespace {

const Logger tunnel_engine_log("marivelt.core.tunnel_engine");

// How often an awaited stop looks whether the tunnels' threads have ended.
constexpr std::chrono::milliseconds STOP_POLL_INTERVAL{5};

constexpr int SSH_CONNECT_TIMEOUT_S = 15;

const QString DYNAMIC_REFUSAL = QStringLiteral("SOCKS5 dynamic forwarding is not yet supported.");
// Forwarded connections failing in a row before the tunnel says so: one may be a fluke.
constexpr int FAILURES_BEFORE_WARNING = 3;

}  // namespace

// What the tunnel threads reach the engine through: a thread that outlived its join
// finds the engine gone instead of a dangling pointer.
struct TunnelEngineAnchor {
    std::shared_mutex mutex;
    TunnelEngine* engine = nullptr;

    template <typename F>
    void with_engine(F&& call) {
        // Shared, so several tunnel threads can report at once. The engine's destructor takes the
        // mutex exclusively and so waits for reports already under way; later ones find a null
        // engine and do nothing.
        std::shared_lock lock(mutex);
        if (engine) call(*engine);
    }
};

TunnelEngine::TunnelEngine(HostManager& hosts, CredentialStore& credential_store, const IdentityManager& identities,
                           Keychain& keychain, KnownHostsManager& known_hosts, WorkerPool& workers, QObject* parent)
    : QObject(parent),
      _hosts(hosts),
      _credential_store(credential_store),
      _identities(identities),
      _keychain(keychain),
      _known_hosts(known_hosts),
      _workers(workers),
      _anchor(std::make_shared<TunnelEngineAnchor>()) {
    _anchor->engine = this;
}

TunnelEngine::~TunnelEngine() {
    // Stops before taking the anchor's mutex: a thread being joined may still have a report to
    // deliver, and would hang on that mutex until the join ran out of time.
    stop_all();
    std::unique_lock lock(_anchor->mutex);
    _anchor->engine = nullptr;
}

// ---- operations --------------------------------------------------------------------

void TunnelEngine::start_tunnel(const PortForwardRule& rule) {
    if (!rule.id) return;
    const std::int64_t rule_id = *rule.id;
    // Only a starting or active tunnel has an origin, so one that failed or was stopped goes
    // straight on to a new start. A running one is kept if rule and host still match, which makes
    // a repeated start harmless.
    if (const std::optional<TunnelOrigin> running = running_origin(rule_id)) {
        bool same_host = true;
        try {
            same_host = running->same_host(_hosts.get_host(rule.host_id));
        } catch (const std::exception& failure) {
            // Unreadable now: the running tunnel stays as it is.
            tunnel_engine_log.exception(failure, "Cannot read the host of rule %lld", static_cast<long long>(rule_id));
        }
        if (running->same_rule(rule) && same_host) return;
        // Not what this tunnel was started for: it would go on forwarding for a rule or host
        // that is gone, and the rule asked for now would never start.
        tunnel_engine_log.info("Tunnel %lld: its rule or host changed since it started; starting it anew",
                               static_cast<long long>(rule_id));
        stop_tunnel(rule_id);
    }
    // The refusals come after the stop above, so a running rule edited into a refused one does not
    // leave its earlier tunnel forwarding.
    if (rule.direction == QStringLiteral("dynamic")) {
        refuse(rule, DYNAMIC_REFUSAL);
        return;
    }
    // A port open to the network (or a forward into it) only once the user has read the rule
    // editor's warning about it on this device: a rule may have arrived by sync.
    if (!TunnelAutoStart::exposure_accepted(rule)) {
        refuse(rule, QStringLiteral("%1 is not a loopback address: open the rule in the editor and save it to "
                                    "allow this tunnel.")
                         .arg(rule.bind_address.trimmed()));
        return;
    }
    // Each start gets its own context, which replaces the rule's earlier one in the map. That is
    // how late work for the earlier start is recognised, by is_current().
    auto context = std::make_shared<TunnelContext>(rule);
    {
        std::lock_guard lock(_lock);
        _tunnels[rule_id] = context;
    }
    emit_state(rule_id, TunnelState::STARTING);
    start_task(start_async(context));
}

void TunnelEngine::stop_tunnel(std::int64_t rule_id) {
    Context context;
    {
        std::lock_guard lock(_lock);
        auto found = _tunnels.find(rule_id);
        if (found == _tunnels.end()) return;
        context = found->second;
    }
    // Blocks the caller until the tunnel's threads have ended or JOIN_TIMEOUT has passed;
    // stop_tunnel_async does the same without blocking.
    if (begin_stop(context)) finish_stop(context, std::chrono::steady_clock::now() + JOIN_TIMEOUT);
}

std::vector<TunnelEngine::Context> TunnelEngine::begin_stop_all() {
    std::vector<Context> contexts;
    {
        // Copied first because begin_stop emits signals, and a slot that starts a tunnel in answer
        // would change the map during the walk.
        std::lock_guard lock(_lock);
        for (const auto& [rule_id, context] : _tunnels) contexts.push_back(context);
    }
    std::vector<Context> stopping;
    for (const Context& context : contexts) {
        if (begin_stop(context)) stopping.push_back(context);
    }
    return stopping;
}

void TunnelEngine::stop_all() {
    const std::vector<Context> stopping = begin_stop_all();
    // One deadline for all: every tunnel has already been told to stop, so they wind down side by
    // side and three slow ones take at most one JOIN_TIMEOUT between them, not three.
    const Deadline deadline = std::chrono::steady_clock::now() + JOIN_TIMEOUT;
    for (const Context& context : stopping) finish_stop(context, deadline);
}

QCoro::Task<> TunnelEngine::stop_all_async() {
    QCoro::Task<> finishing = finish_stops_async(begin_stop_all());
    co_await finishing;
}

QCoro::Task<> TunnelEngine::stop_tunnel_async(std::int64_t rule_id) {
    Context context;
    {
        std::lock_guard lock(_lock);
        auto found = _tunnels.find(rule_id);
        if (found == _tunnels.end()) co_return;
        context = found->second;
    }
    // False means the tunnel is already stopped or another caller is stopping it, so there is
    // nothing to finish here.
    if (!begin_stop(context)) co_return;
    QCoro::Task<> finishing = finish_stops_async({context});
    co_await finishing;
}

QCoro::Task<> TunnelEngine::finish_stops_async(std::vector<Context> stopping) {
    // Looks at the thread counts between short sleeps instead of joining, so the event loop keeps
    // running. The contexts are taken by value because the coroutine outlives the caller's
    // arguments. The engine may be deleted during a sleep, hence the guarded pointer.
    QPointer<TunnelEngine> self(this);
    const Deadline deadline = std::chrono::steady_clock::now() + JOIN_TIMEOUT;
    const auto threads_left = [&stopping] {
        return std::any_of(stopping.begin(), stopping.end(),
                           [](const Context& context) { return context->threads.live_count() > 0; });
    };
    while (threads_left() && std::chrono::steady_clock::now() < deadline) co_await QCoro::sleepFor(STOP_POLL_INTERVAL);
    if (!self) co_return;
    // Every thread has ended or is past its time: the joins return at once.
    for (const Context& context : stopping) self->finish_stop(context, deadline);
}

bool TunnelEngine::is_running(std::int64_t rule_id) const {
    std::lock_guard lock(_lock);
    auto found = _tunnels.find(rule_id);
    if (found == _tunnels.end()) return false;
    // A stopped or failed tunnel stays in the map for its last state and message, so being found
    // there does not mean it runs.
    const TunnelState state = found->second->info.state;
    return state == TunnelState::STARTING || state == TunnelState::ACTIVE;
}

std::optional<TunnelInfo> TunnelEngine::get_tunnel_info(std::int64_t rule_id) const {
    std::lock_guard lock(_lock);
    auto found = _tunnels.find(rule_id);
    if (found == _tunnels.end()) return std::nullopt;
    TunnelInfo info = found->second->info;
    // The live count is an atomic that the forwarding threads change without the lock; it is
    // copied into the snapshot here.
    info.active_channels = std::max(found->second->active_channels.load(), 0);
    return info;
}

std::optional<TunnelOrigin> TunnelEngine::running_origin(std::int64_t rule_id) const {
    std::lock_guard lock(_lock);
    auto found = _tunnels.find(rule_id);
    if (found == _tunnels.end()) return std::nullopt;
    const TunnelContext& context = *found->second;
    if (context.info.state != TunnelState::STARTING && context.info.state != TunnelState::ACTIVE) return std::nullopt;
    // Hands out copies of the rule and host as the start read them, for comparison with what is
    // stored now.
    return TunnelOrigin{context.rule, context.host};
}

int TunnelEngine::active_count() const {
    std::lock_guard lock(_lock);
    int count = 0;
    for (const auto& [rule_id, context] : _tunnels) count += context->info.state == TunnelState::ACTIVE ? 1 : 0;
    return count;
}

int TunnelEngine::connection_count() const {
    std::lock_guard lock(_lock);
    return _connections.count();
}

// ---- starting ----------------------------------------------------------------------

QCoro::Task<> TunnelEngine::start_async(Context context) {
    QPointer<TunnelEngine> self(this);
    try {
        const std::optional<Host> host = _hosts.get_host(context->rule.host_id);
        if (!host) {
            fail(context, QStringLiteral("Host %1 not found.").arg(context->rule.host_id));
            co_return;
        }
        {
            // Recorded before the connect, so a tunnel that is still connecting can already be
            // compared with the stored host.
            std::lock_guard lock(_lock);
            context->host = host;
        }
        QCoro::Task<std::shared_ptr<TunnelConnection>> acquiring = acquire_connection(context, *host);
        std::shared_ptr<TunnelConnection> connection = co_await std::move(acquiring);
        if (!self) co_return;
        std::shared_ptr<SSHTransport> transport;
        {
            std::lock_guard lock(_lock);
            // Stopped or started anew while the connect ran: the stop gave the hold back.
            if (!is_current(context) || context->stop.load()) co_return;
            transport = connection->connection->transport();
        }
        // A shared connection may have dropped since it was made, so success in acquiring it is
        // not enough.
        if (!transport || !transport->is_active()) {
            fail(context, QStringLiteral("SSH transport is not active."));
            co_return;
        }
        const QString& direction = context->rule.direction;
        if (direction == QStringLiteral("local")) {
            start_local_forward(context, transport);
        } else if (direction == QStringLiteral("remote")) {
            QCoro::Task<> forwarding = start_remote_forward(context, transport);
            co_await std::move(forwarding);
        } else {
            fail(context, QStringLiteral("Unsupported direction: %1").arg(direction));
        }
    } catch (const std::exception& failure) {
        // The engine is checked first, as nothing of it may be touched once it is gone. A start
        // that was stopped meanwhile ends quietly: its stop may be the very reason the connect
        // failed.
        if (!self || context->stop.load()) co_return;
        tunnel_engine_log.exception(failure, "Failed to start tunnel for rule %lld",
                                    static_cast<long long>(context->rule_id));
        fail(context, QString::fromUtf8(failure.what()));
    }
}

QCoro::Task<std::shared_ptr<TunnelConnection>> TunnelEngine::acquire_connection(Context context, Host host) {
    const std::int64_t host_id = host.id.value_or(0);
    std::shared_ptr<TunnelConnection> entry;
    bool create = false;
    {
        std::lock_guard lock(_lock);
        // The hold is taken before anything is awaited. When two rules of one host start together,
        // the first creates the entry and connects, and the second raises the holders to 2 and
        // waits for that same connect.
        entry = _connections.hold(host_id, *context, create);
    }
    QPointer<TunnelEngine> self(this);
    if (create) {
        QString failure;
        try {
            entry->connection = create_connection(host);
            co_await entry->connection->connect();
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
            // An empty text stands for success below, so an exception without a message needs one
            // of its own.
            if (failure.isEmpty()) failure = QStringLiteral("SSH connect failed");
        }
        if (!self) throw StateError("The tunnel engine was closed");
        {
            std::lock_guard lock(_lock);
            // The result is stored before finished() is emitted, so the starts it wakes read the
            // outcome. A failed entry leaves the registry under the same lock, and a start
            // arriving later makes a new one.
            entry->connecting = false;
            entry->failure = failure;
            if (!failure.isEmpty()) _connections.drop_failed(host_id, entry);
        }
        Q_EMIT entry->notifier->finished();
    } else {
        bool connecting;
        {
            std::lock_guard lock(_lock);
            connecting = entry->connecting;
        }
        // Awaited only while the connect still runs: finished() is emitted once, and a wait begun
        // after it would not end.
        if (connecting) co_await qCoro(entry->notifier.get(), &TunnelConnectNotifier::finished);
        if (!self) throw StateError("The tunnel engine was closed");
    }
    QString failure;
    {
        std::lock_guard lock(_lock);
        failure = entry->failure;
        // Each start that shared the failed connect gives back its own hold. A stop during the
        // wait may have done so already, which the flag shows. release() is not needed, since the
        // entry has left the map.
        if (!failure.isEmpty() && context->connection == entry && context->holds_connection) {
            context->holds_connection = false;
            entry->holders -= 1;
        }
    }
    if (!failure.isEmpty()) throw IoError(failure.toStdString());
    co_return entry;
}

std::shared_ptr<SSHConnection> TunnelEngine::create_connection(const Host& host) {
    const SSHCredentialResolver resolver(_credential_store, _identities, _keychain);
    // Resolved for each new connection; a start that joins an existing one uses no credentials of
    // its own.
    const SSHCredentials credentials = resolver.resolve(host);
    return make_background_ssh_connection(host, credentials, _known_hosts, _workers, SSH_CONNECT_TIMEOUT_S);
}

void TunnelEngine::start_local_forward(const Context& context, const std::shared_ptr<SSHTransport>& transport) {
    const PortForwardRule& rule = context->rule;
    try {
        context->listen_fd = tunnel_sockets::open_listener(rule.bind_address, rule.local_port);
    } catch (const std::exception& failure) {
        fail(context, QStringLiteral("Cannot bind %1:%2 — %3")
                          .arg(rule.bind_address)
                          .arg(rule.local_port)
                          .arg(QString::fromUtf8(failure.what())));
        return;
    }
    // Set before the thread starts: a loop that fails at once reports ERROR, and setting ACTIVE
    // after that would hide the failure.
    become_active(context);
    context->threads.start("tunnel-local-" + std::to_string(context->rule_id),
                           [loop = accept_loop_for(context, transport)]() mutable { loop.run_local(); });
}

QCoro::Task<> TunnelEngine::start_remote_forward(Context context, std::shared_ptr<SSHTransport> transport) {
    // A rule without a remote port asks for port 0, which in SSH leaves the choice to the server;
    // the port it granted comes back as the result.
    const int wanted = context->rule.remote_port.value_or(0);
    int bound = 0;
    try {
        // Named first: temporaries inside a co_await expression are not safe with this compiler.
        auto listen = [transport, wanted] { return transport->listen_forward(wanted); };
        QCoro::Task<int> pending = _workers.run(std::move(listen));
        bound = co_await std::move(pending);
    } catch (const std::exception& failure) {
        fail(context, QStringLiteral("Remote forward request failed: %1").arg(QString::fromUtf8(failure.what())));
        co_return;
    }
    {
        std::lock_guard lock(_lock);
        // Decides under the lock who cancels the forward. If the server grants 8080 and the start
        // still stands, the context records 8080 for begin_stop and `bound` becomes -8080,
        // skipping the cancel below before the sign is turned back. If the start was stopped,
        // `bound` stays 8080 and is cancelled here.
        if (is_current(context) && !context->stop.load()) {
            context->bound_port = bound;
            bound = -bound;  // taken over by the context
        }
    }
    if (bound > 0) {
        // Stopped while the server answered: nobody cancels it but us.
        transport->cancel_forward(bound);
        co_return;
    }
    bound = -bound;
    if (!context->rule.remote_port)
        tunnel_engine_log.info("Rule %lld: the server forwards its port %d", static_cast<long long>(context->rule_id),
                               bound);
    become_active(context);
    context->threads.start("tunnel-remote-" + std::to_string(context->rule_id),
                           [loop = accept_loop_for(context, transport), bound]() mutable { loop.run_remote(bound); });
}

TunnelAcceptLoop TunnelEngine::accept_loop_for(const Context& context,
                                               const std::shared_ptr<SSHTransport>& transport) const {
    // The reports go through the anchor: a loop that outlived its join finds the engine gone.
    TunnelAcceptLoop::Reports reports{
        [anchor = _anchor, context](int failures_in_a_row, const QString& message) {
            anchor->with_engine(
                [&](TunnelEngine& engine) { engine.connection_failed(context, failures_in_a_row, message); });
        },
        [anchor = _anchor, context](const QString& message) {
            anchor->with_engine([&](TunnelEngine& engine) { engine.fail(context, message); });
        }};
    return TunnelAcceptLoop(context, transport, std::move(reports));
}

// ---- state changes -----------------------------------------------------------------

bool TunnelEngine::is_current(const Context& context) const {
    // Compares contexts and not ids, because a restarted rule has the same id but another context.
    // The caller holds `_lock`.
    auto found = _tunnels.find(context->rule_id);
    return found != _tunnels.end() && found->second == context;
}

void TunnelEngine::become_active(const Context& context) {
    {
        std::lock_guard lock(_lock);
        context->info.state = TunnelState::ACTIVE;
        context->info.started_at = QDateTime::currentDateTime();
    }
    emit_state(context->rule_id, TunnelState::ACTIVE);
}

void TunnelEngine::refuse(const PortForwardRule& rule, const QString& reason) {
    // start_tunnel has already turned away rules without an id, so there is a value to read.
    const std::int64_t rule_id = *rule.id;
    std::shared_ptr<TunnelConnection> to_close;
    Context earlier;
    {
        std::lock_guard lock(_lock);
        auto found = _tunnels.find(rule_id);
        // An earlier context of the rule takes over the reason, so get_tunnel_info shows it
        // afterwards. Without one, the reason travels only in the signal and the log.
        if (found != _tunnels.end()) {
            earlier = found->second;
            earlier->info.state = TunnelState::ERROR;
            earlier->info.error_message = reason;
            earlier->stop = true;
            to_close = _connections.release(*earlier);
        }
    }
    if (earlier) wake(earlier);
    TunnelConnectionRegistry::close(to_close);
    emit_state(rule_id, TunnelState::ERROR);
    Q_EMIT tunnel_error(rule_id, reason);
    tunnel_engine_log.warning("Tunnel %lld error: %s", static_cast<long long>(rule_id), reason);
}

void TunnelEngine::connection_failed(const Context& context, int failures_in_a_row, const QString& message) {
    // With a threshold of 3, failures 1 and 2 are passed over, the third stores its message and
    // emits the warning, and a fourth only replaces the stored message. The warning thus comes
    // once per run of failures.
    if (failures_in_a_row < FAILURES_BEFORE_WARNING) return;
    {
        std::lock_guard lock(_lock);
        if (!is_current(context) || context->info.state != TunnelState::ACTIVE) return;
        context->info.error_message = message;  // the row's tooltip, also after the page is rebuilt
    }
    if (failures_in_a_row == FAILURES_BEFORE_WARNING) Q_EMIT tunnel_warning(context->rule_id, message);
}

void TunnelEngine::fail(const Context& context, const QString& message) {
    std::shared_ptr<TunnelConnection> to_close;
    {
        std::lock_guard lock(_lock);
        const TunnelState state = context->info.state;
        // The first failure wins, and one caused by a stop is dropped. The method may run on the
        // tunnel's own accept thread, so it only interrupts the other threads and joins none.
        if (!is_current(context) || state == TunnelState::STOPPING || state == TunnelState::STOPPED ||
            state == TunnelState::ERROR)
            return;
        context->info.state = TunnelState::ERROR;
        context->info.error_message = message;
        context->stop = true;
        // Ends the hold at once, so the connection closes if no other tunnel uses it. A later stop
        // finds nothing left to release.
        to_close = _connections.release(*context);
    }
    wake(context);
    TunnelConnectionRegistry::close(to_close);
    emit_state(context->rule_id, TunnelState::ERROR);
    Q_EMIT tunnel_error(context->rule_id, message);
    tunnel_engine_log.warning("Tunnel %lld error: %s", static_cast<long long>(context->rule_id), message);
}

void TunnelEngine::wake(const Context& context) {
    // Raised before the wake, so a loop that returns from its wait finds it.
    context->stop = true;
    context->wake_accept_loop();
    context->abort_forwards();
}

bool TunnelEngine::begin_stop(const Context& context) {
    std::shared_ptr<SSHTransport> transport;
    int bound_port = 0;
    {
        std::lock_guard lock(_lock);
        const TunnelState state = context->info.state;
        // A failed tunnel passes this test: stopping it still joins its threads and clears its
        // error.
        if (state == TunnelState::STOPPED || state == TunnelState::STOPPING) return false;
        context->info.state = TunnelState::STOPPING;
        context->stop = true;
        bound_port = context->bound_port;
        // The entry exists before its connection object does, so a stop early in a start may find
        // none.
        if (context->connection && context->connection->connection)
            transport = context->connection->connection->transport();
    }
    emit_state(context->rule_id, TunnelState::STOPPING);
    context->wake_accept_loop();
    // Sent without waiting for the answer; it also wakes the remote accept loop.
    if (transport && bound_port > 0) transport->cancel_forward(bound_port);
    context->abort_forwards();
    return true;
}

void TunnelEngine::finish_stop(const Context& context, Deadline deadline) {
    // Joined without `_lock`, because a thread that is just reporting a failure needs that lock
    // before it can end.
    if (!context->threads.join_until(deadline)) {
        tunnel_engine_log.warning("Tunnel %lld: a thread did not end within %d s and was left to finish",
                                  static_cast<long long>(context->rule_id), static_cast<int>(JOIN_TIMEOUT.count()));
    }
    std::shared_ptr<TunnelConnection> to_close;
    {
        std::lock_guard lock(_lock);
        // The hold goes back only after the join, so the shared connection is not closed under
        // threads that are still winding down in time.
        to_close = _connections.release(*context);
        context->info.state = TunnelState::STOPPED;
        context->info.error_message.reset();
        context->info.started_at.reset();
        context->bound_port = 0;
        // Threads left behind lower this count only while it is above zero, so the reset stays
        // valid.
        context->active_channels = 0;
    }
    TunnelConnectionRegistry::close(to_close);
    emit_state(context->rule_id, TunnelState::STOPPED);
}

void TunnelEngine::emit_state(std::int64_t rule_id, TunnelState state) {
    // Emitted with `_lock` free, since a slot called directly may ask the engine for the tunnel's
    // state, which takes the lock.
    Q_EMIT tunnel_state_changed(rule_id, tunnel_state_text(state));
}

}  // namespace marivelt
