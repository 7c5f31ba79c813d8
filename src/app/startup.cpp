#include "app/startup.h"

#include "app/application.h"
#include "app/constants.h"
#include "utils/logger.h"

namespace marivelt {

int run_application(int argc, char** argv) {
    MariveltApplication app(argc, argv);
    ConfigManager& config = app.config();
    setup_logging(config.log_dir());
    Logger("main").info("Starting Marivelt…");
    return 0;
}

}  // namespace marivelt
