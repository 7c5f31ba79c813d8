#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QStackedWidget;
class QWidget;

namespace marivelt {

class AbstractConnection;
class ConnectionTabBar;
class DetachedTabWindow;
class RemoteDesktopContainer;
class SessionMonitors;
struct TabRegistry;

// Tears a tab out of the page's bar into a window of its own and docks it back; a window closed by
// the user ends its session after the close question.
class DetachController : public QObject {
    Q_OBJECT
public:
    // What the page does for the windows.
    struct Page {
        // The close question; true when the tab may close.
        std::function<bool(const QString& tab_id, const QString& label, QWidget* parent)> confirm_close;
        std::function<void(const QString& tab_id)> end_session;
        // The bar lost a tab: the page's status bar and empty state follow.
        std::function<void()> tab_left_bar;
        // A remote desktop's full-screen button goes to the page again (true) or leaves it (false).
        std::function<void(RemoteDesktopContainer* desktop, bool to_page)> route_page_fullscreen;
    };

    DetachController(TabRegistry& tabs, ConnectionTabBar& tab_bar, QStackedWidget& stack, SessionMonitors& monitors,
                     Page page, QObject* parent = nullptr);
    ~DetachController() override;

    void detach(const QString& tab_id);
    void dock(const QString& tab_id);
    DetachedTabWindow* window(const QString& tab_id) const { return _windows.value(tab_id); }
    // Closes the tab's window, if any, without a question or a `closed` signal.
    void close_window(const QString& tab_id);

private:
    void on_window_closed(const QString& tab_id);
    // Takes a tab's window out of the page with its status bar.
    QPointer<DetachedTabWindow> forget(const QString& tab_id);
    void schedule_refresh(QWidget* widget, AbstractConnection* connection);
    void refresh(QWidget* widget, AbstractConnection* connection);

    TabRegistry& _tabs;
    ConnectionTabBar& _tab_bar;
    QStackedWidget& _stack;
    SessionMonitors& _monitors;
    Page _page;
    QHash<QString, QPointer<DetachedTabWindow>> _windows;
};

}  // namespace marivelt
