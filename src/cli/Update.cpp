// update: the four-target firmware sequence, built on FirmwareUpdate once it is in the feature
// library.
#include "cli/Commands.h"

int runUpdate(Context&, const UpdateOptions&) {
    throw CliError(ExitUsage, "update: not yet available");
}
