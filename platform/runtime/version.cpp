// The runtime's own version, for hosts that compare it with the headers they were built with.
#include "nerlo/version.h"
#include "nerlo/platform.h"

int np_GetVersion(void) {
    return NERLO_VERSION_NUMBER;
}
