// Shared routines of the brelta plugin family, built into the plugin and exported.
#include "brelta.h"
