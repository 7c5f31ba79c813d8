#pragma once

#include "protocols/ssh/async_lock.h"
#include "ui/sftp/editor/remote_file_stamp.h"
#include "ui/sftp/editor/remote_file_text.h"

#include <QDialog>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace marivelt {

class SFTPSession;

// A modal dialog over one remote file as plain text: loads it at construction, writes
// it back on Save or Ctrl+S. A save of an unchanged document writes nothing; one over a file
// changed on the server since it was read asks first. Closing drops unsaved edits without asking.
class RemoteTextEditor : public QDialog {
    Q_OBJECT
public:
    RemoteTextEditor(std::shared_ptr<SFTPSession> session, QString remote_path, QWidget* parent = nullptr);

    QPlainTextEdit* editor() const { return _editor; }
    QPushButton* save_button() const { return _save; }
    QLabel* status_label() const { return _status; }

    void save();

private:
    enum class ChangedAnswer { overwrite, reload, cancel };
    // What a save knows of the file; shared with saves that outlive the dialog.
    struct FileState {
        AsyncLock saving;  // one save at a time, in the order they were asked for
        RemoteFileText file;
        RemoteFileStamp stamp;
    };

    QCoro::Task<> load();
    QCoro::Task<> write(QString document_text);
    ChangedAnswer ask_about_change();
    // `color` is a palette colour, read again after a theme change.
    void set_status(const QString& text, const QString* color);

    std::shared_ptr<SFTPSession> _session;
    QString _path;
    std::shared_ptr<FileState> _state;
    QPlainTextEdit* _editor;
    QLabel* _status;
    QPushButton* _save;
};

}  // namespace marivelt
