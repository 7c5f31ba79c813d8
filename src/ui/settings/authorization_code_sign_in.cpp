/*
 * Runs the sign-in as one coroutine: start the callback server, send the user to the provider,
 * sleep on a single timer, collect the code and trade it for tokens. The guard is checked again
 * after each wait, because the report's callbacks belong to a page that may be gone by then.
 */
#include "ui/settings/authorization_code_sign_in.h"

#include "core/sync/signin/oauth_callback_server.h"
#include "utils/errors.h"

#include <QTimer>
#include <QUrl>

#include <qcoro/qcorotimer.h>

#include <exception>
#include <memory>
#include <optional>

namespace marivelt {

QCoro::Task<> authorization_code_sign_in(CloudProviderPtr provider, quint16 port, UrlOpener open_url,
                                         QPointer<QObject> guard, SignInReport report,
                                         std::chrono::milliseconds timeout) {
    auto server = std::make_unique<OAuthCallbackServer>(port);
    try {
        // The server must listen before the browser opens, or a quick redirect would find nobody;
        // its state also goes into the address.
        server->start();
    } catch (const std::exception& failure) {
        if (guard) report.failed(QStringLiteral("Could not start sign-in: ") + error_text(failure));
        co_return;
    }
    if (open_url) open_url(QUrl(provider->get_auth_url(server->state())));
    report.progress(QStringLiteral("Waiting for authorization..."));

    // One wait that the code's arrival, the time limit or the page's end finishes.
    QTimer wake;
    wake.setSingleShot(true);
    // Restarting the timer with 0 replaces the remaining time limit, so the wait below ends on the
    // next pass of the event loop.
    QObject::connect(server.get(), &OAuthCallbackServer::code_captured, &wake, [&wake] { wake.start(0); });
    if (guard) QObject::connect(guard.data(), &QObject::destroyed, &wake, [&wake] { wake.start(0); });
    wake.start(timeout);
    co_await wake;
    if (!guard) co_return;

    // Takes the code that came, or none; stops the server either way.
    QCoro::Task<std::optional<QString>> taking = server->wait_for_code(std::chrono::milliseconds(0));
    // The waiting is already over, so a zero limit is enough; no code here means that the time ran
    // out.
    const std::optional<QString> code = co_await std::move(taking);
    server.reset();
    if (!guard) co_return;
    if (!code) {
        report.failed(QStringLiteral("Authorization timed out"));
        co_return;
    }

    bool signed_in = false;
    try {
        QCoro::Task<bool> trading = provider->authenticate(*code);
        signed_in = co_await std::move(trading);
    } catch (const std::exception& failure) {
        if (guard) report.failed(QStringLiteral("Authentication failed: ") + error_text(failure));
        co_return;
    }
    if (!guard) co_return;
    // The provider can refuse in two ways, by throwing or by returning false, and both end in a
    // failure report.
    if (!signed_in) {
        report.failed(QStringLiteral("Authentication failed"));
        co_return;
    }
    report.signed_in();
}

}  // namespace marivelt
