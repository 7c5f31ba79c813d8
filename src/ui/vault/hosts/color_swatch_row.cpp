#include "ui/vault/hosts/color_swatch_row.h"

#include "base/constants.h"
#include "ui/themes/interface_font.h"
#include "ui/themes/theme_follower.h"

#include <QColor>
#include <QHBoxLayout>
#include <QPushButton>

namespace marivelt {

namespace {

bool same_color(const QString& left, const QString& right) {
    return QColor(left).isValid() ? QColor(left) == QColor(right) : left == right;
}

// The button's fixed size restated for the style sheet, whose button rules would set another minimum.
// The size the row was made with: a sheet's own size rule changes the button's limits, so reading
// them back would grow the button with every restyle.
QString swatch_size_rule(int size) {
    return QStringLiteral("QPushButton { min-width: %1px; max-width: %1px; min-height: %1px; max-height: %1px; }")
        .arg(size);
}

}  // namespace

ColorSwatchRow::ColorSwatchRow(std::vector<Swatch> swatches, int size, int radius, bool offer_none, QWidget* parent)
    : QWidget(parent), _swatches(std::move(swatches)), _size(size), _radius(radius) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto make_button = [&](const QString& text, const QString& tooltip) {
        auto* button = new QPushButton(text, this);
        button->setFixedSize(size, size);
        button->setCursor(Qt::PointingHandCursor);
        button->setToolTip(tooltip);
        // A chosen swatch keeps the focus, not the dialog's Enter: that stays with its default button.
        button->setAutoDefault(false);
        row->addWidget(button);
        return button;
    };
    if (offer_none) {
        _none = make_button(QStringLiteral("✕"), QStringLiteral("No color"));
        connect(_none, &QPushButton::clicked, this, [this] {
            set_selected(std::nullopt);
            emit color_chosen(std::nullopt);
        });
    }
    for (const Swatch& swatch : _swatches) {
        QPushButton* button = make_button(QString(), swatch.name);
        button->setProperty("swatch_color", swatch.color);
        connect(button, &QPushButton::clicked, this, [this, color = swatch.color] {
            set_selected(color);
            emit color_chosen(color);
        });
        _buttons.push_back(button);
    }
    row->addStretch();
    restyle();
    ThemeFollower::on_change(this, [this] { restyle(); });
}

void ColorSwatchRow::set_selected(const std::optional<QString>& color) {
    _selected = color;
    restyle();
}

void ColorSwatchRow::restyle() {
    for (std::size_t i = 0; i < _buttons.size(); ++i) {
        const bool marked = _selected && same_color(*_selected, _swatches[i].color);
        // Drawn through QColor, so a stored text cannot reach the style sheet as it is.
        const QString fill = QColor(_swatches[i].color).name();
        // Both looks hold the swatch to its size: the sheet's minimum height for texts must not stretch it.
        const QString look =
            marked ? QStringLiteral(
                         "QPushButton { background: %1; border: 3px solid %2; border-radius: %3px; "
                         "padding: 0px; }")
                         .arg(fill, Colors::TEXT_PRIMARY)
                         .arg(_radius)
                   : QStringLiteral(
                         "QPushButton { background: %1; border: 2px solid transparent; border-radius: %3px; "
                         "padding: 0px; }"
                         "QPushButton:hover { border-color: %2; }")
                         .arg(fill, Colors::TEXT_PRIMARY)
                         .arg(_radius);
        _buttons[i]->setStyleSheet(look + swatch_size_rule(_size));
    }
    if (_none) {
        const bool marked = !_selected;
        _none->setStyleSheet(InterfaceFont::scaled_sheet(
            QStringLiteral("QPushButton { background: %1; color: %2; font-size: 12px; font-weight: bold; "
                           "border: %3; border-radius: %4px; padding: 0px; }"
                           "QPushButton:hover { border-color: %5; }")
                .arg(Colors::BG_HOVER, marked ? Colors::TEXT_PRIMARY : Colors::TEXT_MUTED,
                     marked ? QStringLiteral("3px solid ") + Colors::TEXT_PRIMARY
                            : QStringLiteral("2px solid transparent"))
                .arg(_radius)
                .arg(Colors::TEXT_PRIMARY) +
            swatch_size_rule(_size)));
    }
}

}  // namespace marivelt
