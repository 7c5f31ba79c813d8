/*
 * Decides whether a request may be sent again, and holds it until then. next_wait prefers the
 * server's Retry-After to a doubling backoff and charges the wait to a budget that requests using
 * the same object share until set_policy refills it. wait then sleeps, and cancel_waits wakes the
 * sleepers and moves the generation on, which makes them raise instead of sending.
 */
#include "core/sync/providers/request_retry.h"

#include "core/sync/providers/provider_http.h"
#include "utils/errors.h"

#include <QLocale>
#include <QNetworkReply>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <algorithm>

namespace marivelt {

namespace {

constexpr const char* TRIES_PROPERTY = "marivelt_tries";

}  // namespace

RequestRetry::RequestRetry()
    : _budget_left(_policy.run_budget), _clock([] { return QDateTime::currentDateTimeUtc(); }) {}

RequestRetry::~RequestRetry() {
    cancel_waits();
}

void RequestRetry::set_policy(const RetryPolicy& policy) {
    _policy = policy;
    _budget_left = policy.run_budget;
}

std::optional<std::chrono::milliseconds> RequestRetry::next_wait(int retry, QNetworkReply& reply) {
    // Recorded even when no wait is granted, because cut_text reads the count for the final error.
    reply.setProperty(TRIES_PROPERTY, retry);
    if (retry > _policy.max_retries) return std::nullopt;
    std::optional<std::chrono::milliseconds> wait = retry_after_delay(reply.rawHeader("Retry-After"), _clock());
    // With a first backoff of 1 s, tries 1, 2 and 3 wait 1, 2 and 4 s; the shift stops at 10 to
    // keep the factor within 1024.
    if (!wait) wait = _policy.first_backoff * (1 << std::min(retry - 1, 10));
    wait = std::min(*wait, _policy.longest_wait);
    // A wait that does not fit is refused whole and leaves the budget untouched.
    if (*wait > _budget_left) return std::nullopt;
    _budget_left -= *wait;
    return wait;
}

QCoro::Task<> RequestRetry::wait(std::chrono::milliseconds duration) {
    // Remembered before sleeping, so a cancel during the sleep shows as a difference afterwards.
    const int generation = _generation;
    if (_sleep) {
        QCoro::Task<> sleeping = _sleep(duration);
        co_await std::move(sleeping);
    } else {
        QTimer timer;
        timer.setSingleShot(true);
        _timers.removeAll(nullptr);
        _timers.append(&timer);
        timer.start(duration);
        QCoro::Task<> waiting = qCoro(timer).waitForTimeout();
        co_await std::move(waiting);
        _timers.removeAll(&timer);
    }
    if (generation != _generation) throw IoError("The request was stopped while it waited to be sent again");
}

void RequestRetry::cancel_waits() {
    ++_generation;
    const QList<QPointer<QTimer>> timers = std::exchange(_timers, {});
    for (const QPointer<QTimer>& timer : timers) {
        // Fires the timer at once; stopping it would leave its coroutine waiting forever.
        if (timer) timer->start(0);
    }
}

int RequestRetry::tries_of(const QNetworkReply& reply) {
    return reply.property(TRIES_PROPERTY).toInt();
}

std::optional<std::chrono::milliseconds> retry_after_delay(const QByteArray& value, const QDateTime& now) {
    const QByteArray text = value.trimmed();
    if (text.isEmpty()) return std::nullopt;
    bool number = false;
    const qlonglong seconds = text.toLongLong(&number);
    if (number) {
        if (seconds < 0) return std::nullopt;
        // Capped at one day before multiplying, so a huge number cannot overflow.
        return std::chrono::milliseconds(std::min<qlonglong>(seconds, 86400) * 1000);
    }
    // An HTTP date, always in English and in GMT.
    const QDateTime when =
        QLocale::c().toDateTime(QString::fromLatin1(text), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!when.isValid()) return std::nullopt;
    // The zone was matched as literal text, so the same date and time are labelled UTC without
    // shifting.
    const QDateTime utc(when.date(), when.time(), Qt::UTC);
    const qint64 ms = now.msecsTo(utc);
    return std::chrono::milliseconds(std::clamp<qint64>(ms, 0, 86400 * 1000LL));
}

bool is_transient_status(int status, bool upload) {
    return status == 429 || status == 503 || (upload && status == 500);
}

QString cut_text(const QNetworkReply& reply) {
    const int tries = RequestRetry::tries_of(reply);
    QString text = transport_error(reply);
    if (tries > 1) text += QStringLiteral(" (tried %1 times)").arg(tries);
    return text;
}

}  // namespace marivelt
