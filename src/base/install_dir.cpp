/*
 * Looks the installation folder up afresh on each call, with nothing cached, and joins relative
 * paths to it.
 */
#include "base/install_dir.h"

#include "build_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace marivelt {

QString install_dir() {
    const QString from_env = qEnvironmentVariable("MARIVELT_HOME");
    if (!from_env.isEmpty()) return from_env;
    // applicationDirPath() needs the application object, so a call made before it exists falls
    // through to the build's folder.
    if (QCoreApplication::instance()) {
        const QString app_dir = QCoreApplication::applicationDirPath();
        if (QFileInfo(QDir(app_dir).filePath("resources")).isDir()) return app_dir;
    }
    return QStringLiteral(MARIVELT_RUNTIME_DIR);
}

QString install_path(const QString& relative) {
    // QDir::filePath returns an absolute argument unchanged.
    return QDir(install_dir()).filePath(relative);
}

}  // namespace marivelt
