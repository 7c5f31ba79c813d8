#pragma once

#include <QWidget>

class QPushButton;

namespace marivelt {

class ElidedLabel;

// The two-row toolbar of an SFTP pane: "..", "Refresh", "New Folder", optionally
// "Upload", the hidden-files toggle; below them the path line and its copy button.
class SftpToolbar : public QWidget {
    Q_OBJECT
public:
    explicit SftpToolbar(bool with_upload, QWidget* parent = nullptr);

    QPushButton* up_button() const { return _up; }
    QPushButton* refresh_button() const { return _refresh; }
    QPushButton* new_folder_button() const { return _new_folder; }
    QPushButton* upload_button() const { return _upload; }  // null without upload
    QPushButton* hidden_button() const { return _hidden; }
    QPushButton* copy_button() const { return _copy; }
    ElidedLabel* path_line() const { return _path_line; }

private:
    QPushButton* _up;
    QPushButton* _refresh;
    QPushButton* _new_folder;
    QPushButton* _upload = nullptr;
    QPushButton* _hidden;
    QPushButton* _copy;
    ElidedLabel* _path_line;
};

}  // namespace marivelt
