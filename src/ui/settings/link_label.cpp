/*
 * Makes a label behave as a link: entering and leaving swap its style sheet, and a left press
 * hands the stored address to the desktop. The constructor and both hover events set the look
 * through set_hovered.
 */
#include "ui/settings/link_label.h"

#include "base/constants.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"

#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

namespace marivelt {

LinkLabel::LinkLabel(const QString& text, const QString& url, QWidget* parent) : QLabel(text, parent), _url(url) {
    // Keeps the text literal; by default QLabel would guess whether it holds markup.
    setTextFormat(Qt::PlainText);
    setCursor(Qt::PointingHandCursor);
    set_hovered(false);
}

void LinkLabel::set_hovered(bool hovered) {
    ThemeFollower::set_style_sheet(this, [hovered] {
        return QStringLiteral("color: %1; font-size: 13px; background: transparent; text-decoration: %2;")
            .arg(readable_on(Colors::BG_PRIMARY, hovered ? Colors::ACCENT_HOVER : Colors::ACCENT),
                 hovered ? QStringLiteral("underline") : QStringLiteral("none"));
    });
}

void LinkLabel::enterEvent(QEnterEvent* event) {
    set_hovered(true);
    QLabel::enterEvent(event);
}

void LinkLabel::leaveEvent(QEvent* event) {
    set_hovered(false);
    QLabel::leaveEvent(event);
}

void LinkLabel::mousePressEvent(QMouseEvent* event) {
    // Acts on the press, not the release; other buttons only reach QLabel.
    if (event->button() == Qt::LeftButton) QDesktopServices::openUrl(QUrl(_url));
    QLabel::mousePressEvent(event);
}

}  // namespace marivelt
