#pragma once

#include "base/config.h"
#include "utils/worker_pool.h"

#include <QApplication>

#include <functional>
#include <memory>

namespace marivelt {

// Called before each font file is registered: index from 0, number of files, file name.
using FontProgress = std::function<void(int index, int total, const QString& name)>;

// Registers the .ttf, .otf and .woff2 files of a folder with the font database, in
// listing order. Gives the number registered; a missing folder registers none.
int register_font_files(const QString& folder, const FontProgress& progress = {});

// The one application object: identity, settings, window icon, bundled fonts and the
// pool for blocking work.
class MariveltApplication : public QApplication {
    Q_OBJECT
public:
    // Throws StateError when an application object already exists in the process.
    MariveltApplication(int& argc, char** argv);
    ~MariveltApplication() override;

    // Throws StateError before the application object exists.
    static MariveltApplication& instance();

    // The settings of the default data directory, opened on first use (throws
    // IoError when the folder cannot be created or the defaults file is invalid).
    ConfigManager& config();

    // The application's own pool for blocking work.
    WorkerPool& worker_pool() { return _worker_pool; }

    // Takes the first of app_icon.ico, app_icon.png and logo.svg among the images.
    void load_window_icon();

    // Registers the bundled fonts once per process.
    void load_fonts(const FontProgress& progress = {});
    bool fonts_loaded() const { return _fonts_loaded; }

private:
    static int& checked_first(int& argc);

    std::unique_ptr<ConfigManager> _config;
    WorkerPool _worker_pool;
    bool _fonts_loaded = false;
};

}  // namespace marivelt
