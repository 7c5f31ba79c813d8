#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class QWidget;

namespace marivelt {

// Turns pasted text into the bytes a shell receives: text of several lines or with control or invisible characters
// is shown for confirmation first (line ends become CR), and a bracketed paste is wrapped in its markers.
class TerminalPaste {
public:
    // Empty when the user declined; `parent` is the confirmation dialog's.
    static std::optional<QByteArray> prepare(const QString& text, bool bracketed, QWidget* parent);
};

}  // namespace marivelt
