/*
 * Lets the user tick which of the given sessions receive a snippet and gives back the ids of the
 * ticked ones. The constructor builds the whole form and fills two lists in step, the check boxes
 * and their tab ids. The bulk buttons only set the boxes, while Send and Cancel end the dialog
 * through accept and reject without looking at them. selected_tab_ids reads the boxes as they
 * stand, whatever way the dialog ended, so a caller has to check the result for Cancel itself.
 */
#include "ui/dialogs/snippet_target_dialog.h"

#include "base/constants.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "ui/widgets/plain_text.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace marivelt {

namespace {

// `color` is asked again after a theme change.
QPushButton* flat_text_button(const QString& text, QString (*color)(), const QString& weight, QWidget* parent) {
    auto* button = new QPushButton(escape_mnemonic(text), parent);
    button->setCursor(Qt::PointingHandCursor);
    // Push buttons in a dialog are auto-default unless told otherwise; with focus on this one,
    // Enter would then press it instead of Send.
    button->setAutoDefault(false);
    // The function pointer and a copy of the weight are captured, so a later rebuild of the style
    // does not depend on the caller's arguments still being there.
    ThemeFollower::set_style_sheet(button, [color, weight] {
        return QStringLiteral(
                   "QPushButton { background: transparent; border: none; color: %1; "
                   "font-size: 12px; font-weight: %2; padding: 4px 8px; }")
            .arg(color(), weight);
    });
    return button;
}

}  // namespace

SnippetTargetDialog::SnippetTargetDialog(const QList<QPair<QString, QString>>& sessions, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Select Terminals"));
    setMinimumSize(400, 300);
    ThemeFollower::set_style_sheet(
        this, [] { return QStringLiteral("QDialog { background: %1; }").arg(Colors::BG_PRIMARY); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    auto* header = new QLabel(QStringLiteral("Send snippet to:"), this);
    ThemeFollower::set_style_sheet(header, [] {
        return QStringLiteral("font-size: 14px; font-weight: 600; color: %1; background: transparent;")
            .arg(Colors::TEXT_PRIMARY);
    });
    layout->addWidget(header);

    auto* choose_row = new QHBoxLayout();
    _select_all = flat_text_button(
        QStringLiteral("Select All"), [] { return readable_on(Colors::BG_PRIMARY, Colors::ACCENT); },
        QStringLiteral("600"), this);
    _deselect_all = flat_text_button(QStringLiteral("Deselect All"), quiet_text, QStringLiteral("normal"), this);
    connect(_select_all, &QPushButton::clicked, this, &SnippetTargetDialog::select_all);
    connect(_deselect_all, &QPushButton::clicked, this, &SnippetTargetDialog::deselect_all);
    choose_row->addWidget(_select_all);
    choose_row->addWidget(_deselect_all);
    choose_row->addStretch(1);
    layout->addLayout(choose_row);

    _scroll = new QScrollArea(this);
    // The list follows the width of the view. With the horizontal bar switched off, a label wider
    // than that is cut at the edge and cannot be scrolled to.
    _scroll->setWidgetResizable(true);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    ThemeFollower::set_style_sheet(_scroll, [] {
        return QStringLiteral("QScrollArea { border: 1px solid %1; border-radius: 6px; background: %2; }")
            .arg(Colors::BORDER, Colors::BG_SURFACE);
    });
    auto* list = new QWidget(_scroll);
    list->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* list_layout = new QVBoxLayout(list);
    list_layout->setContentsMargins(12, 8, 12, 8);
    list_layout->setSpacing(6);
    // One box and one id are appended per pass, which keeps index i pointing at the same session
    // in both lists. An empty session list leaves just the buttons and an empty frame.
    for (const auto& [tab_id, label] : sessions) {
        // Labels are free text: unescaped, "R&D" would lose its ampersand and turn the D into a
        // shortcut.
        auto* box = new QCheckBox(escape_mnemonic(label), list);
        box->setChecked(true);
        ThemeFollower::set_style_sheet(box, [] {
            return QStringLiteral("QCheckBox { color: %1; font-size: 13px; background: transparent; }")
                .arg(Colors::TEXT_PRIMARY);
        });
        list_layout->addWidget(box);
        _boxes.append(box);
        _tab_ids.append(tab_id);
    }
    // Keeps a short list at the top instead of spreading its boxes over the full height.
    list_layout->addStretch(1);
    _scroll->setWidget(list);
    layout->addWidget(_scroll, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    _cancel = new QPushButton(QStringLiteral("Cancel"), this);
    _cancel->setAutoDefault(false);
    ThemeFollower::set_style_sheet(_cancel, [] {
        return QStringLiteral(
                   "QPushButton { background: transparent; color: %1; border: 1px solid %2; "
                   "border-radius: 6px; padding: 8px 16px; font-size: 13px; }")
            .arg(quiet_text(), Colors::BORDER);
    });
    _send = new QPushButton(QStringLiteral("Send"), this);
    _send->setDefault(true);
    ThemeFollower::set_style_sheet(_send, [] {
        return QStringLiteral(
                   "QPushButton { background: %1; color: %2; border: none; border-radius: 6px; "
                   "padding: 8px 20px; font-size: 13px; font-weight: 600; }")
            .arg(Colors::ACCENT, readable_on(Colors::ACCENT, QStringLiteral("#ffffff")));
    });
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    // Nothing requires a ticked box, so the dialog can be accepted with an empty selection.
    connect(_send, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(_cancel);
    buttons->addWidget(_send);
    layout->addLayout(buttons);
}

QStringList SnippetTargetDialog::selected_tab_ids() const {
    QStringList ids;
    // Relies on both lists having equal length. With tabs t1, t2 and t3 and the second box
    // cleared, the result is t1, t3.
    for (qsizetype i = 0; i < _boxes.size(); ++i) {
        if (_boxes.at(i)->isChecked()) ids.append(_tab_ids.at(i));
    }
    return ids;
}

void SnippetTargetDialog::select_all() {
    // as_const keeps the loop from detaching the list, which would copy it if it were shared.
    for (QCheckBox* box : std::as_const(_boxes)) box->setChecked(true);
}

void SnippetTargetDialog::deselect_all() {
    for (QCheckBox* box : std::as_const(_boxes)) box->setChecked(false);
}

}  // namespace marivelt
