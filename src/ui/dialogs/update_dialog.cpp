/*
 * Presents one release with its versions, notes and size, then takes the user from download to
 * launching the installer. The buttons start coroutine tasks on the update manager, and its
 * progress, completion and failure signals come back to handlers here that decide which buttons
 * are visible. The stored package path marks a finished download: on_complete sets it, on_failed
 * clears it and install does nothing without it. In forced mode reject and closeEvent refuse to
 * end the dialog until quit_application has set the leaving flag.
 */
#include "ui/dialogs/update_dialog.h"

#include "base/constants.h"
#include "core/updates/update_manager.h"
#include "ui/main_window.h"
#include "ui/themes/readable_color.h"
#include "ui/themes/theme_follower.h"
#include "utils/async_task.h"
#include "utils/shell_quote.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace marivelt {

namespace {

constexpr double BYTES_PER_MB = 1048576.0;

// Gives an empty string both for a missing key and for a value that is not a string; the type is
// checked first because converting a number or null to a string would throw.
QString text_of(const Json& manifest, const char* key) {
    const auto found = manifest.find(key);
    if (found == manifest.end() || !found->is_string()) return {};
    return QString::fromStdString(found->get<std::string>());
}

// Counts in units of 1048576 bytes with one decimal: 1572864 bytes become "1.5".
QString megabytes(qint64 bytes) {
    return QString::number(double(bytes) / BYTES_PER_MB, 'f', 1);
}

// `background` is one of the palette colours, read again after a theme change. The border in
// the fill's own colour makes the button as tall as the outlined one beside it: a row is no
// taller than its lowest fixed-height button, and would cut the other.
QPushButton* filled_button(const QString& text, const QString* background, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setCursor(Qt::PointingHandCursor);
    // The address of the colour is captured, not its value, so the string it points to has to live
    // as long as the button.
    ThemeFollower::set_style_sheet(button, [background] {
        return QStringLiteral(
                   "QPushButton { background: %1; color: %2; font-weight: 600; "
                   "border: 1px solid %1; border-radius: 6px; padding: 8px 16px; }"
                   "QPushButton:disabled { opacity: 0.6; }")
            .arg(*background, readable_on(*background, QStringLiteral("#ffffff")));
    });
    return button;
}

// Starts with the widget itself and climbs through its parents. The result is null for a null
// widget or when no main window is among them.
MainWindow* main_window_above(QWidget* widget) {
    for (QWidget* current = widget; current; current = current->parentWidget()) {
        if (auto* window = qobject_cast<MainWindow*>(current)) return window;
    }
    return nullptr;
}

}  // namespace

// 5242880 of 20971520 bytes reads "5.0 / 20.0 MB"; a total of zero or less leaves just the amount
// received.
QString UpdateDialog::progress_text(qint64 done, qint64 total) {
    if (total > 0) return QStringLiteral("Downloading… %1 / %2 MB").arg(megabytes(done), megabytes(total));
    return QStringLiteral("Downloading… %1 MB").arg(megabytes(done));
}

QString UpdateDialog::manual_install_text(const QString& package_path) {
    // The name comes from the manifest and the line goes into a root shell: quoted.
    return QStringLiteral("Install manually: sudo dpkg -i ") + shell_quote(package_path);
}

// The manifest is copied because each download, a retry included, starts from it later. The
// manager is held by reference and has to outlive the dialog.
UpdateDialog::UpdateDialog(const Json& manifest, UpdateManager& update_manager, bool forced, QWidget* parent)
    : QDialog(parent), _manifest(manifest), _manager(update_manager), _forced(forced) {
    setWindowTitle(QStringLiteral("Update"));
    // A starting size only: larger fonts grow the dialog rather than cut its content.
    resize(480, 340);
    ThemeFollower::set_style_sheet(
        this, [] { return QStringLiteral("QDialog { background: %1; }").arg(Colors::BG_PRIMARY); });
    // Naming the hints explicitly leaves the title without a close button. Other ways of closing,
    // such as Escape, are turned down in reject and closeEvent.
    if (_forced) setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("Update available"), this);
    ThemeFollower::set_style_sheet(title, [] {
        return QStringLiteral("font-size: 16px; font-weight: 700; color: %1; background: transparent;")
            .arg(Colors::TEXT_PRIMARY);
    });
    layout->addWidget(title);

    QString remote = text_of(manifest, "version");
    // The question mark covers a missing key alone; a version that is present but empty or not a
    // string leaves nothing after the "v".
    if (remote.isEmpty() && !manifest.contains("version")) remote = QStringLiteral("?");
    auto* versions = new QLabel(QStringLiteral("v%1  →  v%2").arg(QString::fromUtf8(APP_VERSION), remote), this);
    versions->setObjectName(QStringLiteral("versions"));
    ThemeFollower::set_style_sheet(versions, [] {
        return QStringLiteral("font-size: 14px; font-weight: 600; color: %1; background: transparent;")
            .arg(readable_on(Colors::BG_PRIMARY, Colors::ACCENT));
    });
    layout->addWidget(versions);

    QStringList notes;
    const QString date = text_of(manifest, "release_date");
    const QString release_notes = text_of(manifest, "release_notes");
    if (!date.isEmpty()) notes << QStringLiteral("Release date: ") + date;
    if (!release_notes.isEmpty()) notes << release_notes;
    QScrollArea* notes_area = nullptr;
    if (!notes.isEmpty()) {
        // Notes of any length scroll inside the fixed-size dialog.
        notes_area = new QScrollArea(this);
        notes_area->setObjectName(QStringLiteral("notesArea"));
        notes_area->setWidgetResizable(true);
        notes_area->setFrameShape(QFrame::NoFrame);
        notes_area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        notes_area->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        notes_area->viewport()->setAutoFillBackground(false);
        // Made without a parent, since setWidget below hands the label to the scroll area.
        auto* label = new QLabel(notes.join(QLatin1Char('\n')));
        label->setObjectName(QStringLiteral("notes"));
        label->setWordWrap(true);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        ThemeFollower::set_style_sheet(label, [] {
            return QStringLiteral("font-size: 12px; color: %1; background: transparent;").arg(Colors::TEXT_SECONDARY);
        });
        notes_area->setWidget(label);
        layout->addWidget(notes_area, 1);
    }

    const std::optional<Json> entry = _manager.get_download_info(manifest);
    // value() throws on anything but an object, so an entry of another shape gets no size line.
    if (entry && entry->is_object()) {
        const Json size = entry->value("size_bytes", Json(0));
        // A size that is missing or not an integer counts as 0 and is shown as "0.0 MB".
        const qint64 bytes = size.is_number_integer() ? size.get<qint64>() : 0;
        auto* label = new QLabel(QStringLiteral("Size: %1 MB").arg(megabytes(bytes)), this);
        label->setObjectName(QStringLiteral("size"));
        ThemeFollower::set_style_sheet(label, [] {
            return QStringLiteral("font-size: 12px; color: %1; background: transparent;").arg(quiet_text());
        });
        layout->addWidget(label);
    }
    // Something has to take up the spare height: the notes area does so through its stretch
    // factor, and this blank stretch does when there are no notes.
    if (!notes_area) layout->addStretch(1);

    _progress = new QProgressBar(this);
    _progress->setRange(0, 100);
    _progress->setFixedHeight(18);
    _progress->setAlignment(Qt::AlignCenter);
    ThemeFollower::set_style_sheet(_progress, [] {
        return QStringLiteral(
                   "QProgressBar { background: %1; border: 1px solid %2; border-radius: 4px; "
                   "font-size: 11px; color: %3; }"
                   "QProgressBar::chunk { background: %4; border-radius: 3px; }")
            .arg(Colors::BG_SURFACE, control_edge(), Colors::TEXT_PRIMARY, Colors::ACCENT);
    });
    _progress->hide();
    layout->addWidget(_progress);

    _status = new QLabel(this);
    _status->setWordWrap(true);
    _status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    show_status({}, quiet_text);
    // show_status gives the label its style but also makes it visible, so it is hidden again until
    // there is something to report.
    _status->hide();
    layout->addWidget(_status);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    // A forced update can be quit but never put off.
    _later = new QPushButton(_forced ? QStringLiteral("Quit") : QStringLiteral("Later"), this);
    _later->setAutoDefault(false);
    ThemeFollower::set_style_sheet(_later, [] {
        return QStringLiteral(
                   "QPushButton { background: transparent; color: %1; border: 1px solid %2; "
                   "border-radius: 6px; padding: 8px 16px; }")
            .arg(quiet_text(), Colors::BORDER);
    });
    _update = filled_button(QStringLiteral("Update now"), &Colors::ACCENT, this);
    _update->setDefault(true);
    _install = filled_button(QStringLiteral("Install and restart"), &Colors::SUCCESS, this);
    _install->setAutoDefault(false);
    _install->hide();
    buttons->addWidget(_later);
    buttons->addWidget(_update);
    buttons->addWidget(_install);
    layout->addLayout(buttons);

    // The button needs a different target per mode: in a forced dialog reject returns without
    // effect until the leaving flag is set, and quit_application is what sets it.
    if (_forced) {
        connect(_later, &QPushButton::clicked, this, &UpdateDialog::quit_application);
    } else {
        connect(_later, &QPushButton::clicked, this, &UpdateDialog::reject);
    }
    connect(_update, &QPushButton::clicked, this, &UpdateDialog::start_download);
    connect(_install, &QPushButton::clicked, this, &UpdateDialog::install);
    // These follow the manager, not one request, so a download it was already running is reported
    // here too.
    connect(&_manager, &UpdateManager::download_progress, this, &UpdateDialog::on_progress);
    connect(&_manager, &UpdateManager::download_complete, this, &UpdateDialog::on_complete);
    connect(&_manager, &UpdateManager::download_failed, this, &UpdateDialog::on_failed);
    // Polished first, so the hint counts the style sheet's fonts.
    ensurePolished();
    // Each dimension grows on its own: a hint of 520 by 300 turns 480 by 340 into 520 by 340.
    resize(size().expandedTo(sizeHint()));
}

// Escape and the Later button end up here. quit_application ends the dialog with done() instead,
// after setting the flag.
void UpdateDialog::reject() {
    if (_forced && !_leaving) return;
    QDialog::reject();
}

// Ignoring the event keeps the window open when the window system asks a forced dialog to close.
void UpdateDialog::closeEvent(QCloseEvent* event) {
    if (_forced && !_leaving) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void UpdateDialog::show_status(const QString& text, std::function<QString()> color) {
    _status->setText(text);
    // The colour function is stored and called again later, so it must not refer to locals of the
    // caller.
    ThemeFollower::set_style_sheet(_status, [color = std::move(color)] {
        return QStringLiteral("font-size: 12px; color: %1; background: transparent;").arg(color());
    });
    _status->show();
}

// Later stays disabled until on_complete or on_failed enables it, so the flow depends on one of
// those signals arriving. This also serves as the retry, which is why the bar goes back to 0.
void UpdateDialog::start_download() {
    _update->setEnabled(false);
    _update->setText(QStringLiteral("Downloading…"));
    _later->setEnabled(false);
    _progress->setValue(0);
    _progress->show();
    show_status(QStringLiteral("Downloading update…"), quiet_text);
    // The manager reports through its signals; a second request while one runs is
    // ignored there and this dialog follows the running one.
    start_task([](UpdateManager& manager, Json manifest) -> QCoro::Task<> {
        // Manager and manifest are parameters, not captures: the coroutine frame keeps its
        // parameters, while captures would die with the temporary lambda. The manifest is a copy,
        // so moving it leaves the dialog's own intact for a retry.
        co_await manager.download_update(std::move(manifest));
    }(_manager, _manifest));
}

int UpdateDialog::progress_percent(qint64 done, qint64 total) {
    if (total <= 0) return 0;
    // Keeps a count beyond the total from passing 100: 300 of 200 is treated as 200, while 50 of
    // 200 gives 25.
    done = std::clamp<qint64>(done, 0, total);
    if (done <= std::numeric_limits<qint64>::max() / 100) return int(done * 100 / total);
    // Counts this large only come from a manifest's word: done times 100 would overflow.
    return int(std::min<qint64>(100, done / (total / 100)));
}

void UpdateDialog::on_progress(qint64 done, qint64 total) {
    // Without a known total the bar keeps its value and the text alone shows movement.
    if (total > 0) _progress->setValue(progress_percent(done, total));
    // Sets the text directly, which keeps the current colour and avoids rebuilding the style sheet
    // on each progress signal.
    _status->setText(progress_text(done, total));
}

void UpdateDialog::on_complete(const QString& path) {
    _package_path = path;
    // A download of unknown size has left the bar at 0, so it is filled here explicitly.
    _progress->setValue(100);
    show_status(QStringLiteral("Download complete — ready to install."), quiet_text);
    _update->hide();
    _install->show();
    // Enter now installs, as the button that was the default has just been hidden.
    _install->setDefault(true);
    _later->setEnabled(true);
}

// Can also arrive after on_complete, when the installer launch finds the package changed. It
// therefore undoes the install state and brings back the download button as Retry.
void UpdateDialog::on_failed(const QString& error) {
    // A package that failed its last check is gone: what is left is downloading again.
    _package_path.reset();
    show_status(QStringLiteral("Error: ") + error, [] { return Colors::DANGER; });
    _install->hide();
    _update->show();
    _update->setEnabled(true);
    _update->setText(QStringLiteral("Retry"));
    _later->setEnabled(true);
    _progress->hide();
}

void UpdateDialog::install() {
    // Ignores a call without a finished package, or while an earlier launch is still awaited.
    if (!_package_path || _installing) return;
    _installing = true;
    _install->setEnabled(false);
    // The dialog is passed as a QPointer because it can be destroyed during the await. The path is
    // a copy, so on_failed may clear the stored one meanwhile.
    start_task([](QPointer<UpdateDialog> dialog, UpdateManager& manager, QString path) -> QCoro::Task<> {
        const bool launched = co_await manager.launch_installer(path);
        // Has to come before any use of the dialog after the await.
        if (!dialog) co_return;
        dialog->_installing = false;
        dialog->_install->setEnabled(true);
        if (launched) {
            dialog->quit_application();
            co_return;
        }
        // A package that changed since its check was reported as a failed download.
        if (!dialog->_package_path) co_return;
#if defined(Q_OS_LINUX)
        // The package is still in place and the button is enabled again, so the user can retry or
        // run the command shown.
        dialog->show_status(manual_install_text(path), [] { return Colors::WARNING; });
#else
        dialog->show_status(QStringLiteral("Failed to launch the installer."), [] { return Colors::WARNING; });
#endif
    }(this, _manager, *_package_path));
}

void UpdateDialog::quit_application() {
    // Set before anything else, because reject and closeEvent hold a forced dialog open while it
    // is false.
    _leaving = true;
    // Looked up before done() ends the dialog, so the last step uses nothing but this local
    // pointer. With no main window above, only the dialog closes.
    MainWindow* window = main_window_above(parentWidget());
    done(QDialog::Rejected);
    if (window) window->quit_application();
}

}  // namespace marivelt
