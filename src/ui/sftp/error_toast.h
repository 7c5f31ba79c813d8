#pragma once

#include "ui/widgets/toast.h"

#include <QString>

namespace marivelt {

// How both file panes and the page report a failed file operation.
inline void error_toast(const QString& text) {
    ToastManager::instance().show_toast(text, QStringLiteral("error"), 5000);
}

}  // namespace marivelt
