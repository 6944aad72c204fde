/* Stand-in for the graphics cache until it lands: nothing is cached. */
#include "ui-graphics-cache.h"

void ui_graphics_cache_free(void) {}
