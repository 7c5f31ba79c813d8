#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace marivelt {

class SessionStatusBar;

// A tab torn out of the connections page's tab bar: a floating window with a title
// strip (badge, colour, label, full-screen and Dock buttons), the tab's session widget
// and, for SSH tabs, a status bar of its own. Deletes itself when it closes.
class DetachedTabWindow : public QMainWindow {
    Q_OBJECT
public:
    // Consulted before the user closes the window; false keeps it open.
    using CloseGuard = std::function<bool(const QString& tab_id)>;

    DetachedTabWindow(const QString& tab_id, const QString& label, const QString& protocol,
                      const std::optional<QString>& color, QWidget* content_widget, QWidget* parent = nullptr,
                      SessionStatusBar* status_bar = nullptr);
    ~DetachedTabWindow() override;

    QString tab_id() const { return _tab_id; }
    QString label_text() const { return _label; }
    QString protocol() const { return _protocol; }
    std::optional<QString> color() const { return _color; }

    // Takes the session widget out of the window and hands it back without a parent;
    // null when the window holds none any more.
    QWidget* dock_back();
    void toggle_fullscreen();
    // Closes (and so deletes) the window without emitting closed().
    void close_for_dock();
    void set_close_guard(CloseGuard guard) { _close_guard = std::move(guard); }

    // Read access for the page and tests.
    SessionStatusBar* status_bar() const { return _status_bar; }
    QWidget* title_strip() const { return _title_strip; }
    QWidget* content_container() const { return _content; }
    QPushButton* fullscreen_button() const { return _fullscreen_button; }
    QPushButton* dock_button() const { return _dock_button; }

Q_SIGNALS:
    void dock_requested(const QString& tab_id);
    // The window was closed other than by docking.
    void closed(const QString& tab_id);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* build_title_strip();
    void leave_fullscreen();

    QString _tab_id;
    QString _label;
    QString _protocol;
    std::optional<QString> _color;
    bool _closing_for_dock = false;
    CloseGuard _close_guard;

    QPointer<SessionStatusBar> _status_bar;
    QWidget* _title_strip = nullptr;
    QWidget* _content = nullptr;
    QVBoxLayout* _content_layout = nullptr;
    QPushButton* _fullscreen_button = nullptr;
    QPushButton* _dock_button = nullptr;
};

}  // namespace marivelt
