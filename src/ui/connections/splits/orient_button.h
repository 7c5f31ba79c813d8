#pragma once

#include <QString>
#include <QWidget>

class QLabel;

namespace marivelt {

// One of the split picker's two orientation choices; reports a click on press.
class OrientButton : public QWidget {
    Q_OBJECT
public:
    explicit OrientButton(const QString& text, QWidget* parent = nullptr);

    void set_selected(bool selected);
    bool is_selected() const { return _selected; }
    QLabel* label() const { return _label; }

Q_SIGNALS:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QLabel* _label = nullptr;
    bool _selected = false;
};

}  // namespace marivelt
