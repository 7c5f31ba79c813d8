#pragma once

#include <QPushButton>

namespace marivelt {

// The 32-px painted buttons to the right of the tabs: new tab, split and the
// broadcast toggle. Colours are read from Colors at every paint.
class TabBarIconButton : public QPushButton {
    Q_OBJECT
public:
    enum class Kind { NewTab, Split, Broadcast };

    explicit TabBarIconButton(Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return _kind; }
    // Broadcast only: drawn on WARNING with a white glyph, independent of the checked state.
    void set_active_look(bool active);
    bool active_look() const { return _active_look; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Kind _kind;
    bool _active_look = false;
};

}  // namespace marivelt
