/*
 * Draws one forwarding rule as a strip of fixed height and turns clicks on it into signals that
 * carry the rule id; it starts, stops and deletes nothing itself. The constructor builds the child
 * widgets from left to right and ends with set_state, which keeps the stored state, the badge and
 * the button in step. Later changes come in through the setters, and the stored state decides
 * which signal the button's next click sends.
 */
#include "ui/port_forward/tunnel_row.h"

#include "base/constants.h"
#include "ui/port_forward/tunnel_exposure_note.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "ui/widgets/elided_label.h"

#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

namespace marivelt {

namespace {

struct StateLook {
    // set_state reads this with fromLatin1, so the text must stay within Latin-1.
    const char* text;
    // A pointer, so that a style sheet built later reads the palette's value at that moment and
    // not a copy taken when the state was set.
    const QString* colour;
};

StateLook look_of(TunnelState state) {
    switch (state) {
        case TunnelState::STARTING:
            return {"Starting...", &Colors::CONNECTING};
        case TunnelState::ACTIVE:
            return {"Active", &Colors::CONNECTED};
        case TunnelState::ERROR:
            return {"Error", &Colors::ERROR};
        case TunnelState::STOPPING:
            return {"Stopping...", &Colors::CONNECTING};
        case TunnelState::STOPPED:
            // Leaves the switch for the shared return below. With no default label, a compiler
            // that checks switches can report a newly added state.
            break;
    }
    return {"Stopped", &Colors::DISCONNECTED};
}

}  // namespace

QString TunnelRow::port_text(const QString& direction, int local_port, const QString& remote_host,
                             std::optional<int> remote_port, const QString& bind_address) {
    if (direction == QStringLiteral("local")) {
        return QStringLiteral("%1:%2 → %3:%4")
            .arg(bind_address)
            .arg(local_port)
            .arg(remote_host, remote_port ? QString::number(*remote_port) : QString());
    }
    if (direction == QStringLiteral("remote")) {
        // The target is the bind address, else the remote host, else localhost. With remote port
        // 2222, local port 8080 and both texts empty, the result is ":2222 ← localhost:8080".
        const QString target = !bind_address.isEmpty() ? bind_address
                               : remote_host.isEmpty() ? QStringLiteral("localhost")
                                                       : remote_host;
        return QStringLiteral(":%1 ← %2:%3")
            .arg(remote_port ? QString::number(*remote_port) : QStringLiteral("?"), target)
            .arg(local_port);
    }
    // Every direction other than "local" and "remote" ends here, and its remote host and port are
    // ignored.
    return QStringLiteral("%1:%2 (SOCKS5)").arg(bind_address).arg(local_port);
}

TunnelRow::TunnelRow(std::int64_t rule_id, const QString& label, const QString& host_label, const QString& direction,
                     int local_port, const QString& remote_host, std::optional<int> remote_port, QWidget* parent)
    : QWidget(parent),
      _rule_id(rule_id),
      _direction(direction),
      _local_port(local_port),
      _remote_host(remote_host),
      _remote_port(remote_port) {
    setFixedHeight(50);
    // Qt paints a style sheet's background and border on a QWidget subclass only with this
    // attribute; without it the line under the row would be missing.
    setAttribute(Qt::WA_StyledBackground, true);
    // The #tunnelRow selector below matches this name, which keeps the border off the child
    // widgets.
    setObjectName(QStringLiteral("tunnelRow"));
    ThemeFollower::set_style_sheet(this, [] {
        return QStringLiteral(
                   "QWidget#tunnelRow { border-bottom: 1px solid %1; }"
                   "QLabel { color: %2; font-size: 13px; }")
            .arg(Colors::BORDER, Colors::TEXT_PRIMARY);
    });

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    layout->setSpacing(12);

    // A long label or host name ends in an ellipsis, whole in its tool tip.
    auto* name = new ElidedLabel(label.isEmpty() ? QStringLiteral("Untitled") : label, this);
    name->set_tool_tip_when_cut(true);
    InterfaceFont::fix_width(name, 150);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    layout->addWidget(name);

    // Stays hidden until set_exposure_note gets a text that is not empty.
    _exposure = new QLabel(TUNNEL_EXPOSURE_MARK, this);
    _exposure->setObjectName(QStringLiteral("exposureMark"));
    _exposure->hide();
    layout->addWidget(_exposure);

    auto* host = new ElidedLabel(host_label, this);
    host->set_tool_tip_when_cut(true);
    InterfaceFont::fix_width(host, 120);
    layout->addWidget(host);

    // The route takes what the fixed parts leave; on a narrow window it ends in an ellipsis.
    _route = new ElidedLabel(
        direction.toUpper() + QStringLiteral("  ") + port_text(direction, local_port, remote_host, remote_port), this);
    _route->set_tool_tip_when_cut(true);
    _route->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(_route, 1);

    _badge = new QLabel(this);
    InterfaceFont::fix_size(_badge, QSize(80, 30));
    _badge->setAlignment(Qt::AlignCenter);
    layout->addWidget(_badge);

    _action = new QPushButton(this);
    InterfaceFont::fix_size(_action, QSize(80, 30));
    _action->setCursor(Qt::PointingHandCursor);
    layout->addWidget(_action);
    connect(_action, &QPushButton::clicked, this, [this] { on_action(); });

    // Must come after _badge and _action exist, since it gives both their first text and colours.
    set_state(TunnelState::STOPPED);
}

void TunnelRow::set_bind_address(const QString& bind_address) {
    _route->set_full_text(_direction.toUpper() + QStringLiteral("  ") +
                          port_text(_direction, _local_port, _remote_host, _remote_port, bind_address));
}

void TunnelRow::set_exposure_note(const QString& note) {
    _exposure->setToolTip(note);
    _exposure->setVisible(!note.isEmpty());
}

// Gives the full text even while the label shows it cut short.
QString TunnelRow::route_text() const {
    return _route->full_text();
}

void TunnelRow::set_state(TunnelState state) {
    _state = state;
    const StateLook look = look_of(state);
    _badge->setText(QString::fromLatin1(look.text));
    // The lambda copies look, whose colour is still a pointer, so each run of it picks up the
    // current palette. The second readable_on works on the result of the first, so the surface
    // background has the last word.
    ThemeFollower::set_style_sheet(_badge, [look] {
        return QStringLiteral(
                   "QLabel { color: %1; border: 1px solid %1; border-radius: 6px;"
                   " font-size: 12px; }")
            .arg(readable_on(Colors::BG_SURFACE, readable_on(Colors::BG_PRIMARY, *look.colour)));
    });
    // ERROR and STOPPING count as not running: after a failure the button offers Start again.
    const bool running = state == TunnelState::STARTING || state == TunnelState::ACTIVE;
    _action->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
    ThemeFollower::set_style_sheet(_action, [running] {
        const QString fill = running ? Colors::ERROR : Colors::ACCENT;
        const QString hover = running ? QStringLiteral("#c0392b") : Colors::ACCENT_HOVER;
        return QStringLiteral(
                   "QPushButton { background: %1; color: %5; border: none;"
                   " border-radius: 6px; font-size: 12px; font-weight: 600; }"
                   "QPushButton:hover { background: %2; }"
                   "QPushButton:disabled { background: %3; color: %4; }")
            .arg(fill, hover, Colors::BG_HOVER, Colors::TEXT_MUTED, readable_on(fill, QStringLiteral("#ffffff")));
    });
    // Off during both transitions, so a click cannot ask for a second change before the first has
    // settled.
    _action->setEnabled(state != TunnelState::STARTING && state != TunnelState::STOPPING);
}

void TunnelRow::set_error(const QString& message) {
    _badge->setToolTip(message);
}

// Goes by the stored state and not by the button's text, so the wording can change without
// touching this. The tests must match the running condition in set_state, or the button would do
// something other than it says.
void TunnelRow::on_action() {
    if (_state == TunnelState::ACTIVE || _state == TunnelState::STARTING) {
        Q_EMIT stop_requested(_rule_id);
    } else {
        Q_EMIT start_requested(_rule_id);
    }
}

void TunnelRow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* edit = menu.addAction(QStringLiteral("Edit"));
    menu.addSeparator();
    QAction* remove = menu.addAction(QStringLiteral("Delete"));
    // Blocks in an event loop of its own until the menu closes. It returns null when the menu is
    // dismissed, which equals neither action, so no signal goes out.
    QAction* chosen = menu.exec(event->globalPos());
    // The row may be rebuilt by what the signal starts: emit last.
    const std::int64_t rule_id = _rule_id;
    if (chosen == edit) {
        Q_EMIT edit_requested(rule_id);
    } else if (chosen == remove) {
        Q_EMIT delete_requested(rule_id);
    }
}

}  // namespace marivelt
