/*
 * Notes the focused widget on construction and gives it the focus back on destruction, unless it
 * was deleted or is hidden by then.
 */
#include "ui/connections/splits/focus_keeper.h"

namespace marivelt {

FocusKeeper::FocusKeeper(QWidget* scope) {
    if (!scope) return;
    QWidget* focused = scope->window()->focusWidget();
    if (focused && (focused == scope || scope->isAncestorOf(focused))) _held = focused;
}

FocusKeeper::~FocusKeeper() {
    if (!_held || !_held->isVisibleTo(_held->window())) return;
    if (_held->window()->focusWidget() != _held) _held->setFocus(Qt::OtherFocusReason);
}

}  // namespace marivelt
