/*
 * Keeps a look-building callback in a hidden child object of a widget and runs it again on each
 * theme change. Registration goes through set_style_sheet or on_change; refresh_all then gathers
 * the followers of the live widgets, sorts them by depth and calls run on those that still exist.
 * The callbacks are handed no colours, so the new ones must be in place before refresh_all starts.
 */
#include "ui/themes/theme_follower.h"

#include "ui/themes/interface_font.h"
#include "utils/logger.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <algorithm>
#include <exception>
#include <vector>

namespace marivelt {

namespace {

const Logger theme_follower_log("marivelt.ui.themes.theme_follower");

int widget_depth(const QWidget* widget) {
    int depth = 0;
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) ++depth;
    return depth;
}

}  // namespace

ThemeFollower::ThemeFollower(QWidget* widget, std::function<void()> refresh, bool is_sheet)
    : QObject(widget), _refresh(std::move(refresh)), _is_sheet(is_sheet) {}

// If `build` throws in this first call, the exception reaches the caller and nothing is
// registered; in later runs it is caught by run().
void ThemeFollower::set_style_sheet(QWidget* widget, std::function<QString()> build) {
    if (!widget || !build) return;
    widget->setStyleSheet(InterfaceFont::scaled_sheet(build()));
    auto refresh = [widget, build = std::move(build)] { widget->setStyleSheet(InterfaceFont::scaled_sheet(build())); };
    // Only a sheet follower is replaced, so a widget has at most one of them, and its on_change
    // followers stay. The search stops at direct children, or a nested widget's follower would be
    // overwritten.
    for (ThemeFollower* follower : widget->findChildren<ThemeFollower*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (follower->_is_sheet) {
            follower->_refresh = std::move(refresh);
            return;
        }
    }
    new ThemeFollower(widget, std::move(refresh), true);
}

void ThemeFollower::on_change(QWidget* widget, std::function<void()> refresh) {
    if (!widget || !refresh) return;
    new ThemeFollower(widget, std::move(refresh), false);
}

void ThemeFollower::run() const {
    // A copy: the refresh may register a new builder for this widget, replacing _refresh.
    const std::function<void()> refresh = _refresh;
    // A widget that fails is logged and the pass goes on to the next follower.
    try {
        refresh();
    } catch (const std::exception& error) {
        theme_follower_log.warning("A widget could not follow the theme: %s", QString::fromUtf8(error.what()));
    }
}

void ThemeFollower::refresh_all() {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    // Guarded pointers: a refresh may delete widgets whose followers are still waiting in this
    // list.
    std::vector<std::pair<int, QPointer<ThemeFollower>>> followers;
    for (QWidget* widget : QApplication::allWidgets()) {
        const auto own = widget->findChildren<ThemeFollower*>(QString(), Qt::FindDirectChildrenOnly);
        if (own.isEmpty()) continue;
        const int depth = widget_depth(widget);
        for (ThemeFollower* follower : own) followers.emplace_back(depth, follower);
    }
    // Parents first: a parent's refresh may rebuild children, whose own followers then run
    // on what they just became (or are gone).
    std::stable_sort(followers.begin(), followers.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    for (const auto& [depth, follower] : followers)
        if (follower) follower->run();
}

}  // namespace marivelt
