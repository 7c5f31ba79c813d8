/*
 * Stacks an optional icon, a title, an optional description and an optional button between two
 * equal stretches, which keep the group in the vertical middle. The constructor builds the fixed
 * parts and leaves the button to set_action(), which can be called again later to add, rename or
 * remove it. A click on the button is passed on as action_clicked.
 */
#include "ui/widgets/empty_state.h"

#include "base/constants.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "ui/themes/themed_icon.h"
#include "ui/widgets/plain_text.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <functional>

namespace marivelt {

namespace {

constexpr int EMPTY_STATE_ICON_SIZE = 48;

// Titles and descriptions carry host and section names: plain text only.
QLabel* centred_label(const QString& text, std::function<QString()> style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    ThemeFollower::set_style_sheet(label, std::move(style));
    return label;
}

}  // namespace

EmptyState::EmptyState(const QString& title, const QString& description, const std::optional<QString>& action_text,
                       const QString& icon_text, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    // Kept because set_action() inserts the button into this layout later.
    _layout = layout;
    layout->setSpacing(12);
    layout->setContentsMargins(40, 40, 40, 40);
    // Stretches rather than a layout alignment: the growing description would defeat it.
    layout->addStretch(1);

    if (!icon_text.isEmpty()) {
        QLabel* icon = centred_label(
            icon_text,
            [] { return QStringLiteral("font-size: 48px; color: %1; background: transparent;").arg(quiet_text()); },
            this);
        // A picture file is drawn, not spelled: no font carries the pictographs once used here.
        if (names_icon_file(icon_text)) {
            // Setting a pixmap replaces the label's text, so the file name is not shown.
            icon->setPixmap(themed_pixmap(icon_text, Colors::TEXT_MUTED, EMPTY_STATE_ICON_SIZE));
            // The colour is drawn into the pixmap and no style sheet can change it, so it is
            // rendered again on a theme change. icon_text is captured by value because the
            // parameter is a reference that may not outlive the constructor.
            ThemeFollower::on_change(icon, [icon, icon_text] {
                icon->setPixmap(themed_pixmap(icon_text, Colors::TEXT_MUTED, EMPTY_STATE_ICON_SIZE));
            });
        }
        icon->setObjectName(QStringLiteral("empty_state_icon"));
        layout->addWidget(icon);
    }

    QLabel* heading = centred_label(
        title,
        [] {
            return QStringLiteral("font-size: 18px; font-weight: 600; color: %1; background: transparent;")
                .arg(Colors::TEXT_PRIMARY);
        },
        this);
    heading->setObjectName(QStringLiteral("empty_state_title"));
    layout->addWidget(heading);

    if (!description.isEmpty()) {
        QLabel* text = centred_label(
            description,
            [] {
                return QStringLiteral(
                           "font-size: 13px; color: %1; background: transparent; "
                           "line-height: 150%;")
                    .arg(Colors::TEXT_SECONDARY);
            },
            this);
        text->setObjectName(QStringLiteral("empty_state_description"));
        text->setWordWrap(true);
        // A new QSizePolicy starts with height-for-width off. It is switched on here so that the
        // height of the wrapped text follows its width.
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
        policy.setHeightForWidth(true);
        text->setSizePolicy(policy);
        layout->addWidget(text);
    }

    layout->addStretch(1);
    // Comes after the closing stretch, because set_action() counts on that being the last item.
    set_action(action_text);
}

// Missing and empty text both mean no button. An existing button is only relabelled, which keeps
// its place and its connection.
void EmptyState::set_action(const std::optional<QString>& action_text) {
    const bool wanted = action_text && !action_text->isEmpty();
    if (!wanted) {
        if (!_action) return;
        // Later: this may run inside the button's own click.
        _action->hide();
        // Losing its parent also takes the button out of the layout at once, so the item count is
        // right if another is added before the deletion happens.
        _action->setParent(nullptr);
        _action->deleteLater();
        _action = nullptr;
        return;
    }
    if (_action) {
        // A push button reads "&" as a shortcut mark, so the text is escaped here and on creation.
        _action->setText(escape_mnemonic(*action_text));
        return;
    }
    // With icon, title and description the layout holds five items, stretches included, so the
    // button goes in at index 4 and the last stretch moves to 5.
    _action = new QPushButton(escape_mnemonic(*action_text), this);
    _action->setObjectName(QStringLiteral("empty_state_action"));
    _action->setProperty("cssClass", QStringLiteral("primary"));
    _action->setCursor(Qt::PointingHandCursor);
    _action->setFixedWidth(200);
    connect(_action, &QPushButton::clicked, this, &EmptyState::action_clicked);
    // Before the closing stretch; shown at once, not only on the layout's next turn.
    _layout->insertWidget(_layout->count() - 1, _action, 0, Qt::AlignCenter);
    _action->show();
}

}  // namespace marivelt
