#pragma once

#include "ui/connections/terminal/terminal_preedit.h"

#include <QFont>
#include <QRect>
#include <QRectF>
#include <QString>
#include <QVariant>

#include <optional>

class QInputMethodEvent;

namespace marivelt {

// A terminal's side of an input method: the text being composed, the answers to the input method's
// questions, and telling it where the cursor went so that its candidate window follows.
class TerminalInputMethod {
public:
    struct Taken {
        QString commit;                // text to send as typed input
        bool preedit_changed = false;  // the composed text, or its cursor, shows differently
    };
    Taken take(const QInputMethodEvent& event);
    const TerminalPreedit& preedit() const { return _preedit; }

    // The answer to `query` with the cursor cell at `cursor`; none where the widget's own answer holds.
    static std::optional<QVariant> answer(Qt::InputMethodQuery query, const QRect& cursor, const QFont& font);
    // The cursor is now drawn in `cell`: the input method hears of it when the widget has the focus.
    void cursor_moved(const QRectF& cell, bool focused);
    // After a focus change the input method asks afresh; later moves are reported again.
    void focus_gained() { _reported = QRectF(); }

private:
    TerminalPreedit _preedit;
    QRectF _reported;
};

}  // namespace marivelt
