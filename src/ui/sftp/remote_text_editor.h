#pragma once

#include "ui/sftp/remote_file_text.h"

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
// it back on Save or Ctrl+S. Closing drops unsaved edits without asking.
class RemoteTextEditor : public QDialog {
    Q_OBJECT
public:
    RemoteTextEditor(std::shared_ptr<SFTPSession> session, QString remote_path, QWidget* parent = nullptr);

    QPlainTextEdit* editor() const { return _editor; }
    QPushButton* save_button() const { return _save; }
    QLabel* status_label() const { return _status; }

    void save();

private:
    QCoro::Task<> load();
    QCoro::Task<> write(QString document_text);
    void set_status(const QString& text, const QString& color);

    std::shared_ptr<SFTPSession> _session;
    QString _path;
    RemoteFileText _file;
    QPlainTextEdit* _editor;
    QLabel* _status;
    QPushButton* _save;
};

}  // namespace marivelt
