#pragma once

#include "ui/sftp/panes/local_file_entry.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPushButton;

namespace marivelt {

class ElidedLabel;
class LocalFileModel;
class SftpTable;

// The local pane of an SFTP tab: one local folder, browsed, changed and dragged from.
// Everything it does is local and synchronous.
class LocalBrowser : public QWidget {
    Q_OBJECT
public:
    // Without a start folder the pane starts in the user's home folder.
    explicit LocalBrowser(const QString& start_folder = {}, QWidget* parent = nullptr);

    QString current_path() const { return _current; }
    void navigate(const QString& folder);
    // Lists the current folder again; the selection, the current row and the scroll position
    // stay on the same names.
    void refresh();
    QList<LocalFileEntry> selected_entries() const;
    SftpTable* table() const { return _table; }
    LocalFileModel* model() const { return _model; }

    void new_folder();
    void rename_entry(const LocalFileEntry& entry);
    void delete_entries(const QList<LocalFileEntry>& entries);
    void go_up();
    void toggle_hidden();

signals:
    void focused();
    void sftp_drop_requested(const QStringList& remote_paths);
    void path_changed(const QString& folder);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void show_context_menu(const QPoint& position);
    void open_row(int row);

    QString _current;
    bool _show_hidden = false;
    LocalFileModel* _model;
    SftpTable* _table;
    ElidedLabel* _path_line;
    QPushButton* _hidden_button;
};

}  // namespace marivelt
