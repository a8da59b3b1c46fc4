#include <cstdio>

#include "config/builtin_config.h"
#include "platform/updater/administrator_install.h"
#include "update/updater_config.h"

// The key and version come from the configuration compiled in, never from the command line;
// the bundle is the one around this program's own file.
int main(int argc, char** argv) {
    auto options = quillo::updater_options(quillo::builtin_config());
    if (!options) {
        std::fprintf(stderr, "%s\n", options.error().c_str());
        return 1;
    }
    return quillo::platform::administrator_install_main(
        argc, argv, {options->pubkey, options->current_version}, options->executable);
}
