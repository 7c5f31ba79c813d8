/*
 * Locates the default configuration in the runtime directory fixed at build time.
 */
#include "support/update_fixture.h"

#include "build_paths.h"

namespace marivelt::test {

QString UpdateFixture::defaults_path() {
    return QStringLiteral(MARIVELT_RUNTIME_DIR "/resources/default_config.json");
}

}  // namespace marivelt::test
