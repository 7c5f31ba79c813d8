/*
 * Hosts a terminal screen in a Qt widget. Bytes given to feed() go to the feeder, and output_fed()
 * brings the view back to the live bottom and asks for a repaint; keys, committed input-method
 * text and pastes leave as input_ready. A new size or font leads through recompute_size() to a
 * replacement screen, which the stream and the view are pointed at, and to a delayed size_changed.
 * Painting, selection and scrolling share _view, so code here that changes its offset calls
 * sync_scroll_bar() afterwards.
 */
#include "ui/connections/terminal/terminal_widget.h"

#include "base/config.h"
#include "base/setting_ranges.h"
#include "terminal/modes.h"
#include "terminal/screen_resizer.h"
#include "ui/connections/terminal/terminal_context_menu.h"
#include "ui/connections/terminal/terminal_key_input.h"
#include "ui/connections/terminal/terminal_paste.h"
#include "utils/logger.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace marivelt {

namespace {

const Logger terminal_widget_log("marivelt.ui.terminal");

// How long the grid must stay unchanged before size_changed is emitted.
constexpr int kResizeDebounceMs = 120;
constexpr int kBlinkMs = 530;

}  // namespace

// The order of the steps counts: fonts are loaded before the minimum size is taken from their
// cells, and the screen is given to the stream and the view before the scroll bar is first synced.
// Sizes below one cell are raised to one and a negative history limit to 0.
TerminalWidget::TerminalWidget(int cols, int rows, const QString& font_family, int font_size, int scrollback,
                               int scroll_speed, QWidget* parent)
    : QWidget(parent),
      _cols(std::max(1, cols)),
      _rows(std::max(1, rows)),
      _history_limit(std::max(0, scrollback)),
      _default_font_size(font_size),
      _scrollback(*this, _view, scroll_speed) {
    setFocusPolicy(Qt::StrongFocus);
    // Qt does not clear the background for such a widget, so paintEvent() has to cover each
    // exposed pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Input methods compose text (CJK above all) that arrives committed, not as key presses.
    setAttribute(Qt::WA_InputMethodEnabled, true);
    connect(&_overlay, &ReconnectOverlay::reconnect_requested, this, &TerminalWidget::reconnect_requested);

    load_fonts(font_family, font_size);

    // LNM stays off, as the terminal type announced to the server implies: a line feed moves down only, and
    // the server's own line discipline adds the carriage return where a program wants one.
    _screen = std::make_unique<terminal::MVTHistoryScreen>(_cols, _rows, _history_limit);
    _stream.attach(_screen.get());
    _view.set_screen(_screen.get());

    _blink_timer.setInterval(kBlinkMs);
    connect(&_blink_timer, &QTimer::timeout, this, &TerminalWidget::blink);
    _blink_timer.start();

    _resize_timer.setSingleShot(true);
    _resize_timer.setInterval(kResizeDebounceMs);
    connect(&_resize_timer, &QTimer::timeout, this, [this] {
        // The timer restarts with each grid change, so dragging a window from 80 to 100 columns
        // announces just the final size. The pending size is cleared before the signal, which
        // leaves a slot free to cause a new one.
        if (!_pending_size) return;
        const auto [c, r] = *_pending_size;
        _pending_size.reset();
        Q_EMIT size_changed(c, r);
    });

    // Room for 20 columns and 5 rows in the font just loaded.
    setMinimumSize(margin() + int(_fonts.cell_width() * 20) + SCROLLBAR_WIDTH, int(_fonts.cell_height() * 5));
    _scrollback.place();
    sync_scroll_bar();
}

TerminalWidget::~TerminalWidget() {
    _blink_timer.stop();
    _resize_timer.stop();
    // Goes through the switch because it catches a failing close, which must not throw out of a
    // destructor.
    if (_debug_log.is_open()) set_debug_logging_enabled(false);
    // A connection that outlives its screen must not stay held back for it.
    if (_feeder.behind()) Q_EMIT output_behind_changed(false);
}

// --- configuration ---

void TerminalWidget::apply_config(const ConfigManager& config) {
    const QString family = config.get_string("terminal.font_family", QStringLiteral("JetBrains Mono"));
    const int size = bounded_setting(config, setting_ranges::TERMINAL_FONT_SIZE);
    // A font zoomed by hand differs from the setting too, so applying the configuration brings it
    // back to the configured size.
    if (family != _fonts.regular().family() || size != _fonts.regular().pointSize()) {
        set_font(family, size);
        _default_font_size = size;
    }
    _cursor.configure(config.get_string("terminal.cursor_style", QStringLiteral("block")),
                      config.get_bool("terminal.cursor_blink", true));
    apply_color_scheme(config.get_string("terminal.color_scheme", QStringLiteral("mvtDefault")));
    _log_folder = config.log_dir();
    update();
}

// The overlay takes the same font, and row layouts made with the old glyphs and cell sizes are
// dropped.
void TerminalWidget::load_fonts(const QString& family, int size) {
    _fonts.load(family, size);
    _overlay.set_font(_fonts.regular());
    forget_painted_rows();
}

// To be called after a change of fonts, colours or grid: a kept layout is checked against its
// line's content, which stays the same in all three cases.
void TerminalWidget::forget_painted_rows() {
    _row_painter.invalidate();
    _repaint.forget();
}

// The fonts come first since recompute_size() derives the grid from their cells. That method may
// return early, for a tiny or frozen widget, so the bar and the repaint are seen to here as well.
void TerminalWidget::set_font(const QString& family, int size) {
    load_fonts(family, size);
    recompute_size();
    sync_scroll_bar();
    update();
}

void TerminalWidget::apply_color_scheme(const QString& name) {
    if (!_colors.load_scheme(name)) return;
    forget_painted_rows();
    update();
}

// --- feeding ---

void TerminalWidget::feed(const QByteArray& data) {
    // Arriving output takes away a message such as the offer to reconnect.
    clear_overlay();
    if (_debug_log.is_open()) {
        try {
            // Logged before parsing, so the log holds the bytes as they came. A failed write ends
            // the logging but not the output: the chunk is still pushed below.
            _debug_log.write_chunk(data);
        } catch (const std::exception& e) {
            terminal_widget_log.warning("Debug log write failed: %s; disabling debug logging", e.what());
            set_debug_logging_enabled(false);
        }
    }
    _feeder.push(data);
}

// New output brings a view that was scrolled back to the bottom again. The offset is set before
// the bar is synced and the cursor's place reported, as the bar reads it. The repaint is requested
// through _repaint because update() would mark the whole widget.
void TerminalWidget::output_fed() {
    _selector.selection().drop_if_gone(_view);
    _view.set_offset(0);
    sync_scroll_bar();
    _repaint.request();
    _input_method.cursor_moved(cursor_rect(), hasFocus());
}

QString TerminalWidget::debug_log_folder() const {
    // Set by apply_config(); until then the log goes to "logs" under the default data directory.
    if (!_log_folder.isEmpty()) return _log_folder;
    return QDir(ConfigManager::default_data_dir()).filePath(QStringLiteral("logs"));
}

void TerminalWidget::set_debug_logging_enabled(bool enabled) {
    // Asking for the present state does nothing, so repeated calls neither reopen nor close the
    // log.
    if (enabled == _debug_log.is_open()) return;
    if (enabled) {
        try {
            // The low 24 bits of the widget's address tell the logs of open terminals apart:
            // 0x5581a2c3d4e0 becomes "tc3d4e0".
            const QString id = QStringLiteral("t%1").arg(quintptr(this) & 0xffffffu, 0, 16);
            _debug_log.open(debug_log_folder(), id);
            terminal_widget_log.info("Terminal raw data debug logging enabled: %s", _debug_log.path());
        } catch (const std::exception& e) {
            terminal_widget_log.warning("File logging disabled: could not open log files: %s", e.what());
        }
        return;
    }
    try {
        _debug_log.close();
    } catch (const std::exception& e) {
        terminal_widget_log.warning("Closing debug log failed: %s", e.what());
    }
    terminal_widget_log.info("Terminal raw data debug logging disabled");
}

// --- grid ---

void TerminalWidget::freeze_resize(bool frozen) {
    // Stores the flag only; the grid follows the widget's size at the next recompute_size() after
    // it is lifted.
    _frozen = frozen;
}

// Half a cell, but at least 2 pixels: a cell 9 wide gives 4.5, rounded to 5. Painting, the
// cursor's place and the mouse's cell all start from this value and have to agree on it.
int TerminalWidget::margin() const {
    return std::max(2, int(std::lround(_fonts.cell_width() / 2)));
}

// Fits the grid into the widget, whole cells only: a content width of 775 with cells 9 wide gives
// 86 columns, and the last pixel is left to the background.
void TerminalWidget::recompute_size() {
    const int content_width = std::max(1, width() - SCROLLBAR_WIDTH - margin());
    // A widget squeezed to almost nothing keeps its grid, so the content is not reflowed into a
    // column or two and the remote side is not told of such a size.
    if (content_width < 10 || height() < 10) return;
    if (_frozen) return;
    const int new_cols = std::max(1, int(std::floor(content_width / _fonts.cell_width())));
    const int new_rows = std::max(1, int(std::floor(height() / _fonts.cell_height())));
    if (new_cols != _cols || new_rows != _rows) {
        _cols = new_cols;
        _rows = new_rows;
        resize_screen_preserving_content(new_rows, new_cols);
        // Every grid change, zoom included, reaches the remote side once the size settles.
        _pending_size = std::make_pair(new_cols, new_rows);
        _resize_timer.start();
    }
    sync_scroll_bar();
    update();
}

void TerminalWidget::resize_screen_preserving_content(int new_rows, int new_cols) {
    auto next = terminal::ScreenResizer::resize(*_screen, new_rows, new_cols);
    if (!next) return;
    // The stream has to let go of the old screen before the assignment below destroys it. The view
    // still refers to that screen until set_screen(), so nothing may read through the view in
    // between.
    _stream.detach(_screen.get());
    _screen = std::move(next);
    _stream.attach(_screen.get());
    _view.set_screen(_screen.get());
    // Checked against the new screen's lines, so this has to follow set_screen().
    _selector.selection().drop_if_gone(_view);
    // The key selection's anchor was a cell of the old grid; the next one starts at the text
    // cursor.
    _selector.forget_keys();
    // The row painter's cache does not compare the column count, so rows laid out for the old
    // width must go.
    forget_painted_rows();
}

void TerminalWidget::resizeEvent(QResizeEvent* event) {
    // The grid is computed after the bar is placed, and recompute_size() syncs the bar even when
    // the grid stays the same.
    QWidget::resizeEvent(event);
    _scrollback.place();
    recompute_size();
    _overlay.place();
}

void TerminalWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // An overlay shown while the widget was hidden was placed against a stale size.
    _overlay.place();
}

void TerminalWidget::sync_scroll_bar() {
    _scrollback.sync(_rows);
}

// --- overlay ---

void TerminalWidget::show_overlay(const QString& text, const QString& color, bool show_reconnect) {
    _overlay.show(text, color, show_reconnect);
}

void TerminalWidget::clear_overlay() {
    _overlay.clear();
}

// --- painting ---

TerminalRowDamage::Grid TerminalWidget::painted_grid() const {
    TerminalRowDamage::Grid grid;
    grid.columns = _cols;
    grid.rows = _view.rows();
    grid.cell_height = _fonts.cell_height();
    // The grid only: the scroll bar repaints itself when it changes.
    grid.area = QRect(0, 0, std::max(0, width() - SCROLLBAR_WIDTH), height());
    // Where the cursor is drawn, whatever its blink phase: the blink repaints its cell itself.
    const terminal::Cursor& cursor = _screen->cursor();
    // The cursor's row counts from the top of the live screen, which matches the view's rows only
    // at offset 0.
    if (_view.offset() == 0 && !cursor.hidden) {
        grid.cursor_row = cursor.y;
        grid.cursor_column = cursor.x;
    }
    return grid;
}

// Draws from back to front: margins and leftovers, rows, composing text, cursor, then the pill and
// the overlay. _repaint is told before the first drawing and again after the last, with the region
// covered.
void TerminalWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    _repaint.painting(painter);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    // The rows paint their own backgrounds; only the margin and what lies beyond the grid's last column
    // and row are filled.
    const int left = margin();
    painter.fillRect(QRect(0, 0, left, height()), _colors.background());
    painter.save();
    // The grid is drawn in its own coordinates, from the margin on.
    painter.translate(left, 0);
    const qreal grid_right = _cols * _fonts.cell_width();
    const qreal grid_bottom = _rows * _fonts.cell_height();
    // Two strips cover what the rows leave: one right of the grid over the full height, one below
    // it up to the grid's right edge. The painter is shifted by the margin, so width() overshoots
    // by that much and is clipped.
    painter.fillRect(QRectF(QPointF(grid_right, 0), QPointF(width(), height())), _colors.background());
    painter.fillRect(QRectF(QPointF(0, grid_bottom), QPointF(grid_right, height())), _colors.background());
    // Only the rows the exposed area reaches: output, the cursor blink and the scroll bar expose parts.
    _row_painter.paint(painter, event->region().translated(-left, 0), _cols, _rows);

    const terminal::Cursor& cursor = _screen->cursor();
    // Composing text is drawn over the rows in the grid's coordinates, so it belongs before
    // restore().
    if (_view.offset() == 0 && !_input_method.preedit().empty()) {
        _input_method.preedit().paint(painter, _fonts, preedit_column(), std::clamp(cursor.y, 0, _rows - 1),
                                      _colors.background(), _colors.foreground());
    }
    painter.restore();
    // cursor_rect() already includes the margin, so the cursor is drawn after the shift is undone.
    if (_view.offset() == 0 && !cursor.hidden) _cursor.paint(painter, cursor_rect(), _colors.cursor());

    _scrollback.paint_pill(painter, _fonts.regular());
    _overlay.paint(painter);

    _repaint.painted(event->region());
}

// The cursor's cell in widget coordinates, shared by painting, blinking and the input method.
// While text is being composed it follows the cursor within that text, but not past the last
// column.
QRectF TerminalWidget::cursor_rect() const {
    const terminal::Cursor& cursor = _screen->cursor();
    const int column = _input_method.preedit().empty()
                           ? cursor.x
                           : std::min(_input_method.preedit().cursor_column(preedit_column()), _cols - 1);
    return QRectF(margin() + column * _fonts.cell_width(), cursor.y * _fonts.cell_height(), _fonts.cell_width(),
                  _fonts.cell_height());
}

// The composing text's first column, chosen from the cursor's column and the grid's width;
// painting and cursor_rect() both use it so that text and cursor line up.
int TerminalWidget::preedit_column() const {
    return _input_method.preedit().start_column(_screen->cursor().x, _cols);
}

void TerminalWidget::blink() {
    if (!_cursor.tick()) return;
    // With blinking off there is no phase to show, so the whole widget is updated; otherwise the
    // cursor's cell is enough, and paintEvent() redraws just the rows near it.
    if (!_cursor.blinks()) return update();
    const QRectF cell = cursor_rect();
    update(int(cell.x()), int(cell.y()), int(cell.width()) + 1, int(cell.height()) + 1);
}

// --- input ---

void TerminalWidget::send(const QByteArray& bytes) {
    Q_EMIT input_ready(bytes);
    // Typing ends a key selection: the next Shift+arrow starts at the text cursor again.
    _selector.forget_keys();
}

// Asked anew for each key, since a program can switch the mode at any time. In this mode the up
// arrow is ESC O A instead of ESC [ A.
bool TerminalWidget::decckm() const {
    return _screen->has_mode(terminal::modes::DECCKM);
}

bool TerminalWidget::event(QEvent* event) {
    // QWidget::event() would use Tab to move the focus before keyPressEvent() saw it, so both Tab
    // keys are handed over directly and reported as handled.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Tab belongs to the shell (the overlay takes it first while it offers Reconnect).
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            keyPressEvent(key);
            return true;
        }
    }
    return QWidget::event(event);
}

bool TerminalWidget::reconnect_if_offered() {
    QPushButton* reconnect = _overlay.offered_button();
    if (!reconnect) return false;
    // Clicking the button sends Enter down the same path as the mouse.
    reconnect->click();
    return true;
}

void TerminalWidget::keyPressEvent(QKeyEvent* event) {
    // Enter in the terminal of a session that ended reconnects it, as on its button.
    if (ReconnectOverlay::is_plain_enter(*event) && reconnect_if_offered()) return;
    using Kind = TerminalKeyAction::Kind;
    // The translation only names an action; what it does to the view, selection or font is decided
    // in the switch below.
    const TerminalKeyAction action =
        TerminalKeyInput::translate(event->key(), event->modifiers(), event->text(), decckm());
    switch (action.kind) {
        case Kind::None:
            // Key events arrive accepted, so returning here swallows the key, whereas Pass ignores
            // it and lets the parent widget have it.
            return;
        case Kind::Pass:
            return event->ignore();
        case Kind::Send:
            return send(action.bytes);
        case Kind::SendKeep:
            // Bypasses send(), which would forget the key selection's anchor.
            Q_EMIT input_ready(action.bytes);
            return;
        case Kind::ExtendSelection:
            return extend_selection_kb(action.columns, action.rows);
        case Kind::PageUp:
            return scroll_by_keyboard(_rows);
        case Kind::PageDown:
            return scroll_by_keyboard(-_rows);
        case Kind::ZoomIn:
            return adjust_font_size(1);
        case Kind::ZoomOut:
            return adjust_font_size(-1);
        case Kind::ScrollTop:
            return scroll_to_extreme(true);
        case Kind::ScrollBottom:
            return scroll_to_extreme(false);
        case Kind::Copy:
            return copy_selection();
        case Kind::Cut:
            return cut_selection();
        case Kind::Paste:
            return paste();
        case Kind::SelectAll:
            return select_all();
    }
}

// The selection starts at the text cursor, whose row belongs to the live screen, so a view
// scrolled back returns to the bottom first.
void TerminalWidget::extend_selection_kb(int dc, int dr) {
    if (_view.offset() > 0) {
        _view.set_offset(0);
        sync_scroll_bar();
    }
    _selector.extend_by_keys(dc, dr, QPoint(_screen->cursor().x, _screen->cursor().y), _cols, _rows);
    update();
}

// Positive `lines` go back into the history. The sum may run past either end, as with offset 20, a
// page of 24 and only 30 lines kept; sync_scroll_bar() clamps the view.
void TerminalWidget::scroll_by_keyboard(int lines) {
    if (_view.max_offset() == 0) return;
    _selector.forget_keys();
    _view.set_offset(_view.offset() + lines);
    sync_scroll_bar();
    update();
}

void TerminalWidget::scroll_to_extreme(bool top) {
    _selector.forget_keys();
    _view.set_offset(top ? _view.max_offset() : 0);
    sync_scroll_bar();
    update();
}

void TerminalWidget::wheelEvent(QWheelEvent* event) {
    // Deltas are counted before the modifiers are looked at, so parts of a step add up for
    // scrolling and zooming alike. The event is accepted even when no step is complete, or a
    // parent would scroll on the small ones.
    const int steps = _scrollback.wheel_steps(event->angleDelta().y());
    event->accept();
    if (steps == 0) return;
    if (event->modifiers() & Qt::ControlModifier) {
        adjust_font_size(steps);
        return;
    }
    if (_view.max_offset() == 0) return;
    // At a scroll speed of 3, two steps up move the view 6 lines back.
    _view.set_offset(_view.offset() + steps * _scrollback.scroll_speed());
    sync_scroll_bar();
    update();
}

void TerminalWidget::adjust_font_size(int delta) {
    // At a limit the clamped size equals the present one, and the return below avoids reloading
    // the fonts for nothing.
    const int size = std::clamp(_fonts.regular().pointSize() + delta, MIN_FONT_SIZE, MAX_FONT_SIZE);
    if (size == _fonts.regular().pointSize()) return;
    set_font(_fonts.regular().family(), size);
    // A new cell size usually changes the grid, so the view goes back to the live bottom; the bar
    // is synced again because the offset changed after set_font().
    _view.set_offset(0);
    sync_scroll_bar();
}

// Returns to the size given at construction or last taken over by apply_config(); zooming leaves
// that value alone.
void TerminalWidget::reset_font_size() {
    if (_default_font_size == _fonts.regular().pointSize()) return;
    set_font(_fonts.regular().family(), _default_font_size);
    _view.set_offset(0);
    sync_scroll_bar();
}

// Positions outside the grid go to the nearest edge cell, so a drag beyond the widget still
// selects up to the edge. With a margin of 5 and cells 9 wide, x 50 is column 5.
QPoint TerminalWidget::cell_at(const QPointF& pos) const {
    return {std::clamp(int((pos.x() - margin()) / _fonts.cell_width()), 0, _cols - 1),
            std::clamp(int(pos.y() / _fonts.cell_height()), 0, _rows - 1)};
}

void TerminalWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    _selector.press(cell_at(event->position()), bool(event->modifiers() & Qt::ShiftModifier), _cols);
    update();
}

void TerminalWidget::mouseMoveEvent(QMouseEvent* event) {
    // Plain mouse movement without a drag causes no repaint.
    if (_selector.drag(cell_at(event->position()))) update();
}

void TerminalWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) _selector.release();
}

void TerminalWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    _selector.select_word(cell_at(event->position()), _cols);
    update();
}

void TerminalWidget::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    _input_method.focus_gained();
    Q_EMIT focus_gained();
}

// --- input methods ---

void TerminalWidget::inputMethodEvent(QInputMethodEvent* event) {
    const TerminalInputMethod::Taken taken = _input_method.take(*event);
    event->accept();
    // One event may both commit text and change the composition. The commit goes out first, and
    // also when the composition did not change.
    if (!taken.commit.isEmpty()) send(taken.commit.toUtf8());
    if (!taken.preedit_changed) return;
    // Composing happens at the cursor, so the view shows it.
    if (!_input_method.preedit().empty() && _view.offset() > 0) {
        _view.set_offset(0);
        sync_scroll_bar();
    }
    update();
    // Reported after the offset and the composing text are settled, so that the candidate window
    // opens beside the cursor as drawn.
    _input_method.cursor_moved(cursor_rect(), hasFocus());
}

QVariant TerminalWidget::inputMethodQuery(Qt::InputMethodQuery query) const {
    // The rectangle is widened to whole pixels, so it encloses the cell. Queries without an answer
    // here go to QWidget.
    if (auto answer = TerminalInputMethod::answer(query, cursor_rect().toAlignedRect(), _fonts.regular()))
        return *answer;
    return QWidget::inputMethodQuery(query);
}

// --- clipboard ---

void TerminalWidget::copy_selection() {
    const QString text = selected_text();
    // With nothing selected the clipboard keeps what it holds.
    if (text.isEmpty()) return;
    if (QClipboard* clipboard = QApplication::clipboard()) clipboard->setText(text);
    _selector.selection().clear();
    update();
}

void TerminalWidget::cut_selection() {
    const QString text = selected_text();
    if (text.isEmpty()) return;
    // Backspaces can only delete what the shell's line editor holds left of the
    // cursor: the selection must lie on the cursor's row and end at the cursor.
    const auto [first, last] = _selector.selection().ordered();
    // absolute_line() counts from the view's top, which lies `offset` lines above the live
    // screen's. At offset 5, row 10 of the view is 5 lines older than row 10 of the screen, and
    // adding the offset makes up for it.
    const std::int64_t cursor_line = _view.absolute_line(_screen->cursor().y) + _view.offset();
    const int cursor_x = _screen->cursor().x;
    // The end may be the cell before the cursor or the cursor's own, since a key selection
    // includes the cell it started on.
    const bool at_cursor = first.line == cursor_line && last.line == cursor_line &&
                           (last.column == cursor_x - 1 || last.column == cursor_x);
    // Elsewhere on the screen the text cannot be deleted by typing, so cutting becomes copying.
    if (!at_cursor) return copy_selection();
    if (QClipboard* clipboard = QApplication::clipboard()) clipboard->setText(text);
    // Counted in code points, not UTF-16 units: an emoji stored as two QChars gets one backspace.
    const int count = int(text.toUcs4().size());
    for (int i = 0; i < count; ++i) send(QByteArray(1, '\b'));
}

void TerminalWidget::paste() {
    QClipboard* clipboard = QApplication::clipboard();
    if (!clipboard) return;
    const QString text = clipboard->text();
    if (text.isEmpty()) return;
    paste_text(text);
}

void TerminalWidget::paste_text(const QString& text) {
    if (text.isEmpty()) return;
    // Bracketed paste is read at this moment because the running program turns it on and off. When
    // prepare() returns nothing, nothing is sent.
    if (const auto bytes = TerminalPaste::prepare(text, _screen->has_mode(terminal::modes::BRACKETED_PASTE), this))
        send(*bytes);
}

void TerminalWidget::select_all() {
    // Takes the rows now in view, not the whole history.
    _selector.select_view(_cols, _rows);
    update();
}

void TerminalWidget::clear_selection() {
    _selector.selection().clear();
    update();
}

// The history is emptied first, so that the selection is checked against the lines still kept; one
// that lies wholly on the screen survives.
void TerminalWidget::clear_scrollback() {
    _screen->history_top().clear();
    _screen->history_bottom().clear();
    _view.set_offset(0);
    _selector.forget_keys();
    _selector.selection().drop_if_gone(_view);
    sync_scroll_bar();
    update();
}

void TerminalWidget::reset_terminal() {
    _screen->reset();
    _view.set_offset(0);
    // Cleared outright, unlike in clear_scrollback(): a reset concerns the screen's own text as
    // well.
    _selector.selection().clear();
    _selector.forget_keys();
    sync_scroll_bar();
    update();
}

// --- context menu ---

QMenu* TerminalWidget::build_context_menu() {
    return TerminalContextMenu::build(*this, _user_passwords, _vault_unlocked);
}

void TerminalWidget::contextMenuEvent(QContextMenuEvent* event) {
    // exec() runs its own event loop, during which the menu can be destroyed along with its
    // parent. The QPointer is then null, and deleting null does nothing.
    QPointer<QMenu> menu = build_context_menu();
    menu->exec(event->globalPos());
    delete menu.data();
}

}  // namespace marivelt
