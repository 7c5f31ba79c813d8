#pragma once

#include <QColor>
#include <QPushButton>
#include <QString>

namespace marivelt {

// A protocol or tag chip of the filter bar: a push button with its own on/off flag.
class FilterChip : public QPushButton {
    Q_OBJECT

public:
    static constexpr int HEIGHT = 22;

    FilterChip(const QString& label, const QString& value, const QColor& color = {}, QWidget* parent = nullptr);

    QString value() const { return _value; }
    bool checked() const { return _on; }
    // Sets the flag and restyles without emitting anything.
    void set_checked(bool on);

Q_SIGNALS:
    void toggled_signal(const QString& value, bool on);

private:
    void restyle();

    QString _value;
    QColor _color;
    bool _on = false;
};

}  // namespace marivelt
