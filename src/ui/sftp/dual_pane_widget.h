#pragma once

#include "protocols/sftp/file_entry.h"
#include "ui/sftp/panes/local_file_entry.h"

#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <memory>

class QLabel;

namespace marivelt {

class FileBrowser;
class LocalBrowser;
class SFTPSession;
class TransferClashes;

// The body of one SFTP tab: the local pane left, the remote pane right, a file-manager
// keymap over both (F2 rename, F5 copy, F6 move, F7 new folder, F8 delete, Tab switch),
// copies and drops turned into one transfer request per file, and moves done directly.
class DualPaneWidget : public QWidget {
    Q_OBJECT
public:
    DualPaneWidget(std::shared_ptr<SFTPSession> session, const QString& remote_label, const QString& local_start = {},
                   QWidget* parent = nullptr);

    QCoro::Task<> navigate_remote();
    void refresh_remote();
    void refresh_local();

    LocalBrowser* local_pane() const { return _local; }
    FileBrowser* remote_pane() const { return _remote; }
    QString active_pane() const { return _active; }

    void copy_selection();
    void move_selection();

signals:
    void transfer_requested(const QString& direction, const QString& local_path, const QString& remote_path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A local file or folder to send: its path, its name at the target, and whether it is a folder.
    struct Outgoing {
        QString path;
        QString name;
        bool folder = false;
    };

    void set_active(const QString& pane);
    // Uploads into the remote `folder`, listed once for name clashes; folders one after another.
    QCoro::Task<> upload_items(QList<Outgoing> items, QString folder, std::shared_ptr<TransferClashes> clashes);
    void upload_local_paths(const QStringList& paths);
    QCoro::Task<> download_entries(QList<FileEntry> entries, QString local_folder,
                                   std::shared_ptr<TransferClashes> clashes);
    QCoro::Task<> upload_tree(QString local_folder, QString remote_parent, std::shared_ptr<TransferClashes> clashes);
    QCoro::Task<> download_tree(QString remote_folder, QString local_parent, std::shared_ptr<TransferClashes> clashes);
    QCoro::Task<> handle_remote_drop(QStringList remote_paths);
    QCoro::Task<> move_local(QList<LocalFileEntry> entries);
    QCoro::Task<> move_remote(QList<FileEntry> entries);
    QCoro::Task<> refresh_both();

    std::shared_ptr<SFTPSession> _session;
    QString _active = QStringLiteral("local");
    LocalBrowser* _local;
    FileBrowser* _remote;
    QLabel* _local_header;
    QLabel* _remote_header;
};

}  // namespace marivelt
