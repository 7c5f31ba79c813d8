/*
 * Builds a small top-level window that tells the user a sync is still being waited for and offers
 * one button to quit without waiting. A click records the request, disables the button and emits
 * quit_now; the window closes nothing itself, so acting on the signal is up to whoever is
 * connected.
 */
#include "ui/sync/finishing_sync_notice.h"

#include "base/constants.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/theme_follower.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace marivelt {

FinishingSyncNotice::FinishingSyncNotice(QWidget* parent) : QWidget(parent, Qt::Dialog) {
    setObjectName(QStringLiteral("finishingSyncNotice"));
    setWindowTitle(QStringLiteral("Marivelt"));
    // Without this, closing the notice could count as the last window closing and make Qt quit the
    // application.
    setAttribute(Qt::WA_QuitOnClose, false);
    // A window of its own, shown once the main window is gone: it wears the theme's background
    // itself, under the texts the application's sheet colours for that theme.
    setAttribute(Qt::WA_StyledBackground, true);
    ThemeFollower::set_style_sheet(
        this, [] { return QStringLiteral("#finishingSyncNotice { background-color: %1; }").arg(Colors::BG_PRIMARY); });
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Finishing sync…"), this);
    title->setObjectName(QStringLiteral("finishingSyncTitle"));
    ThemeFollower::set_style_sheet(title, [] { return QStringLiteral("font-size: 14px; font-weight: 600;"); });
    column->addWidget(title);
    auto* note = new QLabel(QStringLiteral("Marivelt closes once the sync under way has ended. Quitting now loses "
                                           "nothing: the next sync takes what this one did not."),
                            this);
    note->setWordWrap(true);
    column->addWidget(note);
    auto* row = new QHBoxLayout();
    row->addStretch(1);
    _quit_now = new QPushButton(QStringLiteral("Quit Now"), this);
    _quit_now->setCursor(Qt::PointingHandCursor);
    row->addWidget(_quit_now);
    column->addLayout(row);
    InterfaceFont::fix_width(this, 360);
    // The flag is set before the signal goes out, so a slot that reads quit_now_requested()
    // already gets true. The disabled button keeps a second click from emitting again.
    connect(_quit_now, &QPushButton::clicked, this, [this] {
        _quit_requested = true;
        _quit_now->setEnabled(false);
        emit quit_now();
    });
}

// show() alone does not lift a window that is already visible, so raising and activating follow
// it.
void FinishingSyncNotice::bring_up() {
    show();
    raise();
    activateWindow();
}

}  // namespace marivelt
