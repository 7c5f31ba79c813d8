#pragma once

#include <QString>
#include <QWidget>

#include <optional>
#include <utility>
#include <vector>

class QPushButton;

namespace marivelt {

// A row of colour buttons, optionally led by a "no colour" button. The selection may be
// a colour the row does not offer: then no button is marked and the colour is kept.
class ColorSwatchRow : public QWidget {
    Q_OBJECT

public:
    struct Swatch {
        QString color;
        QString name;  // tooltip; empty for none
    };

    ColorSwatchRow(std::vector<Swatch> swatches, int size, int radius, bool offer_none, QWidget* parent = nullptr);

    std::optional<QString> selected() const { return _selected; }
    // Marks the button of `color` (none marked when the row lacks it); emits nothing.
    void set_selected(const std::optional<QString>& color);
    const std::vector<QPushButton*>& buttons() const { return _buttons; }
    QPushButton* none_button() const { return _none; }

Q_SIGNALS:
    void color_chosen(const std::optional<QString>& color);

private:
    void restyle();

    std::vector<Swatch> _swatches;
    const int _size;
    const int _radius;
    std::optional<QString> _selected;
    std::vector<QPushButton*> _buttons;
    QPushButton* _none = nullptr;
};

}  // namespace marivelt
