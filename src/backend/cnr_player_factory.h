/* Makes player objects; the program asks cnr_player_get_instance instead. */
#ifndef CNR_PLAYER_FACTORY_H
#define CNR_PLAYER_FACTORY_H

#include "cnr_player.h"

G_BEGIN_DECLS

/* A new player (full reference). kind names a back end; there is one, the
 * GStreamer player, which every kind gets. */
CnrPlayer* cnr_player_factory_make(gint kind);

G_END_DECLS

#endif
