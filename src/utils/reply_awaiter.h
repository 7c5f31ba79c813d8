#pragma once

#include <qcoro/qcorotask.h>

class QNetworkReply;

namespace marivelt {

// Resumes once the reply has finished (at once if it already has), including after
// abort(). Debian's QCoro resumes the caller inside the reply's finished signal, so
// the caller may read the reply but must free it only with deleteLater().
QCoro::Task<> await_reply(QNetworkReply& reply);

}  // namespace marivelt
