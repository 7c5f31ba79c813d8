#pragma once

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class QNetworkReply;
class QTimer;

namespace marivelt {

// How long a refused request waits before it is sent again. A service that is throttling
// or briefly down asks for a pause, often naming it in Retry-After; waiting it out keeps
// a run going where failing at once would end it half-way.
struct RetryPolicy {
    int max_retries = 4;
    std::chrono::milliseconds first_backoff{2000};  // doubled at each retry without Retry-After
    std::chrono::milliseconds longest_wait{60000};  // a longer Retry-After is cut to this
    std::chrono::milliseconds run_budget{180000};   // all the waits of one run together
};

// The waits of one provider's requests: which answers earn another try, how long each
// waits, and the budget of waiting a run has left. Time passes through a seam, so tests
// never sleep for real.
class RequestRetry {
public:
    using Sleep = std::function<QCoro::Task<>(std::chrono::milliseconds)>;
    using Clock = std::function<QDateTime()>;

    RequestRetry();
    ~RequestRetry();

    RequestRetry(const RequestRetry&) = delete;
    RequestRetry& operator=(const RequestRetry&) = delete;

    void set_policy(const RetryPolicy& policy);
    const RetryPolicy& policy() const { return _policy; }
    void set_sleep(Sleep sleep) { _sleep = std::move(sleep); }
    void set_clock(Clock clock) { _clock = std::move(clock); }

    // A new run has the whole budget again.
    void start_run() { _budget_left = _policy.run_budget; }

    // The wait before the `retry`-th repetition (from 1) of a request whose answer is
    // transient; none when it has had its tries or the run's budget cannot cover the wait.
    // The answer then records how often it was tried, for its error text.
    std::optional<std::chrono::milliseconds> next_wait(int retry, QNetworkReply& reply);
    // Waits; IoError when cancel_waits() came meanwhile (the client was closed).
    QCoro::Task<> wait(std::chrono::milliseconds duration);
    // Ends every wait at once; the waiting requests fail.
    void cancel_waits();

    // How often the request behind an answer was sent, when more than once.
    static int tries_of(const QNetworkReply& reply);

private:
    RetryPolicy _policy;
    std::chrono::milliseconds _budget_left;
    Sleep _sleep;
    Clock _clock;
    QList<QPointer<QTimer>> _timers;
    int _generation = 0;
};

// The pause a Retry-After value asks for: delta seconds or an HTTP date, measured from
// `now`; none for an absent or unreadable value.
std::optional<std::chrono::milliseconds> retry_after_delay(const QByteArray& value, const QDateTime& now);

// Whether a refusal is worth another try on any service: throttled (429), unavailable
// (503) or, for a transfer of a file's content (an upload or a download), an internal
// error (500), which the services document as transient for those endpoints.
bool is_transient_status(int status, bool upload);

// The text of a cut transfer that had its tries, saying how often it was tried.
QString cut_text(const QNetworkReply& reply);

}  // namespace marivelt
