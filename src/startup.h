/* The process preparations of start-up, kept apart from main() so that each
 * can be checked on its own. */
#ifndef CNR_STARTUP_H
#define CNR_STARTUP_H

#include <glib.h>

G_BEGIN_DECLS

/* Sets LC_MESSAGES to "en_GB" when it is unset or names a language without a
 * readable catalogue "<localedir>/<value>/LC_MESSAGES/cinerra.mo". */
void cnr_startup_set_locale(const gchar* localedir);

/* Makes the process locale follow the environment, keeping every category
 * that the C library can set; when the chosen messages language has no
 * generated locale, texts are still translated through LANGUAGE. */
void cnr_startup_apply_locale(void);

/* TRUE when name is "root" in any mix of case. */
gboolean cnr_startup_is_root_name(const gchar* name);

/* Creates $HOME/cinerra and $HOME/cinerra/cache, private to the user; an
 * existing directory left open to everyone is closed to mode 0700. */
void cnr_startup_create_home_dirs(void);

/* Opens (creating) the lock file without following a symbolic link; returns
 * the descriptor or -1. */
int cnr_startup_open_lock_file(const gchar* path);

G_END_DECLS

#endif
