#include "app/startup.h"

#include "app/config.h"
#include "app/constants.h"
#include "utils/logger.h"

#include <QApplication>

namespace marivelt {

int run_application(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(APP_NAME);
    QApplication::setApplicationVersion(APP_VERSION);
    QApplication::setOrganizationName(ORGANIZATION_NAME);
    ConfigManager config;
    setup_logging(config.log_dir());
    Logger("main").info("Marivelt %s started", APP_VERSION);
    return 0;
}

}  // namespace marivelt
