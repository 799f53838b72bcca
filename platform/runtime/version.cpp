// The runtime's own version, for hosts that compare it with the headers they were built with.
#include "nerlo/platform.h"
#include "nerlo/version.h"

int np_GetVersion(void) { return NERLO_VERSION_NUMBER; }
