#pragma once

#include "base/config.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace marivelt {

class UpdateManager;

// Offers one release and walks the user through download, verification and
// installation. A forced dialog cannot be dismissed: its only ways out are installing
// or quitting the application. Built anew for each showing and run modally.
class UpdateDialog : public QDialog {
    Q_OBJECT

public:
    UpdateDialog(const Json& manifest, UpdateManager& update_manager, bool forced = false, QWidget* parent = nullptr);

    bool is_forced() const { return _forced; }
    std::optional<QString> package_path() const { return _package_path; }

    QPushButton* later_button() const { return _later; }
    QPushButton* update_button() const { return _update; }
    QPushButton* install_button() const { return _install; }
    QProgressBar* progress_bar() const { return _progress; }
    QLabel* status_label() const { return _status; }

    // The status text for a download at `done` of `total` bytes (total 0: unknown).
    static QString progress_text(qint64 done, qint64 total);
    // The bar's value, 0 to 100 whatever the counts (0 without a total).
    static int progress_percent(qint64 done, qint64 total);
    // The line a user may paste into a root shell to install the package by hand.
    static QString manual_install_text(const QString& package_path);

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void start_download();
    void install();
    void quit_application();
    void on_progress(qint64 done, qint64 total);
    void on_complete(const QString& path);
    void on_failed(const QString& error);
    // `color` is asked again after a theme change.
    void show_status(const QString& text, std::function<QString()> color);

    Json _manifest;
    UpdateManager& _manager;
    bool _forced = false;
    bool _leaving = false;
    bool _installing = false;
    std::optional<QString> _package_path;

    QLabel* _status = nullptr;
    QProgressBar* _progress = nullptr;
    QPushButton* _later = nullptr;
    QPushButton* _update = nullptr;
    QPushButton* _install = nullptr;
};

}  // namespace marivelt
