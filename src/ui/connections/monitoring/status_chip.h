#pragma once

#include <QString>
#include <QWidget>

namespace marivelt {

// One figure of the session status bar: a coloured one-character icon, then the value.
class StatusChip : public QWidget {
    Q_OBJECT
public:
    // At the base interface font size, in pixels; the chip grows with the chosen size.
    static constexpr int CHIP_HEIGHT = 22;
    static constexpr int ICON_WIDTH = 20;
    static constexpr int RADIUS = 3;
    static constexpr int ICON_FONT_SIZE = 12;
    static constexpr int VAL_FONT_SIZE = 13;

    StatusChip(const QString& icon, const QString& icon_color, QWidget* parent = nullptr);

    QString icon() const { return _icon; }
    QString icon_color() const { return _icon_color; }
    QString value() const { return _value; }
    QString value_color() const { return _value_color; }

    void set_icon_color(const QString& color);
    void set_value(const QString& value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void update_size();
    QFont value_font() const;
    QFont icon_font() const;

    QString _icon;
    QString _icon_color;
    QString _value;
    QString _value_color;
};

}  // namespace marivelt
