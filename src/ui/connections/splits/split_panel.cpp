/*
 * Stacks a header above a terminal and draws a border that follows the panel's focus state. Header
 * and terminal signals are passed on as the panel's own, while focus changes come in through
 * set_focused. take_terminal undoes the terminal's wiring so the widget can outlive the panel.
 */
#include "ui/connections/splits/split_panel.h"

#include "base/constants.h"
#include "protocols/base.h"
#include "ui/connections/splits/panel_header.h"
#include "ui/connections/terminal/terminal_widget.h"
#include "ui/themes/theme_follower.h"

#include <QVBoxLayout>

namespace marivelt {

SplitPanel::SplitPanel(const QString& panel_id, TerminalWidget* terminal, AbstractConnection* connection,
                       std::optional<std::int64_t> host_id, const QString& host_label, QWidget* parent)
    : QWidget(parent),
      _panel_id(panel_id),
      _terminal(terminal),
      _connection(connection),
      _host_id(host_id),
      _host_label(host_label) {
    // A plain QWidget subclass paints no style sheet border without this attribute.
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _header = new PanelHeader(panel_id, host_label, this);
    layout->addWidget(_header);
    layout->addWidget(terminal, 1);
    // setParent hides a widget, so a terminal taken out of another panel arrives hidden.
    terminal->show();

    connect(_header, &PanelHeader::close_requested, this, &SplitPanel::close_requested);
    connect(_header, &PanelHeader::swap_requested, this, &SplitPanel::swap_requested);
    connect(terminal, &TerminalWidget::focus_gained, this, [this] { Q_EMIT focus_gained(_panel_id); });
    apply_frame();
}

void SplitPanel::set_focused(bool focused) {
    _focused = focused;
    _header->set_focused(focused);
    apply_frame();
}

void SplitPanel::set_broadcast_indicator(bool visible) {
    _header->set_broadcast_indicator(visible);
}

void SplitPanel::apply_frame() {
    // The lambda holds a copy of the flag, so each focus change has to call this again.
    ThemeFollower::set_style_sheet(this, [focused = _focused] {
        return QStringLiteral("marivelt--SplitPanel { border: 1px solid %1; }")
            .arg(focused ? Colors::ACCENT : Colors::BORDER);
    });
}

TerminalWidget* SplitPanel::take_terminal() {
    TerminalWidget* terminal = _terminal;
    if (!terminal) return nullptr;
    // Otherwise focus in the terminal's next home would still raise this panel's focus_gained.
    terminal->disconnect(this);
    layout()->removeWidget(terminal);
    terminal->setParent(nullptr);
    _terminal = nullptr;
    return terminal;
}

}  // namespace marivelt
