/*
 * Builds a small outlined pill for one tag: a round dot, the name and, on request, a cross. The
 * constructor does nearly all the work: it passes the given colour through safe_color once and
 * uses the result for border, dot, name and cross. A click on the cross changes nothing here; it
 * emits remove_clicked with the tag's id and leaves the removal to whoever listens.
 */
#include "ui/widgets/tag_pill.h"

#include "app/constants.h"

#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

namespace marivelt {

namespace {

// The colour comes from stored (and synchronised) tag records: only a valid colour
// reaches a style sheet.
QString safe_color(const QString& color) {
    // QColor also parses colour names, and HexRgb drops any alpha: "red" and "#80ff0000" both come
    // out as "#ff0000". Text it cannot parse gives the grey.
    const QColor parsed(color);
    return parsed.isValid() ? parsed.name(QColor::HexRgb) : QStringLiteral("#6c757d");
}

}  // namespace

TagPill::TagPill(int tag_id, const QString& name, const QString& color, bool removable, const QString& style,
                 QWidget* parent)
    : QWidget(parent), _tag_id(tag_id), _name(name) {
    Q_UNUSED(style);  // the outline look is the only one
    const QString tag_color = safe_color(color);

    setObjectName(QStringLiteral("TagPill"));
    // A QWidget subclass needs this attribute for its style sheet's background and border to be
    // painted.
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedHeight(20);
    // The type selector, where Qt writes "--" for "::", keeps this border off the child widgets.
    setStyleSheet(QStringLiteral("marivelt--TagPill { background: transparent; border: 1px solid %1; "
                                 "border-radius: 4px; }")
                      .arg(tag_color));

    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(5);
    layout->setContentsMargins(7, 2, removable ? 6 : 8, 2);

    auto* dot = new QWidget(this);
    dot->setObjectName(QStringLiteral("tag_dot"));
    dot->setAttribute(Qt::WA_StyledBackground, true);
    dot->setFixedSize(6, 6);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(tag_color));
    layout->addWidget(dot, 0, Qt::AlignVCenter);

    auto* label = new QLabel(name, this);
    label->setObjectName(QStringLiteral("tag_name"));
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 10px; font-weight: 600; background: transparent; "
                                        "border: none; letter-spacing: 0.3px;")
                             .arg(tag_color));
    layout->addWidget(label);

    // For a pill that is not removable _remove_button stays null, and remove_button() returns that
    // null.
    if (removable) {
        _remove_button = new QPushButton(QStringLiteral("×"), this);
        _remove_button->setObjectName(QStringLiteral("tag_remove"));
        _remove_button->setFixedSize(13, 13);
        _remove_button->setCursor(Qt::PointingHandCursor);
        _remove_button->setStyleSheet(
            QStringLiteral("QPushButton { background: transparent; border: none; color: %1; font-size: 13px; "
                           "font-weight: 700; padding: 0px; margin: 0px; }"
                           "QPushButton:hover { color: %2; }")
                .arg(tag_color, Colors::TEXT_PRIMARY));
        connect(_remove_button, &QPushButton::clicked, this, [this] { Q_EMIT remove_clicked(_tag_id); });
        layout->addWidget(_remove_button, 0, Qt::AlignVCenter);
    }
}

}  // namespace marivelt
