#pragma once

#include "ui/widgets/reconnect_overlay.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QPushButton;
class QTimer;

namespace marivelt {

class RDPConnection;

// Fills an RDP tab while the client shows the desktop in its own window: a status text,
// the page's overlay with an optional Reconnect button and, on Windows only, a button that
// brings the client's window to the front (hidden elsewhere).
class RDPWidget : public QWidget {
    Q_OBJECT
public:
    explicit RDPWidget(RDPConnection* connection = nullptr, QWidget* parent = nullptr);

    void set_connection(RDPConnection* connection);
    void show_overlay(const QString& text, const std::optional<QString>& color = std::nullopt,
                      bool show_reconnect = false);
    void clear_overlay();

    std::optional<QString> overlay_text() const { return _overlay.text(); }
    QPushButton* reconnect_button() const { return _overlay.reconnect_button(); }
    QPushButton* focus_button() const { return _focus_button; }
    QSize sizeHint() const override { return {720, 480}; }

Q_SIGNALS:
    void reconnect_requested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void discover_window();
    void focus_rdp_window();

    QPointer<RDPConnection> _connection;
    bool _icon_applied = false;
    QString _background = QStringLiteral("#1e1e2e");
    ReconnectOverlay _overlay;
    QPushButton* _focus_button;
    QTimer* _discovery;
};

}  // namespace marivelt
