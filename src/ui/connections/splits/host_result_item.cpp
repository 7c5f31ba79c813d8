/*
 * Builds one fixed-height picker row from a host record: a colour dot or its empty place, a
 * protocol badge, and a title over a subtitle. The constructor fills in everything and keeps only
 * the host's id, so a row does not follow later changes to the record. The badge and text colours
 * come from the theme, the dot's colour from the host.
 */
#include "ui/connections/splits/host_result_item.h"

#include "base/constants.h"
#include "ui/themes/theme_follower.h"
#include "ui/widgets/protocol_badge.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace marivelt {

HostResultItem::HostResultItem(const SplitPickerHost& host, const QString& group_name, QWidget* parent)
    : QWidget(parent), _host_id(host.id) {
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(HEIGHT);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 4);
    layout->setSpacing(8);

    if (host.color && !host.color->isEmpty()) {
        _dot = new QWidget(this);
        _dot->setObjectName(QStringLiteral("hostColorDot"));
        _dot->setAttribute(Qt::WA_StyledBackground);
        _dot->setFixedSize(DOT_SIZE, DOT_SIZE);
        // The radius of 4 is half of DOT_SIZE, which makes the square a circle; the two have to
        // change together.
        _dot->setStyleSheet(QStringLiteral("#hostColorDot { background: %1; border-radius: 4px; }").arg(*host.color));
        layout->addWidget(_dot);
    } else {
        // The dot's place and its gap stay empty, so the badges of every row line up.
        layout->addSpacing(DOT_SIZE + layout->spacing());
    }

    // A host without a protocol is shown as ssh.
    const QString protocol = host.protocol.isEmpty() ? QStringLiteral("ssh") : host.protocol;
    auto* badge = new ProtocolBadge(protocol, this);
    badge->setObjectName(QStringLiteral("protocolBadge"));
    ThemeFollower::set_style_sheet(badge, [] {
        return QStringLiteral(
                   "QLabel { font-size: 9px; font-weight: 700; color: %1; background: %2;"
                   " border-radius: 3px; padding: 1px 4px; }")
            .arg(Colors::TEXT_MUTED, Colors::BG_HOVER);
    });
    layout->addWidget(badge);

    auto* column = new QVBoxLayout;
    column->setSpacing(1);
    _title = new QLabel(host.label.isEmpty() ? host.address : host.label, this);
    // Left to itself, QLabel guesses the format and would render a host name that looks like
    // markup as rich text.
    _title->setTextFormat(Qt::PlainText);
    ThemeFollower::set_style_sheet(_title, [] {
        return QStringLiteral("QLabel { font-size: 13px; font-weight: 600; color: %1; background: transparent; }")
            .arg(Colors::TEXT_PRIMARY);
    });
    _subtitle = new QLabel(subtitle_text(host, group_name), this);
    _subtitle->setTextFormat(Qt::PlainText);
    ThemeFollower::set_style_sheet(_subtitle, [] {
        return QStringLiteral("QLabel { font-size: 11px; color: %1; background: transparent; }")
            .arg(Colors::TEXT_MUTED);
    });
    column->addWidget(_title);
    column->addWidget(_subtitle);
    layout->addLayout(column, 1);
}

// Empty parts are left out, so no separator dangles: address "db1", group "Lab" and tags "a" and
// "b" give "db1  ·  group: Lab  ·  a, b", and without group and tags just "db1".
QString HostResultItem::subtitle_text(const SplitPickerHost& host, const QString& group_name) {
    QStringList parts{host.address};
    if (!group_name.isEmpty()) parts << QStringLiteral("group: ") + group_name;
    if (!host.tags.isEmpty()) parts << host.tags.join(QStringLiteral(", "));
    return parts.join(QStringLiteral("  \u00b7  "));
}

}  // namespace marivelt
