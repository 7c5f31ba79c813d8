#pragma once

#include <QString>

namespace marivelt {

// The installation folder under which "resources" and "ui/themes" lie: the
// MARIVELT_HOME environment variable when set, else the executable's folder when it
// holds "resources", else the build's run-time folder (so tests find them too).
QString install_dir();

// A path below the installation folder, for example install_path("resources/icons").
QString install_path(const QString& relative);

}  // namespace marivelt
