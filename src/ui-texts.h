/* Makes sure the program's texts come from its catalogue. */
#ifndef CNR_UI_TEXTS_H
#define CNR_UI_TEXTS_H

#include <glib.h>

G_BEGIN_DECLS

/* After setlocale: when the language asked for has no system locale, the
 * C library would show the logical ids themselves. The messages then use
 * the UTF-8 C locale with that language as the catalogue choice. TRUE when
 * the catalogue translates the application title. */
gboolean ui_texts_ensure_catalogue(void);

G_END_DECLS

#endif
