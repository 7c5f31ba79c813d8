#pragma once

#include "protocols/sftp/file_entry.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QPushButton;

namespace marivelt {

class ElidedLabel;
class RemoteFileModel;
class SFTPSession;
class SftpTable;

// The remote pane of an SFTP tab: one folder of the server, listed through the tab's
// session. Transfers are only requested here; the dual pane relays them.
class FileBrowser : public QWidget {
    Q_OBJECT
public:
    explicit FileBrowser(std::shared_ptr<SFTPSession> session, QWidget* parent = nullptr);

    // Changes to `path` (relative to the current folder) when given, then lists the
    // current folder; failures are toasts and keep the previous listing.
    QCoro::Task<> navigate(std::optional<QString> path = std::nullopt);
    QList<FileEntry> selected_entries() const;
    SftpTable* table() const { return _table; }
    RemoteFileModel* model() const { return _model; }
    QString path_line_text() const;

    void new_folder();
    void rename_entry(const FileEntry& entry);
    void delete_entries(const QList<FileEntry>& entries);
    void toggle_hidden();

    // Open the remote editor and the permissions dialog; their menu items and the
    // double-click on a file show only when set. They start as edit_file and edit_permissions.
    std::function<void(const FileEntry&)> open_editor;
    std::function<void(const FileEntry&)> open_permissions;
    // Sends the files chosen with Upload; starts as one upload request each into the current
    // folder. The dual pane sets it so that name clashes are asked about.
    std::function<void(const QStringList&)> upload_files;

signals:
    void transfer_requested(const QString& direction, const QString& local_path, const QString& remote_path);
    void local_drop_requested(const QStringList& local_paths);
    void focused();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void start_navigate(std::optional<QString> path = std::nullopt);
    void open_row(int row);
    // A link to a folder is entered, any other link opened as a file.
    QCoro::Task<> open_link(FileEntry entry);
    void choose_uploads();
    void show_context_menu(const QPoint& position);
    QCoro::Task<> make_folder(QString name);
    QCoro::Task<> rename_to(QString old_path, QString folder, QString name);
    QCoro::Task<> remove_all(QList<FileEntry> entries);
    void edit_file(const FileEntry& entry);
    QCoro::Task<> edit_permissions(FileEntry entry);

    std::shared_ptr<SFTPSession> _session;
    bool _show_hidden = false;
    RemoteFileModel* _model;
    SftpTable* _table;
    ElidedLabel* _path_line;
    QPushButton* _hidden_button;
};

}  // namespace marivelt
