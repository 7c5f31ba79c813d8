#pragma once

#include "app/application_controller.h"

#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

namespace marivelt {

class MainWindow;
class MariveltApplication;
class QuitSignals;
class SingleInstance;
class SplashScreen;
class ConfigManager;
class DataFolderLock;

// The whole life of the program: start-up, event loop, clean-up. Returns the exit status.
int run_application(int argc, char** argv);

// Reports a failure that ends the start-up: on standard error and, when the GUI toolkit is up, in a plain
// error box as well, because a program started from the desktop has no terminal to show the first.
void report_startup_failure(const QString& message);

// Where a failed database is kept: "<name>.broken-<UTC timestamp of now>".
QString database_aside_path(const QString& db_path);

// Moves "marivelt.db" and its "-wal" and "-shm" companions aside as aside_path
// (database_aside_path when empty), keeping the companions' suffixes, so the moved
// database still opens with its log. Files that do not exist are skipped; a failed
// move is logged. Gives the new paths.
QStringList move_database_aside(const QString& db_path, const QString& aside_path = {});

// Start-up from the process start to the core services, one method per step, run
// in order by run(). Steps whose services are not part of this build log at debug
// level that they are skipped.
class StartupSequence {
public:
    // Exit statuses.
    static constexpr int EXIT_OK = 0;
    static constexpr int EXIT_FAILED = 1;

    // `prompt` replaces the master-password dialog (tests drive the start-up with it).
    explicit StartupSequence(MariveltApplication& application, MasterPasswordPrompt prompt = {});
    ~StartupSequence();

    // Runs every step and the event loop; gives the exit status.
    int run();

    // Steps, in order.
    // Takes the data folder's lock; true when another instance holds it (and was told to
    // raise its window). One that is quitting is waited for, and the folder taken after it.
    bool hand_over_to_running_instance();
    void listen_for_second_instances();
    // Before anything reads the data folder: a restore cut short is completed.
    void finish_interrupted_restore();
    void show_splash();
    void load_window_icon();
    void load_fonts();
    void start_logging();
    void apply_theme();
    void create_task_loop();
    void load_modules();
    void open_database();
    bool initialise_vault();  // false: the user closed the database-error dialog
    void create_credential_store();
    void wait_minimum_splash_time();
    void close_splash();
    void ask_master_password();
    void create_core_services();
    void build_main_window();  // built, wired, shown and placed; quit signals start its quit flow
    int run_main_window();

    // The splash step and the text shown for one bundled font.
    void _font_progress(int index, int total, const QString& name);

    // Splash percentages: before font file index of total, and during the
    // minimum-time wait after elapsed of remaining.
    static int font_step_percent(int index, int total);
    static int almost_ready_percent(std::chrono::milliseconds elapsed, std::chrono::milliseconds remaining);

    // The running instance's answer to a second start.
    void _on_second_instance();

    // Initialises the vault through the controller. An operational error (a locked or full
    // database among them) is put to the user, after before_question, until the vault
    // opens, the user starts over or closes the dialog: false then.
    static bool initialise_vault_or_ask(ApplicationController& controller, const QString& db_path,
                                        const std::function<void()>& before_question = {});

    // The database-error dialog: try again, start over (after the failed database was
    // closed by close_database and its files were moved aside, where the text said) or
    // close.
    enum class DatabaseErrorChoice { Close, Retry, StartOver };
    static DatabaseErrorChoice _handle_db_error(const QString& db_path, const QString& error,
                                                const std::function<void()>& close_database = {});

    void set_main_window(QWidget* window) { _main_window = window; }
    // The composition root; null before the database step.
    ApplicationController* controller() const { return _controller.get(); }
    SplashScreen* splash() const { return _splash.get(); }
    SingleInstance* single_instance() const { return _single_instance; }
    ConfigManager& config();

    // Minimum time the splash stays up, counted from its first paint.
    static constexpr std::chrono::milliseconds MINIMUM_SPLASH_TIME{1500};

private:
    void show_step(int percent, const QString& message);
    // SIGTERM, SIGINT and SIGHUP quit as closing the window does, without its question.
    void quit_on_signals(MainWindow& window);

    MariveltApplication& _application;
    std::unique_ptr<DataFolderLock> _folder_lock;  // held for the whole run
    SingleInstance* _single_instance = nullptr;    // owned by the application object
    std::unique_ptr<SplashScreen> _splash;
    std::chrono::steady_clock::time_point _splash_started;
    QPointer<QWidget> _main_window;
    MasterPasswordPrompt _prompt;
    std::unique_ptr<QuitSignals> _quit_signals;
    std::unique_ptr<ApplicationController> _controller;
};

}  // namespace marivelt
