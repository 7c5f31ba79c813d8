#pragma once

#include <QString>

namespace marivelt::testing {

// What a button, check box, tab or menu item shows of its text: "&&" is one "&", and a single "&" is a
// mnemonic marker that is not shown at all.
inline QString shown_text(const QString& text) {
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&')) {
            shown += text.at(i);
        } else if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) {
            shown += QLatin1Char('&');
            ++i;
        }
    }
    return shown;
}

}  // namespace marivelt::testing
