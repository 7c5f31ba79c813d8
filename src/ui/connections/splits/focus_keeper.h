#pragma once

#include <QPointer>
#include <QWidget>

namespace marivelt {

// Keeps the keyboard focus on the widget that held it while a session's widgets are taken
// apart and put together again. Qt hands the focus of a widget that is hidden or
// re-parented to the next widget in the focus chain, which is how typed keys used to
// land on a tab-bar button.
class FocusKeeper {
public:
    // Remembers the focus of `scope`'s window when it lies inside `scope`.
    explicit FocusKeeper(QWidget* scope);
    ~FocusKeeper();
    FocusKeeper(const FocusKeeper&) = delete;
    FocusKeeper& operator=(const FocusKeeper&) = delete;

private:
    QPointer<QWidget> _held;
};

}  // namespace marivelt
