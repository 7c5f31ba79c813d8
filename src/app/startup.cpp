#include "app/startup.h"

#include "app/application.h"
#include "app/broken_pipes.h"
#include "app/data_folder_lock.h"
#include "app/quit_signals.h"
#include "app/single_instance.h"
#include "base/constants.h"
#include "base/setting_ranges.h"
#include "core/backup/backup_manager.h"
#include "core/database/database_error.h"
#include "ui/main_window.h"
#include "ui/splash_screen.h"
#include "ui/themes/theme_manager.h"
#include "ui/widgets/plain_text.h"
#include "ui/widgets/screen_fit.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>

namespace marivelt {

namespace {

const Logger startup_log("main");

// Longer than a quit that waits for a sync run and then for the workers takes.
constexpr std::chrono::seconds WAIT_FOR_RUNNING_INSTANCE{120};
constexpr std::chrono::milliseconds FOLDER_POLL_INTERVAL{50};

void require_writable_folder(const QString& folder) {
#ifdef Q_OS_UNIX
    // Asked of the system, which knows read-only mounts, owners and access lists alike.
    if (::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK | X_OK, AT_EACCESS) == 0) return;
    throw IoError(QStringLiteral("The data folder %1 cannot be written: %2")
                      .arg(folder, QString::fromLocal8Bit(std::strerror(errno))));
#else
    Q_UNUSED(folder);
#endif
}

}  // namespace

QString database_aside_path(const QString& db_path) {
    return db_path + ".broken-" + QDateTime::currentDateTimeUtc().toString("yyyyMMddTHHmmssZ");
}

QStringList move_database_aside(const QString& db_path, const QString& aside_path) {
    const QString broken = aside_path.isEmpty() ? database_aside_path(db_path) : aside_path;
    QStringList moved;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const QString from = db_path + suffix;
        if (!QFile::exists(from)) continue;
        const QString to = broken + suffix;
        if (QFile::rename(from, to)) {
            moved << to;
        } else {
            startup_log.warning("Could not move %s aside to %s", from, to);
        }
    }
    if (!moved.isEmpty()) startup_log.warning("Database moved aside as %s", broken);
    return moved;
}

StartupSequence::StartupSequence(MariveltApplication& application, MasterPasswordPrompt prompt)
    : _application(application), _prompt(std::move(prompt)) {}

StartupSequence::~StartupSequence() {
    // The services go before the application object and its worker pool.
    _controller.reset();
    // The channel goes before the folder's lock: a start that takes the folder next listens on it.
    if (_single_instance) _single_instance->close();
}

ConfigManager& StartupSequence::config() {
    return _application.config();
}

void StartupSequence::show_step(int percent, const QString& message) {
    if (_splash) _splash->update_progress(percent, message);
}

int StartupSequence::run() {
    if (hand_over_to_running_instance()) return EXIT_OK;
    listen_for_second_instances();
    finish_interrupted_restore();
    show_splash();
    load_window_icon();
    load_fonts();
    start_logging();
    apply_theme();
    // Every later step writes there (the database's log beside it, the vault key, the settings): a
    // folder that cannot be written ends the start-up with that reason rather than with whichever
    // write fails first, in a box that already wears the program's look.
    require_writable_folder(config().data_dir());
    create_task_loop();
    load_modules();
    open_database();
    if (!initialise_vault()) return EXIT_FAILED;
    create_credential_store();
    wait_minimum_splash_time();
    close_splash();
    ask_master_password();
    create_core_services();
    build_main_window();
    return run_main_window();
}

bool StartupSequence::hand_over_to_running_instance() {
    const QString data_dir = ConfigManager::default_data_dir();
    const QString name = SingleInstance::server_name(data_dir);
    // A start made while the running instance quits is the user's wish to run once that one has
    // ended: it waits for the folder rather than ending with it.
    const QDeadlineTimer give_up(WAIT_FOR_RUNNING_INSTANCE);
    bool told_closing = false;
    for (;;) {
        _folder_lock = std::make_unique<DataFolderLock>(data_dir);
        switch (_folder_lock->state()) {
            case DataFolderLock::State::Held:
                if (told_closing) startup_log.info("The instance that was quitting has ended; starting");
                return false;
            case DataFolderLock::State::Unavailable:
                startup_log.warning("No lock on the data folder %s (%s): a second start may not find this one",
                                    data_dir, _folder_lock->error());
                return false;
            case DataFolderLock::State::HeldElsewhere:
                break;
        }
        _folder_lock.reset();
        // Once the quitting instance has its raise, only its state is asked again; a start that
        // took the folder first meanwhile runs on and is raised instead.
        switch (
            SingleInstance::ask(name, told_closing ? SingleInstance::STATUS_REQUEST : SingleInstance::RAISE_REQUEST)) {
            case SingleInstance::Answer::Running:
                if (told_closing) SingleInstance::ask(name, SingleInstance::RAISE_REQUEST);
                return true;
            case SingleInstance::Answer::Closing:
                told_closing = true;
                break;
            case SingleInstance::Answer::Unreached:
                // Not listening yet (just started) or no longer (ending): the lock tells which.
                break;
        }
        if (give_up.hasExpired()) {
            if (told_closing) {
                startup_log.warning("Marivelt on the data folder %s did not end within %d s", data_dir,
                                    static_cast<int>(WAIT_FOR_RUNNING_INSTANCE.count()));
            } else {
                startup_log.warning("Marivelt already runs on the data folder %s but did not answer", data_dir);
            }
            return true;
        }
        QThread::msleep(FOLDER_POLL_INTERVAL.count());
    }
}

void StartupSequence::finish_interrupted_restore() {
    // Runs before the settings are read, so that a restored settings file is the one loaded.
    BackupManager(ConfigManager::default_data_dir()).finish_interrupted_restore();
}

void StartupSequence::listen_for_second_instances() {
    _single_instance = new SingleInstance(&_application);
    _single_instance->set_closing_check([this] { return _controller && _controller->is_quitting(); });
    // Without the folder's lock a socket found there may be another instance's own.
    if (_folder_lock && _folder_lock->state() == DataFolderLock::State::Held)
        _single_instance->listen(SingleInstance::server_name(ConfigManager::default_data_dir()));
    QObject::connect(_single_instance, &SingleInstance::raise_requested, _single_instance,
                     [this] { _on_second_instance(); });
}

void StartupSequence::show_splash() {
    _splash = std::make_unique<SplashScreen>(QString::fromLatin1(APP_VERSION));
    _splash->show();
    _splash->raise();
    show_step(2, "Starting Marivelt…");
    QCoreApplication::processEvents();
    _splash_started = std::chrono::steady_clock::now();
}

void StartupSequence::load_window_icon() {
    _application.load_window_icon();
}

int StartupSequence::font_step_percent(int index, int total) {
    return 4 + 10 * (index + 1) / std::max(total, 1);
}

int StartupSequence::almost_ready_percent(std::chrono::milliseconds elapsed, std::chrono::milliseconds remaining) {
    return 85 + static_cast<int>(15 * elapsed.count() / remaining.count());
}

void StartupSequence::_font_progress(int index, int total, const QString& name) {
    show_step(font_step_percent(index, total), QString("Loading %1…").arg(name));
}

void StartupSequence::load_fonts() {
    show_step(4, "Loading fonts…");
    _application.load_fonts([this](int index, int total, const QString& name) { _font_progress(index, total, name); });
}

void StartupSequence::start_logging() {
    show_step(15, "Initializing logging…");
    setup_logging(config().log_dir());
    startup_log.info("Starting Marivelt…");
    // The settings were read before the log file existed; keep their warning in it.
    if (!config().kept_aside_path().isEmpty())
        startup_log.warning("Unreadable settings file kept as %s; defaults are used", config().kept_aside_path());
}

void StartupSequence::apply_theme() {
    show_step(20, "Loading theme…");
    ConfigManager& settings = config();
    const QString theme = resolve_theme_setting(settings.get_string("appearance.theme", "auto"));
    Colors::apply_palette(settings.get_string("appearance.palette", "amber"), theme);
    ThemeManager().apply_theme(_application, theme, settings.get_string("appearance.ui_font", "Inter"),
                               bounded_setting(settings, setting_ranges::UI_FONT_SIZE));
    // Sizes written for a roomy screen give way on a small or scaled one, for every window from here on.
    ScreenFit::keep_windows_on_screen(_application);
}

void StartupSequence::create_task_loop() {
    show_step(28, "Initializing event loop…");
    // Coroutines run on the Qt event loop itself, and blocking work on the
    // application's worker pool; tasks scheduled from here start when the loop runs.
    startup_log.debug("Task loop: Qt event loop with a pool of %d worker threads",
                      _application.worker_pool().thread_pool().maxThreadCount());
}

void StartupSequence::load_modules() {
    show_step(35, "Loading core modules…");
    show_step(50, "Loading UI modules…");
}

void StartupSequence::open_database() {
    show_step(62, "Opening database…");
    _controller = std::make_unique<ApplicationController>(config(), _application.worker_pool(), _prompt);
    _controller->open_database();
}

bool StartupSequence::initialise_vault() {
    show_step(74, "Unlocking vault…");
    const bool opened = initialise_vault_or_ask(*_controller, config().db_path(), [this] {
        if (_splash) _splash->hide();
    });
    if (opened && _splash && _splash->isHidden()) {
        _splash->show();
        _splash->raise();
    }
    return opened;
}

bool StartupSequence::initialise_vault_or_ask(ApplicationController& controller, const QString& db_path,
                                              const std::function<void()>& before_question) {
    QString failure;
    try {
        controller.initialise_vault();
        return true;
    } catch (const OperationalError& error) {
        startup_log.exception(error, "Database initialisation failed");
        failure = QString::fromUtf8(error.what());
    }
    if (before_question) before_question();
    while (true) {
        switch (_handle_db_error(db_path, failure, [&controller] { controller.close_database(); })) {
            case DatabaseErrorChoice::Close:
                return false;
            case DatabaseErrorChoice::StartOver:
                // A second failure on a new file is not offered again: it ends the start-up.
                controller.reset_database();
                return true;
            case DatabaseErrorChoice::Retry:
                try {
                    controller.reset_database();
                    return true;
                } catch (const OperationalError& error) {
                    startup_log.exception(error, "Database initialisation failed again");
                    failure = QString::fromUtf8(error.what());
                }
                break;
        }
    }
}

void StartupSequence::create_credential_store() {
    show_step(85, "Initializing credentials…");
    _controller->create_credential_store();
}

void StartupSequence::wait_minimum_splash_time() {
    using namespace std::chrono;
    const auto remaining = duration_cast<milliseconds>(MINIMUM_SPLASH_TIME - (steady_clock::now() - _splash_started));
    if (remaining <= milliseconds::zero()) return;
    const auto start = steady_clock::now();
    int last = 85;
    while (true) {
        const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start);
        if (elapsed >= remaining) break;
        const int percent = almost_ready_percent(elapsed, remaining);
        if (percent > last) {
            show_step(percent, "Almost ready…");
            last = percent;
        } else {
            QCoreApplication::processEvents();
        }
        QThread::msleep(16);
    }
}

void StartupSequence::close_splash() {
    show_step(100, "Ready");
    QCoreApplication::processEvents();
    if (_splash) _splash->close();
    _splash.reset();
}

void StartupSequence::ask_master_password() {
    _controller->ask_master_password();
}

void StartupSequence::create_core_services() {
    _controller->create_core_services();
}

void StartupSequence::build_main_window() {
    MainWindow& window = _controller->build_main_window();
    set_main_window(&window);
    _controller->show_main_window();
    quit_on_signals(window);
}

void StartupSequence::quit_on_signals(MainWindow& window) {
    _quit_signals = std::make_unique<QuitSignals>();
    if (!_quit_signals->install()) return;
    QObject::connect(_quit_signals.get(), &QuitSignals::quit_requested, &window,
                     [target = &window] { target->quit_application(); });
}

int StartupSequence::run_main_window() {
    if (!_main_window) {
        startup_log.debug("No main window in this build: leaving the event loop right after start-up");
        QTimer::singleShot(0, &_application, &QCoreApplication::quit);
    }
    _single_instance->start_answering();
    const int status = _application.exec();
    // Nothing answers from here on: a start made now waits for the folder instead.
    _single_instance->close();
    flush_logging();
    return status;
}

void StartupSequence::_on_second_instance() {
    if (_controller && _controller->main_window()) {
        _controller->raise_main_window();
        return;
    }
    if (!_main_window) {
        startup_log.debug("Raise requested by a second start; no main window to raise");
        return;
    }
    _main_window->setWindowState((_main_window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    _main_window->show();
    _main_window->raise();
    _main_window->activateWindow();
}

StartupSequence::DatabaseErrorChoice StartupSequence::_handle_db_error(const QString& db_path, const QString& error,
                                                                       const std::function<void()>& close_database) {
    // Named before the question, so the text can say where the old vault will be.
    const QString aside = database_aside_path(db_path);
    const QFileInfo aside_info(aside);
    QMessageBox box(QMessageBox::Critical, "Błąd bazy danych",
                    "Nie udało się otworzyć bazy danych.\n"
                    "\n"
                    "Błąd: " +
                        error +
                        "\n"
                        "\n"
                        "Jeśli bazy danych używa inny program albo na dysku brakuje miejsca, usuń przyczynę "
                        "i spróbuj ponownie.\n"
                        "\n"
                        "Możesz też zacząć od nowa z pustą bazą danych. Obecna baza danych zostanie zachowana "
                        "jako plik " +
                        aside_info.fileName() + " w folderze " + QDir::toNativeSeparators(aside_info.absolutePath()) +
                        ". Ustawienia programu pozostaną bez zmian.");
    QPushButton* retry = box.addButton(escape_mnemonic("Spróbuj ponownie"), QMessageBox::AcceptRole);
    QPushButton* start_over = box.addButton(escape_mnemonic("Zacznij od nowa"), QMessageBox::DestructiveRole);
    QPushButton* close = box.addButton(escape_mnemonic("Zamknij"), QMessageBox::RejectRole);
    box.setDefaultButton(close);
    box.setEscapeButton(close);
    box.exec();
    if (box.clickedButton() == retry) return DatabaseErrorChoice::Retry;
    if (box.clickedButton() != start_over) return DatabaseErrorChoice::Close;
    if (close_database) close_database();
    // Kept aside rather than deleted: the user's vault is never destroyed by a reset.
    move_database_aside(db_path, aside);
    return DatabaseErrorChoice::StartOver;
}

void report_startup_failure(const QString& message) {
    const QString text = QStringLiteral("%1 could not start: %2").arg(QLatin1String(APP_NAME), message);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return;
    QMessageBox box(QMessageBox::Critical, QLatin1String(APP_NAME), text, QMessageBox::Ok);
    box.exec();
}

int run_application(int argc, char** argv) {
    ignore_broken_pipes();
    // Outlives the start-up sequence, so that its failure can still be shown in a box.
    std::optional<MariveltApplication> application;
    try {
        application.emplace(argc, argv);
        StartupSequence startup(*application);
        return startup.run();
    } catch (const std::exception& failure) {
        startup_log.exception(failure, "Start-up failed");
        flush_logging();
        report_startup_failure(QString::fromUtf8(failure.what()));
        return StartupSequence::EXIT_FAILED;
    }
}

}  // namespace marivelt
