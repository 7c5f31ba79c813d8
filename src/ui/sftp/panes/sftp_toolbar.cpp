/*
 * Builds the toolbar's two rows once, in the constructor, and hands out the widgets through
 * accessors; clicks are not connected here. Theme colours are read inside the functions given to
 * ThemeFollower, not fixed when the bar is built, so a later call picks up the colours of that
 * moment.
 */
#include "ui/sftp/panes/sftp_toolbar.h"

#include "base/constants.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/theme_follower.h"
#include "ui/themes/themed_icon.h"
#include "ui/widgets/elided_label.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace marivelt {

namespace {

// `cssClass` is a dynamic property, which a style sheet can use as a selector. The parent owns the
// button.
QPushButton* tool_button(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("cssClass", QStringLiteral("flat"));
    return button;
}

}  // namespace

SftpToolbar::SftpToolbar(bool with_upload, QWidget* parent) : QWidget(parent) {
    // 72 px at the usual font; a larger font makes the bar taller rather than cut its buttons.
    setMinimumHeight(72);
    // Vertically the layout's size hint sets the height, and the minimum above keeps it from
    // falling below 72 px.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Without this attribute, a QWidget subclass does not paint the background its style sheet
    // gives it.
    setAttribute(Qt::WA_StyledBackground);
    ThemeFollower::set_style_sheet(this, [] {
        // Qt style sheets write the `::` of a namespace as `--`. Naming the class keeps the
        // background and border off the child widgets.
        return QStringLiteral("marivelt--SftpToolbar { background: %1; border-bottom: 1px solid %2; }")
            .arg(Colors::BG_PRIMARY, Colors::BORDER);
    });
    auto* rows = new QVBoxLayout(this);
    rows->setContentsMargins(12, 6, 12, 6);
    rows->setSpacing(4);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    _up = tool_button(QStringLiteral(".."), this);
    InterfaceFont::fix_size(_up, QSize(28, 28));
    _up->setToolTip(QStringLiteral("Go to parent directory"));
    ThemeFollower::set_style_sheet(_up, [] {
        return QStringLiteral(
                   "QPushButton { font-size: 13px; font-weight: bold; color: %1; background: %2;"
                   " border: 1px solid %3; border-radius: 6px; }"
                   " QPushButton:hover { color: %4; background: %5; }")
            .arg(Colors::TEXT_SECONDARY, Colors::BG_HOVER, Colors::BORDER, Colors::TEXT_PRIMARY, Colors::BG_ACTIVE);
    });
    _refresh = tool_button(QStringLiteral("Refresh"), this);
    _new_folder = tool_button(QStringLiteral("New Folder"), this);
    _hidden = tool_button(QStringLiteral("Show Hidden"), this);
    buttons->addWidget(_up);
    buttons->addWidget(_refresh);
    // Takes the spare width, which pushes the buttons added after it to the right edge.
    buttons->addStretch(1);
    buttons->addWidget(_new_folder);
    if (with_upload) {
        _upload = tool_button(QStringLiteral("Upload"), this);
        buttons->addWidget(_upload);
    }
    buttons->addWidget(_hidden);
    rows->addLayout(buttons);

    auto* path_row = new QHBoxLayout;
    // A long path is cut in its middle rather than widen the pane (and the window) to its length.
    _path_line = new ElidedLabel(QStringLiteral("/"), this);
    _path_line->set_elide_mode(Qt::ElideMiddle);
    _path_line->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ThemeFollower::set_style_sheet(_path_line, [] {
        return QStringLiteral(
                   "QLabel { font-family: 'JetBrains Mono'; font-size: 12px; color: %1; background: transparent;"
                   " padding: 0 8px; }")
            .arg(Colors::TEXT_PRIMARY);
    });
    _copy = tool_button(QString(), this);
    _copy->setIcon(themed_icon(QStringLiteral("copy.svg"), Colors::TEXT_SECONDARY, 16));
    // The icon is made with a colour, so a style sheet cannot recolour it and it has to be made
    // again. The callback holds the button's pointer by value and does not need the toolbar.
    ThemeFollower::on_change(
        _copy, [copy = _copy] { copy->setIcon(themed_icon(QStringLiteral("copy.svg"), Colors::TEXT_SECONDARY, 16)); });
    _copy->setIconSize(QSize(16, 16));
    InterfaceFont::fix_size(_copy, QSize(24, 24));
    _copy->setToolTip(QStringLiteral("Copy path"));
    // Stretch 1 gives the path line the width the copy button leaves.
    path_row->addWidget(_path_line, 1);
    path_row->addWidget(_copy);
    rows->addLayout(path_row);
}

}  // namespace marivelt
