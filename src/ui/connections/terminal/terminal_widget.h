#pragma once

#include "terminal/mvt_history_screen.h"
#include "terminal/mvt_stream.h"
#include "terminal/view_window.h"
#include "ui/connections/terminal/terminal_colors.h"
#include "ui/connections/terminal/terminal_cursor.h"
#include "ui/connections/terminal/terminal_debug_log.h"
#include "ui/connections/terminal/terminal_feeder.h"
#include "ui/connections/terminal/terminal_fonts.h"
#include "ui/connections/terminal/terminal_input_method.h"
#include "ui/connections/terminal/terminal_repaint_pacer.h"
#include "ui/connections/terminal/terminal_row_painter.h"
#include "ui/connections/terminal/terminal_scrollback.h"
#include "ui/connections/terminal/terminal_selector.h"
#include "ui/widgets/reconnect_overlay.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QMenu;
class QPushButton;
class QScrollBar;

namespace marivelt {

class ConfigManager;

// What the context menu shows of one stored user password of the host.
struct TerminalUserPassword {
    int id = 0;
    QString label;
    QString username;
};

// The view of one SSH shell session: feeds received bytes to the screen model,
// paints a window onto it, keeps its grid in step with its size and turns keys,
// mouse, clipboard and menu actions into bytes for the shell (`input_ready`).
class TerminalWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int SCROLLBAR_WIDTH = TerminalScrollback::WIDTH;
    static constexpr int MIN_FONT_SIZE = 8;
    static constexpr int MAX_FONT_SIZE = 32;

    explicit TerminalWidget(int cols = 80, int rows = 24, const QString& font_family = QStringLiteral("JetBrains Mono"),
                            int font_size = 13, int scrollback = 10000, int scroll_speed = 3,
                            QWidget* parent = nullptr);
    ~TerminalWidget() override;

    void apply_config(const ConfigManager& config);
    void set_font(const QString& family, int size);
    void show_overlay(const QString& text, const QString& color = {}, bool show_reconnect = false);
    void clear_overlay();
    void freeze_resize(bool frozen);
    void recompute_size();
    int columns() const { return _cols; }
    int rows() const { return _rows; }
    std::vector<terminal::Line> visible_lines() const { return _view.visible_lines(); }

    void set_user_passwords(const QList<TerminalUserPassword>& entries) { _user_passwords = entries; }
    void set_vault_unlocked(bool unlocked) { _vault_unlocked = unlocked; }

    // Read access for the page and tests.
    const terminal::MVTHistoryScreen& screen() const { return *_screen; }
    int scroll_offset() const { return _view.offset(); }
    // Received output still waiting for the model (fed over the next turns of the event loop).
    qsizetype pending_output() const { return _feeder.pending(); }
    // The output waiting for the screen is more than about a tenth of a second of its work.
    bool output_behind() const { return _feeder.behind(); }
    QScrollBar* scroll_bar() const { return _scrollback.bar(); }
    qreal cell_width() const { return _fonts.cell_width(); }
    // The strip left of the grid, in the terminal's background: text keeps off the window's edge.
    // Half a cell, so it grows with the font.
    int margin() const;
    qreal cell_height() const { return _fonts.cell_height(); }
    QColor background_color() const { return _colors.background(); }
    QColor foreground_color() const { return _colors.foreground(); }
    QColor cursor_color() const { return _colors.cursor(); }
    QColor selection_color() const { return _colors.selection(); }
    QColor palette_color(int index) const { return _colors.palette(index); }
    QString overlay_text() const { return _overlay.text().value_or(QString()); }
    QPushButton* reconnect_button() const { return _overlay.reconnect_button(); }
    // Presses Reconnect while the overlay offers it (the session failed or ended); false otherwise.
    bool reconnect_if_offered();
    bool debug_logging_enabled() const { return _debug_log.is_open(); }
    QString debug_log_path() const { return _debug_log.path(); }
    int font_point_size() const { return _fonts.regular().pointSize(); }
    int history_limit() const { return _history_limit; }
    const TerminalSelection& selection() const { return _selector.selection(); }
    // The text an input method is composing at the cursor; empty when none.
    const QString& preedit_text() const { return _input_method.preedit().text(); }
    QString selected_text() const { return _selector.selection().text(_view, _cols); }

    // Colour of a cell colour text (empty, "default", palette name, index 0-255, rrggbb).
    QColor resolve_color(const QString& text, bool background) const { return _colors.resolve(text, background); }
    QColor resolve_color(terminal::Color color, bool background) const { return _colors.resolve(color, background); }
    void apply_color_scheme(const QString& name);
    void set_debug_logging_enabled(bool enabled);

    // Menu and key actions.
    void copy_selection();
    void cut_selection();
    void paste();
    void paste_text(const QString& text);
    void select_all();
    void clear_selection();
    void clear_scrollback();
    void reset_terminal();
    void adjust_font_size(int delta);
    void reset_font_size();
    void scroll_by_keyboard(int lines);
    void scroll_to_extreme(bool top);
    // The context menu as it would open now (the caller owns it).
    QMenu* build_context_menu();
    // Where the input method's candidate window goes (the cursor), in the terminal font.
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

public Q_SLOTS:
    void feed(const QByteArray& data);

Q_SIGNALS:
    void input_ready(const QByteArray& data);
    void size_changed(int cols, int rows);
    void focus_gained();
    void reconnect_requested();
    void paste_user_password_requested(int entry_id);
    void manage_user_passwords_requested();
    // The screen fell behind the received output, or caught up again: the connection may hold its
    // peer back meanwhile.
    void output_behind_changed(bool behind);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    void send(const QByteArray& bytes);
    // The four faces of `family` and the cell metrics they give; no resize.
    void load_fonts(const QString& family, int size);
    // After a turn of feeding: the view follows the output.
    void output_fed();
    // The grid as a paint now draws it.
    TerminalRowDamage::Grid painted_grid() const;
    // Fonts, colours or the grid changed: no painted row and no laid-out row holds.
    void forget_painted_rows();
    void sync_scroll_bar();
    void resize_screen_preserving_content(int new_rows, int new_cols);
    void blink();
    // The cell the cursor is drawn in: the text cursor's, or the composing cursor's inside a pre-edit text.
    QRectF cursor_rect() const;
    // The column a pre-edit text starts at.
    int preedit_column() const;
    QPoint cell_at(const QPointF& pos) const;
    void extend_selection_kb(int dc, int dr);
    bool decckm() const;
    QString debug_log_folder() const;

    std::unique_ptr<terminal::MVTHistoryScreen> _screen;
    terminal::MVTStream _stream;
    terminal::ViewWindow _view;
    int _cols;
    int _rows;
    int _history_limit;

    TerminalFonts _fonts;
    int _default_font_size;
    TerminalColors _colors;

    TerminalCursor _cursor;
    QTimer _blink_timer;

    TerminalScrollback _scrollback;

    bool _frozen = false;
    std::optional<std::pair<int, int>> _pending_size;
    QTimer _resize_timer;

    ReconnectOverlay _overlay{*this, ReconnectOverlay::Look{}};

    QString _log_folder;
    TerminalDebugLog _debug_log;

    TerminalSelector _selector{_view};

    TerminalInputMethod _input_method;

    QList<TerminalUserPassword> _user_passwords;
    bool _vault_unlocked = false;

    TerminalFeeder _feeder{_stream, [this] { output_fed(); },
                           [this](bool behind) { Q_EMIT output_behind_changed(behind); }};

    TerminalRowPainter _row_painter{_view, _selector.selection(), _fonts, _colors};
    TerminalRepaintPacer _repaint{
        *this, _view, _selector.selection(), [this] { return painted_grid(); },
        [this] { return _view.offset() > 0 || _overlay.has_message() || !_input_method.preedit().empty(); }};
};

}  // namespace marivelt
