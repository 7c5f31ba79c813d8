/*
 * Builds a narrow column of buttons that send keys to a VNC session, latch modifiers down and type
 * the clipboard's text as keystrokes. Key buttons go through send_key, which drops everything
 * unless a VNC connection is set. _held records the latched modifiers, and set_held_look must
 * follow each change to it so that the look stays true. Pasting runs as a coroutine that can
 * outlive the click, the connection or the panel, so a stop source ends it and a generation number
 * tells its late reports from those of a newer run.
 */
#include "ui/remote_desktop/remote_control_panel.h"

#include "base/constants.h"
#include "protocols/base.h"
#include "protocols/vnc/connection.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/theme_follower.h"
#include "ui/themes/themed_icon.h"
#include "ui/widgets/plain_text.h"
#include "utils/async_task.h"
#include "utils/logger.h"

#include <QApplication>
#include <QClipboard>
#include <QPushButton>
#include <QVBoxLayout>

namespace marivelt {

namespace {
const Logger remote_control_panel_log("marivelt.ui.remote_desktop.remote_control_panel");
const QString kPasteLabel = QStringLiteral("Wklej");
constexpr int kDefaultPasteDelayMs = 5;
}  // namespace

const QHash<QString, RemoteControlPanel::Key>& RemoteControlPanel::keys() {
    // Built on the first call and shared after that. The names are the ones send_key looks up; a
    // button such as "paste" has no entry and so sends no key.
    static const QHash<QString, Key> table = {
        {"ctrl", {0xFFE3, 0x1D, false}}, {"alt", {0xFFE9, 0x38, false}}, {"win", {0xFFEB, 0x5B, true}},
        {"del", {0xFFFF, 0x53, true}},   {"tab", {0xFF09, 0x0F, false}}, {"esc", {0xFF1B, 0x01, false}},
        {"prtsc", {0xFF61, 0x37, true}}, {"f11", {0xFFC8, 0x57, false}},
    };
    return table;
}

RemoteControlPanel::RemoteControlPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("remoteControlPanel"));
    setFixedWidth(48);
    setAttribute(Qt::WA_StyledBackground);
    ThemeFollower::set_style_sheet(this, [] {
        return QStringLiteral("#remoteControlPanel { background: %1; border-right: 1px solid %2; }")
            .arg(Colors::BG_DARKER, Colors::BORDER);
    });
    // Has to run before the first add_button, which copies _plain_style into the button.
    build_button_styles();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 8, 4, 8);
    layout->setSpacing(4);
    const auto add = [&](const QString& name, const QString& label, const QString& tooltip = {}) {
        QPushButton* button = add_button(name, label, tooltip);
        layout->addWidget(button);
        return button;
    };
    for (const QString& modifier : {QStringLiteral("ctrl"), QStringLiteral("alt"), QStringLiteral("win")}) {
        const QString label = modifier == "ctrl" ? "Ctrl" : modifier == "alt" ? "Alt" : "⊞";
        QPushButton* button = add(modifier, label, modifier == "win" ? QStringLiteral("Windows / Super") : QString());
        QObject::connect(button, &QPushButton::clicked, this, [this, modifier] { toggle_mod(modifier); });
        // set_connection resets the modifiers by walking _held, so each one gets its entry here.
        _held[modifier] = false;
    }
    layout->addSpacing(8);
    QObject::connect(add("cad", "C+A+D", "Ctrl + Alt + Del"), &QPushButton::clicked, this,
                     &RemoteControlPanel::send_ctrl_alt_del);
    QObject::connect(add("tab", "Tab"), &QPushButton::clicked, this, [this] { send_tap("tab"); });
    QObject::connect(add("esc", "Esc"), &QPushButton::clicked, this, [this] { send_tap("esc"); });
    QObject::connect(add("prtsc", "PrSc", "Print Screen"), &QPushButton::clicked, this, [this] { send_tap("prtsc"); });
    QPushButton* paste = add("paste", kPasteLabel,
                             QStringLiteral("Wklej tekst ze schowka jako wpisywany z klawiatury\n"
                                            "(dla VNC serwerów bez obsługi cut-text, np. QEMU)"));
    // Shown by set_connection for a VNC session only.
    paste->hide();
    QObject::connect(paste, &QPushButton::clicked, this, &RemoteControlPanel::paste_typed);
    layout->addSpacing(8);
    QPushButton* fullscreen = add("fullscreen", QString(), "Toggle fullscreen");
    fullscreen->setIcon(themed_icon(QStringLiteral("fullscreen.svg"), Colors::TEXT_PRIMARY, 16));
    fullscreen->setIconSize(QSize(16, 16));
    QObject::connect(fullscreen, &QPushButton::clicked, this, &RemoteControlPanel::fullscreen_requested);
    layout->addStretch();
    // The sheets are rebuilt first, because set_held_look copies them into the buttons; the other
    // way round would put the old colours back. The icon is made with a fixed colour, so it has to
    // be made anew as well.
    ThemeFollower::on_change(this, [this, fullscreen] {
        build_button_styles();
        for (auto it = _buttons.cbegin(); it != _buttons.cend(); ++it) set_held_look(it.key(), is_held(it.key()));
        fullscreen->setIcon(themed_icon(QStringLiteral("fullscreen.svg"), Colors::TEXT_PRIMARY, 16));
    });
}

// Only refreshes the two strings. Buttons that already exist keep their old sheet until
// set_held_look gives them the new one.
void RemoteControlPanel::build_button_styles() {
    _plain_style = InterfaceFont::scaled_sheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 4px;"
                       " font-size: 10px; font-weight: 600; padding: 2px; }"
                       "QPushButton:hover { background: %4; } QPushButton:pressed { background: %5; }")
            .arg(Colors::BG_SURFACE, Colors::TEXT_PRIMARY, Colors::BORDER, Colors::BG_HOVER, Colors::BG_ACTIVE));
    _held_style = InterfaceFont::scaled_sheet(
        QStringLiteral("QPushButton { background: %1; color: #fff; border: 1px solid %1; border-radius: 4px;"
                       " font-size: 10px; font-weight: 600; padding: 2px; }"
                       "QPushButton:hover { background: %2; }")
            .arg(Colors::ACCENT, Colors::ACCENT_HOVER));
}

RemoteControlPanel::~RemoteControlPanel() {
    // Runs while the child buttons still exist, so cancel_typing can still set the paste button's
    // text.
    cancel_typing();
}

QPushButton* RemoteControlPanel::add_button(const QString& name, const QString& label, const QString& tooltip) {
    auto* button = new QPushButton(escape_mnemonic(label), this);
    button->setObjectName(name + QStringLiteral("Btn"));
    button->setFixedSize(40, 32);
    button->setCursor(Qt::PointingHandCursor);
    // A click must not take the keyboard focus away from the widget the user is typing in.
    button->setFocusPolicy(Qt::NoFocus);
    if (!tooltip.isEmpty()) button->setToolTip(tooltip);
    button->setStyleSheet(_plain_style);
    _buttons[name] = button;
    return button;
}

void RemoteControlPanel::set_connection(AbstractConnection* connection, const QString& protocol) {
    // A paste under way belongs to the old connection, so it ends before the switch.
    cancel_typing();
    // The new session starts with no key down; a held look would promise a modifier it lacks.
    for (auto it = _held.begin(); it != _held.end(); ++it) {
        it.value() = false;
        set_held_look(it.key(), false);
    }
    _connection = connection;
    _protocol = protocol;
    _buttons["paste"]->setVisible(protocol == QLatin1String("vnc"));
}

void RemoteControlPanel::set_held_look(const QString& name, bool held) {
    if (QPushButton* button = _buttons.value(name)) button->setStyleSheet(held ? _held_style : _plain_style);
}

// Does nothing without a connection, for an unknown name or for a protocol other than VNC, so
// callers need no check of their own for the sending. The cast gives null if the connection is of
// another class.
void RemoteControlPanel::send_key(const QString& name, bool pressed) {
    if (!_connection || _protocol.isEmpty() || !keys().contains(name)) return;
    if (_protocol != QLatin1String("vnc")) return;
    if (auto* vnc = qobject_cast<VNCConnection*>(_connection.data())) vnc->send_key_event(pressed, keys()[name].keysym);
}

// Leaves latched modifiers down: with Ctrl held, a tap on Tab reaches the server as Ctrl+Tab, and
// Ctrl stays held afterwards.
void RemoteControlPanel::send_tap(const QString& name) {
    send_key(name, true);
    send_key(name, false);
}

void RemoteControlPanel::toggle_mod(const QString& name) {
    // RDP keys are read by the client's own window: the button neither sends nor changes.
    if (!_connection || _protocol != QLatin1String("vnc")) return;
    // The first click sends the press and the next one the release; in between, the key stays down
    // on the server.
    const bool held = !_held.value(name);
    _held[name] = held;
    send_key(name, held);
    set_held_look(name, held);
}

void RemoteControlPanel::send_ctrl_alt_del() {
    if (!_connection || _protocol != QLatin1String("vnc")) return;
    send_key("ctrl", true);
    send_key("alt", true);
    send_key("del", true);
    // Releases go in the reverse order of the presses, so Del goes down and up while both
    // modifiers are held.
    send_key("del", false);
    send_key("alt", false);
    send_key("ctrl", false);
    // The releases above also lift a Ctrl or Alt that was latched before, so their flags and looks
    // are cleared to match. Win was not sent and keeps its state.
    for (const QString& modifier : {QStringLiteral("ctrl"), QStringLiteral("alt")}) {
        _held[modifier] = false;
        set_held_look(modifier, false);
    }
}

// Does nothing when no paste is running. The coroutine's stop token shares the stop state, so the
// request still reaches it after the source is gone. Raising the generation makes the cancelled
// run's later reports count for nothing.
void RemoteControlPanel::cancel_typing() {
    if (!_typing) return;
    _typing->request_stop();
    _typing.reset();
    ++_generation;
    if (QPushButton* paste = _buttons.value("paste")) paste->setText(kPasteLabel);
}

// Falls back to the default when no delay function is set or when it throws a standard exception,
// so a failed lookup does not prevent the paste.
int RemoteControlPanel::paste_delay_ms() const {
    if (!_paste_delay_ms) return kDefaultPasteDelayMs;
    try {
        return _paste_delay_ms();
    } catch (const std::exception&) {
        return kDefaultPasteDelayMs;
    }
}

void RemoteControlPanel::paste_typed() {
    auto* vnc = qobject_cast<VNCConnection*>(_connection.data());
    if (!vnc || _protocol != QLatin1String("vnc")) return;
    QPushButton* paste = _buttons["paste"];
    // _typing is set only while a paste runs, so a second click on the same button means cancel.
    if (_typing) {
        cancel_typing();
        remote_control_panel_log.info("Paste-as-typing cancelled by user");
        return;
    }
    const QString text = QApplication::clipboard()->text();
    if (text.isEmpty()) {
        remote_control_panel_log.info("Paste-as-typing skipped: clipboard is empty");
        return;
    }
    paste->setText(QStringLiteral("0%"));
    // The stop source and the generation are in place before the task starts, since it may report
    // progress or even finish straight away.
    _typing = std::make_unique<std::stop_source>();
    // If this run gets number 5, a cancel moves the counter to 6 and the next paste takes 7; late
    // calls from run 5 then match nothing and leave the newer run's label alone.
    const std::uint64_t generation = ++_generation;
    QPointer<RemoteControlPanel> self(this);
    auto progress = [self, generation](int done, int total) {
        if (!self || self->_generation != generation) return;
        // Whole-number division rounds down: 37 of 150 shows 24%. A total of 0 is caught first to
        // avoid dividing by zero, and the label then returns to its normal text because done is
        // not below total.
        const int percent = total == 0 ? 100 : done * 100 / total;
        self->_buttons["paste"]->setText(done >= total ? kPasteLabel : QString::number(percent) + "%");
    };
    // Captures nothing on purpose: a coroutine's parameters are copied into its frame, while
    // captures would stay in this local lambda, which is gone once paste_typed returns.
    auto run = [](QPointer<RemoteControlPanel> panel, QPointer<VNCConnection> connection, QString typed, int delay,
                  VNCConnection::ProgressCallback report, std::stop_token stop,
                  std::uint64_t generation) -> QCoro::Task<> {
        if (connection) co_await connection->send_typed_text(std::move(typed), delay, std::move(report), stop);
        // Panel and connection may both be destroyed during the wait, hence the QPointers. The
        // generation test keeps a cancelled run from resetting the _typing of its successor.
        if (panel && panel->_generation == generation) {
            panel->_typing.reset();
            panel->_buttons["paste"]->setText(kPasteLabel);
        }
    };
    start_task(
        run(self, QPointer<VNCConnection>(vnc), text, paste_delay_ms(), progress, _typing->get_token(), generation));
}

}  // namespace marivelt
