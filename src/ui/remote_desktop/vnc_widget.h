#pragma once

#include "ui/widgets/reconnect_overlay.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>

class QPushButton;

namespace marivelt {

class VNCConnection;

// Shows the desktop of a VNCConnection scaled to fit with its aspect ratio kept, turns
// keys into X keysyms and the mouse into RFB pointer events in framebuffer coordinates,
// and shows a status text over the picture with an optional Reconnect button.
class VNCWidget : public QWidget {
    Q_OBJECT
public:
    explicit VNCWidget(VNCConnection* connection, QWidget* parent = nullptr);

    // Follows another connection (a reconnect in place); the last picture stays until its first frame.
    void set_connection(VNCConnection* connection);
    void show_overlay(const QString& text, const std::optional<QString>& color = std::nullopt,
                      bool show_reconnect = false);
    void clear_overlay();

    // Where the picture is drawn, in widget coordinates; empty before the first frame.
    QRect display_rect() const;
    // A widget position in framebuffer pixels, clamped to the framebuffer; (0, 0) without a picture.
    QPoint to_framebuffer(const QPointF& position) const;
    // The keysym of a key event, 0 for none.
    static std::uint32_t keysym_for(int key, const QString& text, Qt::KeyboardModifiers modifiers);

    std::optional<QString> overlay_text() const { return _overlay.text(); }
    QPushButton* reconnect_button() const { return _overlay.reconnect_button(); }

Q_SIGNALS:
    void reconnect_requested();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void on_frame(const QImage& image);
    void send_pointer(const QPointF& position, int mask);
    void release_pressed_keys();

    // The picture scaled to the display rectangle once per frame, so that painting only copies it
    // and the connection's frame is free again for the next one.
    void fit_picture(const QImage& frame);

    QPointer<VNCConnection> _connection;
    QSize _framebuffer_size;  // of the last frame; empty before the first
    QImage _picture;
    int _button_mask = 0;
    int _wheel_delta = 0;  // angle delta not yet sent as a click, below a notch
    QString _background = QStringLiteral("#1e1e2e");
    ReconnectOverlay _overlay;
    // The keysym each held key's press sent, by native key, so its release sends the same.
    QHash<quint64, std::uint32_t> _pressed_keys;
};

}  // namespace marivelt
