/*
 * Builds a small form for a tag's name and one colour out of a fixed set, and hands both back
 * through getters. The constructor lays out and connects everything; OK and Cancel only end the
 * dialog, so the caller reads name() and color() after an accepted run. The name is not checked
 * here and may come back empty.
 */
#include "ui/vault/hosts/new_tag_dialog.h"

#include "ui/themes/theme_follower.h"
#include "ui/vault/hosts/color_swatch_row.h"
#include "ui/vault/snippet_dialog_look.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace marivelt {

namespace {

const std::vector<ColorSwatchRow::Swatch> TAG_COLORS = {
    {QStringLiteral("#e94560"), {}}, {QStringLiteral("#22c55e"), {}}, {QStringLiteral("#3b82f6"), {}},
    {QStringLiteral("#f59e0b"), {}}, {QStringLiteral("#7c3aed"), {}}, {QStringLiteral("#ec4899"), {}},
    {QStringLiteral("#14b8a6"), {}}, {QStringLiteral("#6c757d"), {}},
};

}  // namespace

NewTagDialog::NewTagDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("New Tag"));
    // A starting size only: larger fonts grow the dialog rather than cut its content.
    resize(320, 200);
    ThemeFollower::set_style_sheet(this, snippet_dialog_style);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(snippet_caption(QStringLiteral("Name"), this));
    _name = new QLineEdit(this);
    _name->setPlaceholderText(QStringLiteral("e.g. production"));
    column->addWidget(_name);
    column->addWidget(snippet_caption(QStringLiteral("Color"), this));
    _colors = new ColorSwatchRow(TAG_COLORS, 24, 12, false, this);
    // Starts on the first colour, the same one color() falls back to, so the form and its result
    // agree before the user picks anything.
    _colors->set_selected(TAG_COLORS.front().color);
    column->addWidget(_colors);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    column->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Polished first, so the hint counts the style sheet's fonts.
    ensurePolished();
    // expandedTo takes the larger of each side: a 320x200 start with a 300x240 hint gives 320x240.
    resize(size().expandedTo(sizeHint()));
}

QString NewTagDialog::name() const {
    return _name->text().trimmed();
}

QString NewTagDialog::color() const {
    return _colors->selected().value_or(TAG_COLORS.front().color);
}

}  // namespace marivelt
