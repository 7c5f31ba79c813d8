#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QWidget;

namespace marivelt {

// A widget that builds its own style sheet or colours from the active palette keeps how it
// builds them in a follower, a hidden child of the widget. When the theme changes while the
// window is open the theme manager re-runs every follower, so the widget looks as it would
// after a restart in the new theme. A follower lives and dies with its widget.
class ThemeFollower : public QObject {
    Q_OBJECT

public:
    // Sets `widget`'s style sheet from `build()` now and again after every theme change. A
    // later call for the same widget replaces the builder (a widget whose sheet depends on
    // its state calls this on every state change).
    static void set_style_sheet(QWidget* widget, std::function<QString()> build);

    // Runs `refresh` after every theme change for as long as `widget` lives (not now: the
    // caller has just built its look). For colours kept in members, icons tinted once, and
    // sheets built by a method the widget already has. Several may be registered.
    static void on_change(QWidget* widget, std::function<void()> refresh);

    // Re-runs the followers of every live widget, parents before their children. Called
    // once after the application's style sheet and the active colours have changed.
    static void refresh_all();

private:
    ThemeFollower(QWidget* widget, std::function<void()> refresh, bool is_sheet);
    void run() const;

    std::function<void()> _refresh;
    bool _is_sheet;
};

}  // namespace marivelt
