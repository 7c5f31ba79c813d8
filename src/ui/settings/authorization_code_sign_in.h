#pragma once

#include "core/sync/providers/abstract_cloud_provider.h"
#include "ui/url_opener.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace marivelt {

// What an authorization-code sign-in tells the page that started it.
struct SignInReport {
    std::function<void(const QString&)> progress;  // a text for the status line
    std::function<void()> signed_in;               // the provider holds its tokens now
    std::function<void(const QString&)> failed;    // ended without a sign-in, with the reason
};

// One authorization-code sign-in: listens for the browser's redirect on the loopback
// port, opens the provider's authorization page, waits for the code and trades it for
// tokens. The task owns its callback server, which stops when the task ends; once the
// guard is gone (the page was destroyed) the wait ends at once and nothing is reported.
QCoro::Task<> authorization_code_sign_in(CloudProviderPtr provider, quint16 port, UrlOpener open_url,
                                         QPointer<QObject> guard, SignInReport report,
                                         std::chrono::milliseconds timeout = std::chrono::seconds(120));

}  // namespace marivelt
