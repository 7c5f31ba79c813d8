/*
 * Sets up the process's one application object and hands it out. checked_first() runs while the
 * base class is being initialised, so a second object is refused, and the Windows taskbar identity
 * set, before QApplication exists. The constructor then publishes the object through an atomic
 * pointer, which instance() reads and the destructor clears once the worker pool is done.
 * Settings, icon and fonts are left to later calls, so construction reads none of them.
 */
#include "app/application.h"

#include "base/constants.h"
#include "base/install_dir.h"
#include "utils/errors.h"
#include "utils/logger.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QIcon>

#include <atomic>

#ifdef Q_OS_WIN
#include <shobjidl.h>
#include <windows.h>
#endif

namespace marivelt {

namespace {

const Logger application_log("marivelt.app.application");

std::atomic<MariveltApplication*> the_instance{nullptr};

void set_taskbar_identity() {
#ifdef Q_OS_WIN
    // The converted string is a temporary that lives to the end of this statement, so the pointer
    // from c_str() is valid for the whole call.
    const HRESULT result =
        SetCurrentProcessExplicitAppUserModelID(QString::fromLatin1(WINDOWS_APP_USER_MODEL_ID).toStdWString().c_str());
    if (FAILED(result)) application_log.debug("Could not set AppUserModelID: %s", QString::number(result, 16));
#endif
}

}  // namespace

int register_font_files(const QString& folder, const FontProgress& progress) {
    QDir dir(folder);
    if (!dir.exists()) {
        application_log.debug("Fonts directory not found: %s", folder);
        return 0;
    }
    QStringList files;
    for (const QFileInfo& entry : dir.entryInfoList(QDir::Files, QDir::NoSort)) {
        const QString suffix = entry.suffix().toLower();
        if (suffix == "ttf" || suffix == "otf" || suffix == "woff2") files << entry.fileName();
    }
    int loaded = 0;
    for (int i = 0; i < files.size(); ++i) {
        // Progress counts files tried, not files loaded: with three files of which the second is
        // broken, it gets 0, 1 and 2 of 3, and the result is 2.
        if (progress) progress(i, static_cast<int>(files.size()), files[i]);
        const int id = QFontDatabase::addApplicationFont(dir.filePath(files[i]));
        if (id >= 0) {
            ++loaded;
            application_log.debug("Loaded font: %s (%s)", files[i],
                                  QFontDatabase::applicationFontFamilies(id).join(", "));
        } else {
            application_log.warning("Failed to load font: %s", files[i]);
        }
    }
    application_log.info("Loaded %d bundled fonts", loaded);
    return loaded;
}

int& MariveltApplication::checked_first(int& argc) {
    // Checked before the toolkit object is built: a second QApplication is itself an error.
    if (the_instance.load() || QCoreApplication::instance())
        throw StateError("MariveltApplication is a singleton — use instance()");
    // Comes after the check, so a refused second object changes nothing.
    set_taskbar_identity();
    return argc;
}

MariveltApplication::MariveltApplication(int& argc, char** argv) : QApplication(checked_first(argc), argv) {
    the_instance = this;
    setApplicationName(APP_NAME);
    setApplicationVersion(APP_VERSION);
    setOrganizationName(ORGANIZATION_NAME);
}

MariveltApplication::~MariveltApplication() {
    // Jobs still running may call instance() or use the settings, so they finish while both are
    // there.
    _worker_pool.wait_for_done();
    the_instance = nullptr;
}

MariveltApplication& MariveltApplication::instance() {
    MariveltApplication* app = the_instance.load();
    if (!app) throw StateError("MariveltApplication not yet created");
    return *app;
}

ConfigManager& MariveltApplication::config() {
    // When the constructor throws, _config stays empty and the next call tries again.
    if (!_config) _config = std::make_unique<ConfigManager>();
    return *_config;
}

void MariveltApplication::load_window_icon() {
    const QDir images(install_path(IMAGES_DIR));
    for (const char* name : {"app_icon.ico", "app_icon.png", "logo.svg"}) {
        const QString path = images.filePath(name);
        if (QFileInfo::exists(path)) {
            setWindowIcon(QIcon(path));
            return;
        }
    }
}

void MariveltApplication::load_fonts(const FontProgress& progress) {
    if (_fonts_loaded) return;
    // Set before the loading, so a call made from within progress returns at once. A missing
    // folder counts as loaded too.
    _fonts_loaded = true;
    register_font_files(install_path(FONTS_DIR), progress);
}

}  // namespace marivelt
