/*
 * Builds the question shown before a group is deleted, with its content chosen by whether the
 * group has hosts and whether it has subgroups. The Delete button copies the chosen destination
 * into _destination and then accepts, so the caller reads it after the dialog closes. Cancel
 * rejects and leaves it unset.
 */
#include "ui/vault/hosts/group_delete_dialog.h"

#include "base/constants.h"
#include "ui/themes/theme_follower.h"
#include "ui/vault/snippet_dialog_look.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace marivelt {

// Passes empty Subgroups on, which leaves out the subgroup warning and its extra height.
GroupDeleteDialog::GroupDeleteDialog(const QString& group_name, int host_count, const std::vector<Group>& other_groups,
                                     QWidget* parent)
    : GroupDeleteDialog(group_name, host_count, other_groups, Subgroups{}, parent) {}

GroupDeleteDialog::GroupDeleteDialog(const QString& group_name, int host_count, const std::vector<Group>& other_groups,
                                     const Subgroups& subgroups, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Delete Group"));
    // The names decide, not the host count, so empty subgroups are announced too. With hosts and
    // subgroups the starting height is 220 + 60 = 280.
    const bool has_subgroups = !subgroups.names.isEmpty();
    // A starting size only: larger fonts grow the dialog rather than cut its content.
    resize(420, (host_count > 0 ? 220 : 170) + (has_subgroups ? 60 : 0));
    ThemeFollower::set_style_sheet(this, snippet_dialog_style);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);

    auto* heading = new QLabel(QStringLiteral("Delete group '%1'?").arg(group_name), this);
    // Keeps a group name that looks like markup from being rendered as rich text.
    heading->setTextFormat(Qt::PlainText);
    ThemeFollower::set_style_sheet(heading, [] {
        return QStringLiteral("color: %1; font-size: 14px; font-weight: 700;").arg(Colors::TEXT_PRIMARY);
    });
    column->addWidget(heading);

    auto* line = new QLabel(this);
    ThemeFollower::set_style_sheet(
        line, [] { return QStringLiteral("color: %1; font-size: 12px;").arg(Colors::TEXT_SECONDARY); });
    column->addWidget(line);
    // The combo box exists only in this case; otherwise _choice stays null, which
    // destination_choice() returns and the Delete handler checks for.
    if (host_count > 0) {
        line->setText(QStringLiteral("%1 host(s) will be moved to:").arg(host_count));
        _choice = new QComboBox(this);
        // Carries no data, which is how the Delete handler tells it from a real group. Being
        // first, it is the default.
        _choice->addItem(QStringLiteral("No group"));
        for (const Group& group : other_groups) {
            if (group.id) _choice->addItem(group.name, QVariant::fromValue<qlonglong>(*group.id));
        }
        column->addWidget(_choice);
    } else if (!has_subgroups) {
        line->setText(QStringLiteral("This group is empty."));
    } else {
        // With subgroups but no hosts of its own the group is not empty and nothing has to be
        // moved, so neither sentence fits.
        line->hide();
    }
    if (has_subgroups) {
        QString text =
            QStringLiteral("Its subgroups are deleted too: %1.").arg(subgroups.names.join(QStringLiteral(", ")));
        if (subgroups.host_count > 0)
            text += QStringLiteral(" %1 host(s) in them will lose their group.").arg(subgroups.host_count);
        auto* below = new QLabel(text, this);
        below->setObjectName(QStringLiteral("subgroupsLine"));
        below->setTextFormat(Qt::PlainText);
        // A long list of names takes more lines instead of a wider dialog.
        below->setWordWrap(true);
        ThemeFollower::set_style_sheet(
            below, [] { return QStringLiteral("color: %1; font-size: 12px;").arg(Colors::WARNING); });
        column->addWidget(below);
    }

    column->addStretch();
    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setCursor(Qt::PointingHandCursor);
    auto* remove = new QPushButton(QStringLiteral("Delete"), this);
    remove->setCursor(Qt::PointingHandCursor);
    remove->setProperty("cssClass", QStringLiteral("primary"));
    buttons->addWidget(cancel);
    buttons->addWidget(remove);
    column->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(remove, &QPushButton::clicked, this, [this] {
        if (_choice) {
            const QVariant chosen = _choice->currentData();
            _destination = chosen.isValid() ? std::optional<std::int64_t>(chosen.toLongLong()) : std::nullopt;
        }
        accept();
    });
    // Polished first, so the hint counts the style sheet's fonts.
    ensurePolished();
    // Only ever grows: a 420 x 170 start with a hint of 380 x 200 becomes 420 x 200.
    resize(size().expandedTo(sizeHint()));
}

}  // namespace marivelt
