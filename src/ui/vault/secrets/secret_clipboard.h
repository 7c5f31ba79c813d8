#pragma once

#include <QString>

namespace marivelt {

// Puts a secret on the system clipboard marked for clipboard managers as one not to keep, and takes it off
// again after `clear_after_ms` when the clipboard still holds it. The timer belongs to the application, so
// it also runs after the window that copied has closed.
void copy_secret_to_clipboard(const QString& secret, int clear_after_ms);

inline constexpr int SECRET_CLIPBOARD_CLEAR_MS = 30000;

}  // namespace marivelt
