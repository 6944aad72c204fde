/* Themed images of the user interface, loaded once by logical name. */
#ifndef CNR_UI_GRAPHICS_CACHE_H
#define CNR_UI_GRAPHICS_CACHE_H

#include <glib.h>

G_BEGIN_DECLS

void ui_graphics_cache_free(void);

G_END_DECLS

#endif
