/*
 * Builds the editor dialog and runs its loads and saves as coroutines over the SFTP session. The
 * constructor starts load(), which fills the document and only then unlocks editing and saving.
 * Each save takes a snapshot of the document and passes it to write(), which waits for its turn,
 * compares the server's file with the stamp, and writes. File bytes, stamp and lock sit in a
 * shared state, so a save under way can finish after the dialog is gone. After each wait the
 * dialog must be checked before it is touched.
 */
#include "ui/sftp/editor/remote_text_editor.h"

#include "base/constants.h"
#include "protocols/sftp/sftp_session.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "ui/widgets/toast.h"
#include "utils/async_task.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include <functional>
#include <utility>

namespace marivelt {

namespace {

const Logger remote_text_editor_log("marivelt.ui.sftp.remote_text_editor");

// The "#bar" selector keeps the background and border off the labels and buttons inside.
// `border_side` completes a property name: "bottom" yields "border-bottom". The style is a
// function, so that the colours are read when it runs.
QWidget* bar(const QString& border_side, QWidget* parent) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(QStringLiteral("bar"));
    widget->setAttribute(Qt::WA_StyledBackground);
    ThemeFollower::set_style_sheet(widget, [border_side] {
        return QStringLiteral("QWidget#bar { background: %1; border-%2: 1px solid %3; }")
            .arg(Colors::BG_DARKER, border_side, Colors::BORDER);
    });
    return widget;
}

QPushButton* footer_button(const QString& text, std::function<QString()> style, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    // Inside a QDialog push buttons are auto-default, so Enter could otherwise press one of them.
    button->setAutoDefault(false);
    ThemeFollower::set_style_sheet(button, std::move(style));
    return button;
}

}  // namespace

RemoteTextEditor::RemoteTextEditor(std::shared_ptr<SFTPSession> session, QString remote_path, QWidget* parent)
    : QDialog(parent),
      _session(std::move(session)),
      _path(std::move(remote_path)),
      _state(std::make_shared<FileState>()) {
    setWindowTitle("Edit: " + _path.section(QLatin1Char('/'), -1));
    setMinimumSize(700, 500);
    resize(900, 600);
    // Qt style sheets spell the "::" of a namespaced class name as "--".
    ThemeFollower::set_style_sheet(
        this, [] { return QStringLiteral("marivelt--RemoteTextEditor { background: %1; }").arg(Colors::BG_PRIMARY); });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    QWidget* header = bar(QStringLiteral("bottom"), this);
    header->setFixedHeight(40);
    auto* header_row = new QHBoxLayout(header);
    header_row->setContentsMargins(16, 0, 16, 0);
    auto* path_label = new QLabel(_path, header);
    // Plain text, so that a path containing markup characters is shown literally.
    path_label->setTextFormat(Qt::PlainText);
    ThemeFollower::set_style_sheet(path_label, [] {
        return QStringLiteral("QLabel { font-family: 'JetBrains Mono'; font-size: 12px; color: %1; }")
            .arg(Colors::TEXT_SECONDARY);
    });
    _status = new QLabel(header);
    _status->setTextFormat(Qt::PlainText);
    header_row->addWidget(path_label, 1);
    header_row->addWidget(_status);
    layout->addWidget(header);
    set_status(QStringLiteral("Loading..."), &Colors::TEXT_MUTED);

    _editor = new QPlainTextEdit(this);
    _editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    _editor->setTabStopDistance(32);
    // Stays read-only until load() succeeds; save() relies on this flag to refuse an early Ctrl+S.
    _editor->setReadOnly(true);
    ThemeFollower::set_style_sheet(_editor, [] {
        return QStringLiteral(
                   "QPlainTextEdit { font-family: 'JetBrains Mono'; font-size: 12pt; background: %1; color: %2;"
                   " border: none; padding: 12px;"
                   " selection-background-color: %3; }")
            .arg(Colors::BG_SURFACE, Colors::TEXT_PRIMARY, Colors::ACCENT);
    });
    layout->addWidget(_editor, 1);

    QWidget* footer = bar(QStringLiteral("top"), this);
    footer->setFixedHeight(48);
    auto* footer_row = new QHBoxLayout(footer);
    footer_row->setContentsMargins(16, 0, 16, 0);
    footer_row->setSpacing(8);
    footer_row->addStretch(1);
    auto* close = footer_button(
        QStringLiteral("Close"),
        [] {
            return QStringLiteral(
                       "QPushButton { font-size: 12px; color: %1; background: %2; border: 1px solid %3;"
                       " border-radius: 6px; padding: 6px 16px; } QPushButton:hover { background: %4; }")
                .arg(Colors::TEXT_SECONDARY, Colors::BG_HOVER, Colors::BORDER, Colors::BG_ACTIVE);
        },
        footer);
    _save = footer_button(
        QStringLiteral("Save"),
        [] {
            // The numbers, not their order in the text, pick the arguments: %5, the text colour
            // readable on the accent, comes last in the list.
            return QStringLiteral(
                       "QPushButton { font-size: 12px; font-weight: 600; color: %5; background: %1; border: none;"
                       " border-radius: 6px; padding: 6px 16px; } QPushButton:hover { background: %2; }"
                       " QPushButton:disabled { background: %3; color: %4; }")
                .arg(Colors::ACCENT, Colors::ACCENT_HOVER, Colors::BG_HOVER, Colors::TEXT_MUTED,
                     readable_on(Colors::ACCENT, QStringLiteral("#ffffff")));
        },
        footer);
    _save->setEnabled(false);
    footer_row->addWidget(close);
    footer_row->addWidget(_save);
    layout->addWidget(footer);

    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(_save, &QPushButton::clicked, this, &RemoteTextEditor::save);
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    connect(shortcut, &QShortcut::activated, this, &RemoteTextEditor::save);

    // Comes last because load() writes to the editor, the status label and the Save button, which
    // must all exist by then.
    start_task(load());
}

// The style function keeps the pointer and reads through it again later, so `color` must point to
// something that outlives the label, such as a Colors member, never a local string.
void RemoteTextEditor::set_status(const QString& text, const QString* color) {
    _status->setText(text);
    ThemeFollower::set_style_sheet(
        _status, [color] { return QStringLiteral("QLabel { font-size: 11px; color: %1; }").arg(*color); });
}

// Runs at construction and again when the user picks Reload. The session and path are copied into
// the coroutine because the dialog may be destroyed during either wait; `self` then turns null and
// the result is dropped.
QCoro::Task<> RemoteTextEditor::load() {
    QPointer<RemoteTextEditor> self = this;
    std::shared_ptr<SFTPSession> session = _session;
    const QString path = _path;
    QByteArray bytes;
    std::optional<SftpAttributes> seen;
    try {
        // Stamped before the read: a change in between makes the next save ask, never slip through.
        QCoro::Task<std::optional<SftpAttributes>> status = session->stat(path);
        seen = co_await status;
        QCoro::Task<QByteArray> reading = session->read_file(path);
        bytes = co_await reading;
    } catch (const InvalidArgumentError& too_large) {
        if (!self) co_return;
        const QString message = QString::fromUtf8(too_large.what());
        self->set_status(message, &Colors::DANGER);
        // The message replaces the document while the editor is still read-only and Save disabled,
        // so it cannot be saved as the file's content.
        self->_editor->setPlainText("Cannot open: " + message);
        co_return;
    } catch (const std::exception& error) {
        remote_text_editor_log.exception(error, "Failed to read file: %s", path);
        if (!self) co_return;
        self->set_status(QStringLiteral("Error"), &Colors::DANGER);
        self->_editor->setPlainText("Failed to read file:\n" + QString::fromUtf8(error.what()));
        co_return;
    }
    if (!self) co_return;
    FileState& state = *self->_state;
    state.file = RemoteFileText(std::move(bytes));
    state.stamp = RemoteFileStamp::of(seen);
    self->_editor->setPlainText(state.file.text());
    // Taken from the document after setPlainText(), since the document holds line breaks as
    // U+2029. With the decoded text as baseline, any file with line breaks would look edited.
    state.file.set_document_baseline(self->_editor->document()->toRawText());
    self->_editor->setReadOnly(false);
    self->_save->setEnabled(true);
    self->set_status(QStringLiteral("%1 bytes").arg(state.file.byte_count()), &Colors::TEXT_MUTED);
}

void RemoteTextEditor::save() {
    // The disabled Save button does not stop the Ctrl+S shortcut, so this test does. A Ctrl+S
    // during a running save passes it and queues a further write behind the lock.
    if (_editor->isReadOnly()) return;
    // The raw text keeps no-break spaces, which toPlainText() turns into blanks.
    start_task(write(_editor->document()->toRawText()));
}

RemoteTextEditor::ChangedAnswer RemoteTextEditor::ask_about_change() {
    // exec() runs a nested event loop in which the dialog, and this box as its child, can be
    // destroyed; the guarded pointer shows that afterwards.
    QPointer<QMessageBox> box =
        new QMessageBox(QMessageBox::Warning, QStringLiteral("File Changed"),
                        "'" + _path.section(QLatin1Char('/'), -1) +
                            "' was changed on the server after it was opened. Overwrite those changes?",
                        QMessageBox::NoButton, this);
    QPushButton* overwrite = box->addButton(QStringLiteral("Overwrite"), QMessageBox::DestructiveRole);
    QPushButton* reload = box->addButton(QStringLiteral("Reload"), QMessageBox::ResetRole);
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    // Enter and Escape both land on Cancel, so overwriting or dropping edits takes a deliberate
    // choice.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    box->exec();
    if (!box) return ChangedAnswer::cancel;  // the editor closed meanwhile
    const QAbstractButton* chosen = box->clickedButton();
    delete box;
    if (chosen == overwrite) return ChangedAnswer::overwrite;
    if (chosen == reload) return ChangedAnswer::reload;
    return ChangedAnswer::cancel;
}

// Saves one snapshot of the document. Everything needed after the first wait is held by the
// coroutine itself: the text by value, the session and file state through shared pointers. Dialog
// members are used directly only before that wait, and through `self` afterwards.
QCoro::Task<> RemoteTextEditor::write(QString document_text) {
    QPointer<RemoteTextEditor> self = this;
    std::shared_ptr<SFTPSession> session = _session;
    std::shared_ptr<FileState> state = _state;
    const QString path = _path;
    _save->setEnabled(false);
    set_status(QStringLiteral("Saving..."), &Colors::TEXT_MUTED);
    co_await state->saving.acquire();
    // Frees the lock on every way out, including the early returns. It is declared after `state`
    // and so destroyed before it, while the lock still exists.
    struct Release {
        AsyncLock& lock;
        ~Release() { lock.release(); }
    } release{state->saving};
    // Starts as saved and changes only when the write is to be skipped; choosing Overwrite leaves
    // it as it is.
    enum class Outcome { saved, unchanged, cancelled, reload } outcome = Outcome::saved;
    std::optional<QString> failure;
    try {
        // Computed after taking the lock, so a queued save compares against the bytes its
        // predecessor has just written. Throws if a typed character does not fit the encoding, for
        // example a euro sign in a Latin-1 file.
        QByteArray bytes = state->file.bytes_for(document_text);
        if (bytes == state->file.bytes()) {
            // Writing the loaded bytes back would undo whatever changed the file since.
            outcome = Outcome::unchanged;
        } else {
            QCoro::Task<std::optional<SftpAttributes>> checking = session->stat(path);
            if (state->stamp.changed_in(co_await checking)) {
                // With the dialog gone there is nobody to ask, so a changed file is left alone.
                // The lock stays held while the question is open, and later saves wait for the
                // answer.
                const ChangedAnswer answer = self ? self->ask_about_change() : ChangedAnswer::cancel;
                if (answer == ChangedAnswer::cancel) outcome = Outcome::cancelled;
                if (answer == ChangedAnswer::reload) outcome = Outcome::reload;
            }
            if (outcome == Outcome::saved) {
                QCoro::Task<> written = session->write_file(path, bytes);
                co_await written;
                // Recorded directly after the write, before the next wait, so a failing stat
                // cannot leave the old bytes on record.
                state->file.saved(document_text, std::move(bytes));
                // The old stamp describes content that was just replaced. Should the stat below
                // throw, the empty stamp compares no fields, and the next save does not mistake
                // this write for someone else's.
                state->stamp = {};
                QCoro::Task<std::optional<SftpAttributes>> stamping = session->stat(path);
                state->stamp = RemoteFileStamp::of(co_await stamping);
            }
        }
    } catch (const std::exception& error) {
        remote_text_editor_log.exception(error, "Failed to save file: %s", path);
        failure = QString::fromUtf8(error.what());
    }
    // Shown before the check of `self`, so a failure is reported even when the dialog has been
    // closed.
    if (failure) ToastManager::instance().show_toast("Save failed: " + *failure, QStringLiteral("error"), 5000);
    if (!self) co_return;
    if (failure) {
        self->set_status(QStringLiteral("Save failed"), &Colors::DANGER);
    } else if (outcome == Outcome::unchanged) {
        self->set_status(QStringLiteral("No changes"), &Colors::TEXT_MUTED);
    } else if (outcome == Outcome::cancelled) {
        self->set_status(QStringLiteral("Not saved"), &Colors::TEXT_MUTED);
    } else if (outcome == Outcome::reload) {
        // Locks the document again, as at construction, because load() is about to replace it.
        self->_editor->setReadOnly(true);
        self->set_status(QStringLiteral("Loading..."), &Colors::TEXT_MUTED);
        start_task(self->load());
        // Skips enabling Save below; load() does that once the new text is in place.
        co_return;
    } else {
        self->set_status(QStringLiteral("Saved"), &Colors::SUCCESS);
    }
    self->_save->setEnabled(true);
}

}  // namespace marivelt
