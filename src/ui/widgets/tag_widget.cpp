/*
 * Draws single tags as outlined pills and lists of them as an editable row. TagSelector keeps the
 * entries in _tags and derives the row from them: each change to the list, and each theme change,
 * goes through rebuild, which replaces all pills. A click on a cross travels from the pill's
 * remove_clicked to remove_tag, which edits the list, rebuilds and then emits tags_changed.
 * Colours that depend on the theme are computed inside lambdas handed to ThemeFollower, while a
 * tag's own colour is fixed when its pill is built.
 */
#include "ui/widgets/tag_widget.h"

#include "base/constants.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace marivelt {

namespace {

// The colour comes from stored (and synchronised) tag records: only a valid colour
// reaches a style sheet.
QString safe_color(const QString& color) {
    // Turns any form QColor can parse into plain "#rrggbb": "red" becomes "#ff0000", and an alpha
    // part is dropped. Unparsable text falls back to the grey.
    const QColor parsed(color);
    return parsed.isValid() ? parsed.name(QColor::HexRgb) : QStringLiteral("#6c757d");
}

}  // namespace

TagPill::TagPill(int tag_id, const QString& name, const QString& color, bool removable, const QString& style,
                 QWidget* parent)
    : QWidget(parent), _tag_id(tag_id), _name(name) {
    Q_UNUSED(style);  // the outline look is the only one
    const QString tag_color = safe_color(color);
    // The name in the tag's colour where it reads on the pages' backgrounds, else the nearest palette colour.
    const auto tag_text = [tag_color] {
        // The colour is fitted to BG_PRIMARY first and that result to BG_SURFACE, so the second
        // call has the last word. The lambda holds its own copy of tag_color, because the style
        // sheet lambdas below take it along beyond this constructor.
        return readable_on(Colors::BG_SURFACE, readable_on(Colors::BG_PRIMARY, tag_color));
    };

    setObjectName(QStringLiteral("TagPill"));
    setAttribute(Qt::WA_StyledBackground, true);
    InterfaceFont::fix_height(this, 20);
    // Border and dot keep the tag's own colour as it is; just the name and the cross use the
    // adjusted tag_text. The type selector, where Qt writes "--" for "::", keeps the border off
    // the child widgets.
    setStyleSheet(QStringLiteral("marivelt--TagPill { background: transparent; border: 1px solid %1; "
                                 "border-radius: 4px; }")
                      .arg(tag_color));

    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(5);
    // The cross has space around its sign within its own 13 pixels, so the right margin is 6 with
    // it and 8 without.
    layout->setContentsMargins(7, 2, removable ? 6 : 8, 2);

    auto* dot = new QWidget(this);
    dot->setObjectName(QStringLiteral("tag_dot"));
    dot->setAttribute(Qt::WA_StyledBackground, true);
    dot->setFixedSize(6, 6);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(tag_color));
    layout->addWidget(dot, 0, Qt::AlignVCenter);

    auto* label = new QLabel(name, this);
    label->setObjectName(QStringLiteral("tag_name"));
    // Tag names are shown literally, so markup characters in a name appear as typed.
    label->setTextFormat(Qt::PlainText);
    ThemeFollower::set_style_sheet(label, [tag_text] {
        return QStringLiteral(
                   "color: %1; font-size: 10px; font-weight: 600; background: transparent; "
                   "border: none; letter-spacing: 0.3px;")
            .arg(tag_text());
    });
    layout->addWidget(label);

    // Otherwise _remove_button stays null, which callers of remove_button() must expect.
    if (removable) {
        _remove_button = new QPushButton(QStringLiteral("×"), this);
        _remove_button->setObjectName(QStringLiteral("tag_remove"));
        _remove_button->setFixedSize(13, 13);
        _remove_button->setCursor(Qt::PointingHandCursor);
        ThemeFollower::set_style_sheet(_remove_button, [tag_text] {
            return QStringLiteral(
                       "QPushButton { background: transparent; border: none; color: %1; font-size: 13px; "
                       "font-weight: 700; padding: 0px; margin: 0px; }"
                       "QPushButton:hover { color: %2; }")
                .arg(tag_text(), Colors::TEXT_PRIMARY);
        });
        // The pill reports its id and stays as it is; in a selector, remove_tag does the rest.
        connect(_remove_button, &QPushButton::clicked, this, [this] { Q_EMIT remove_clicked(_tag_id); });
        layout->addWidget(_remove_button, 0, Qt::AlignVCenter);
    }
}

TagSelector::TagSelector(QWidget* parent) : QWidget(parent) {
    _layout = new QHBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    _layout->setSpacing(4);
    _layout->setAlignment(Qt::AlignLeft);

    _add_button = new QPushButton(QStringLiteral("+ Tag"), this);
    _add_button->setCursor(Qt::PointingHandCursor);
    InterfaceFont::fix_height(_add_button, 20);
    // Each text colour is fitted to the background it is drawn on: the normal one to BG_HOVER, the
    // hover one to BG_ACTIVE.
    ThemeFollower::set_style_sheet(_add_button, [] {
        return QStringLiteral(
                   "QPushButton { background: %1; border: none; border-radius: 4px; padding: 2px 11px; "
                   "color: %2; font-size: 10px; font-weight: 600; }"
                   "QPushButton:hover { background: %3; color: %4; }")
            .arg(Colors::BG_HOVER, readable_on(Colors::BG_HOVER, Colors::TEXT_MUTED), Colors::BG_ACTIVE,
                 readable_on(Colors::BG_ACTIVE, Colors::TEXT_SECONDARY));
    });
    connect(_add_button, &QPushButton::clicked, this, &TagSelector::add_clicked);
    // Comes after the button and layout are made, since it puts the button into the row.
    rebuild();
    // A tag without its own colour takes a palette one when its pill is built.
    ThemeFollower::on_change(this, [this] { rebuild(); });
}

// Replaces the whole list without emitting tags_changed, so an owner can call it while handling
// that signal and not set off another.
void TagSelector::set_tags(const QList<TagEntry>& tags) {
    _tags = tags;
    rebuild();
}

QList<int> TagSelector::tag_ids() const {
    QList<int> ids;
    ids.reserve(_tags.size());
    for (const TagEntry& tag : _tags) ids << tag.id;
    return ids;
}

QPoint TagSelector::add_button_anchor() const {
    return _add_button->mapToGlobal(_add_button->rect().bottomLeft());
}

// Walks the layout and not the children, because replaced pills remain children until their
// deferred deletion. The cast drops the button and the stretch. A theme change also rebuilds the
// row, so the pointers should not be kept.
QList<TagPill*> TagSelector::pills() const {
    QList<TagPill*> result;
    for (int i = 0; i < _layout->count(); ++i) {
        if (auto* pill = qobject_cast<TagPill*>(_layout->itemAt(i)->widget())) result << pill;
    }
    return result;
}

void TagSelector::rebuild() {
    // Empties the row completely, including the old stretch; otherwise each rebuild would leave
    // one more behind.
    while (QLayoutItem* item = _layout->takeAt(0)) {
        QWidget* widget = item->widget();
        delete item;
        // Deleting the item did not delete its widget. The stretch has none, and the button is
        // reused below with its connection intact.
        if (!widget || widget == _add_button) continue;
        // Later, not now: the pill whose cross was clicked is still inside its signal.
        widget->hide();
        widget->deleteLater();
    }
    for (const TagEntry& tag : _tags) {
        // A missing colour becomes TEXT_MUTED as it is at this moment, and the pill keeps that
        // value until it is replaced.
        auto* pill = new TagPill(tag.id, tag.name, tag.color.value_or(Colors::TEXT_MUTED), true,
                                 QStringLiteral("outline"), this);
        connect(pill, &TagPill::remove_clicked, this, &TagSelector::remove_tag);
        _layout->addWidget(pill);
    }
    _layout->addWidget(_add_button);
    _layout->addStretch();
}

void TagSelector::remove_tag(int tag_id) {
    // Removes every entry with this id; an unknown id leaves the list as it was, yet the signal is
    // still emitted.
    _tags.removeIf([tag_id](const TagEntry& tag) { return tag.id == tag_id; });
    // Done before the signal, so a handler that asks for tags() or pills() gets the new state.
    rebuild();
    Q_EMIT tags_changed(tag_ids());
}

}  // namespace marivelt
