#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace marivelt::testing {

// Makes `theme` ("dark" or "light") of the amber palette the active look the way the main
// window does after a settings change: the colours first, then the application's sheet.
void use_theme(const QString& theme, int font_size = 13);

// Opens the window `open` builds in `from`, switches it live to `to`, and opens it again
// fresh in `to`. Names each visible label, button and field painted otherwise in the two, and
// the window when only what lies outside them differs; empty when the switch looks like a
// fresh start. `open` returns a new top-level widget in the state to compare. Leaves the
// default look active.
QStringList live_switch_differences(const std::function<QWidget*()>& open, const QString& from, const QString& to);

}  // namespace marivelt::testing
