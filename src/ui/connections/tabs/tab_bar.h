#pragma once

#include <QHash>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QDrag;
class QHBoxLayout;
class QScrollArea;
class QWheelEvent;

namespace marivelt {

class ConnectionTabButton;
class TabBarIconButton;

// What a tab shows, as its caller gave it.
struct TabInfo {
    QString label;
    QString protocol;
    std::optional<QString> color;
};

// The strip of session tabs above a page's session area. It knows tab ids, labels
// and looks only; the page that owns it owns the sessions behind the ids.
class ConnectionTabBar : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* TAB_MIME_TYPE = "application/x-marivelt-tab";
    // A dragged tab dropped farther than this above or below the bar asks to be detached.
    static constexpr int DETACH_DISTANCE = 50;

    // How a tab drag ended: Qt's drop action and the cursor's global position.
    struct DragOutcome {
        Qt::DropAction action = Qt::IgnoreAction;
        QPoint global_pos;
    };
    // Runs a prepared drag to its end; replaceable so tests can stand in for the
    // platform's drag loop.
    using DragRunner = std::function<DragOutcome(QDrag& drag)>;

    explicit ConnectionTabBar(QWidget* parent = nullptr);
    ~ConnectionTabBar() override;

    void add_tab(const QString& tab_id, const QString& label, const QString& protocol = QStringLiteral("SSH"),
                 const std::optional<QString>& color = std::nullopt, bool show_fullscreen = true);
    void remove_tab(const QString& tab_id);
    void select_tab(const QString& tab_id);
    // An unknown id changes nothing.
    void set_tab_label(const QString& tab_id, const QString& label);
    void set_tab_color(const QString& tab_id, const std::optional<QString>& color);
    std::optional<TabInfo> tab_info(const QString& tab_id) const;
    QStringList ordered_tab_ids() const;
    std::optional<QString> active_tab() const { return _active; }
    int tab_count() const { return static_cast<int>(_tabs.size()); }

    void set_broadcast_button_visible(bool visible);
    void set_broadcast_button_checked(bool checked);
    void set_broadcast_button_active(bool active);

    void set_drag_runner(DragRunner runner) { _drag_runner = std::move(runner); }

    // Read access for the page and tests.
    ConnectionTabButton* tab_button(const QString& tab_id) const { return _tabs.value(tab_id); }
    TabBarIconButton* new_tab_button() const { return _new_tab_button; }
    TabBarIconButton* split_button() const { return _split_button; }
    TabBarIconButton* broadcast_button() const { return _broadcast_button; }
    QWidget* tabs_container() const { return _container; }
    QWidget* drop_indicator() const { return _drop_indicator; }
    QScrollArea* scroll_area() const { return _scroll; }
    int drop_index() const { return _drop_index; }

Q_SIGNALS:
    void tab_selected(const QString& tab_id);
    void tab_close_requested(const QString& tab_id);
    void new_tab_requested();
    void fullscreen_requested();
    void tab_detach_requested(const QString& tab_id);
    void split_requested();
    void broadcast_toggled(bool checked);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void run_tab_drag(const QString& tab_id, const QPoint& hot_spot);
    void on_fullscreen_clicked(const QString& tab_id);
    void update_drop_position(const QPoint& bar_pos);
    void hide_drop_indicator();
    // Scrolls the strip so the active tab is whole in view, while the strip follows it.
    void reveal_active_tab();
    void scroll_by_wheel(const QWheelEvent& wheel);

    QHash<QString, ConnectionTabButton*> _tabs;
    QStringList _added_order;
    std::optional<QString> _active;
    int _drop_index = -1;
    // The strip keeps the active tab in view from each selection until the wheel scrolls it away.
    bool _follow_active = true;

    QScrollArea* _scroll = nullptr;
    QWidget* _viewport = nullptr;
    QWidget* _container = nullptr;
    QHBoxLayout* _tabs_layout = nullptr;
    QWidget* _drop_indicator = nullptr;
    TabBarIconButton* _new_tab_button = nullptr;
    TabBarIconButton* _split_button = nullptr;
    TabBarIconButton* _broadcast_button = nullptr;
    DragRunner _drag_runner;
};

}  // namespace marivelt
