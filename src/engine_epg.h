/* Program-guide store: writes guide files into the metadata store's tables
 * on the same connection. */
#ifndef CNR_ENGINE_EPG_H
#define CNR_ENGINE_EPG_H

#include <glib.h>

#include "metadata_manager.h"
#include "schedule_manager.h"

G_BEGIN_DECLS

/* A stored schedule item whose program is in the refreshed guide again. */
typedef struct {
  const ScheduleItem* item; /* as stored before the refresh */
  gint new_program_id;      /* its program's row in the new guide */
} EpgScheduleMove;

/* What a guide refresh needs of the layer above it, which installs these
 * (the store never calls up into the engine). Every hook runs with no
 * transaction open and no connection lock held. */
typedef struct {
  /* Carries the schedule over to the committed new guide (moves is a list
   * of EpgScheduleMove*); FALSE when the schedule store could not take it,
   * and then it took none of it. */
  gboolean (*carry_schedule_over)(gint service_id, GList* moves);
  void (*fetch_channel_icon)(gint channel_id);
  /* Takes ownership of program. */
  void (*fetch_program_icon)(program_data_t* program, channel_data_t* channel);
} EpgEngineHooks;

/* Installs hooks (copied; NULL removes them). Without a schedule hook a
 * refresh leaves schedule items where they are. */
void epg_set_engine_hooks(const EpgEngineHooks* hooks);

/* Records and lists follow the metadata store's rules (metadata_manager.h):
 * what is handed out is the caller's, program lists are in the reverse order
 * of the ORDER BY named, and arguments are only read. */

/* Takes the metadata store's open connection (call after it opened);
 * config is kept, not copied. status is not used. */
gboolean init_epg_manager(iptv_application_config_t* config, gint* status);
/* Nothing to release: the connection is the metadata store's. */
void de_init_epg_manager(void);

/* Replaces the service's channels and programs with those of xml_file and
 * carries the service's schedule items over. The new guide is committed
 * first, with the old rows still in place; the schedule changes planned
 * during the parse are applied next; only then do the old rows go. When the
 * schedule cannot take them, the new guide is removed again, so that both
 * files stay as they were. New ids (gint) of the services added go to
 * addedIds (required); the channel's user name and password, when given,
 * are used for its rows. */
mm_return_t epg_update_channels_and_programs(gchar* xml_file, gchar* URI, GArray* addedIds,
                                             gint serviceId, channel_data_t* channel);
/* The programs of the service (or of one channel, channelId > 0) on the air
 * at time, by start time, put at the front of *list. */
mm_return_t epg_get_program_running_at(gint serviceId, gint channelId, time_t time, GList** list);
/* The service's channels by channel number, or its favourites (status not
 * 0, highest first), appended to *list. */
mm_return_t epg_get_all_channels_list(gint service_id, gboolean favorite, GList** list);
/* Stores the program's video, memory and download id (not its status). */
mm_return_t epg_update_program_details(program_data_t* program, guint32 video, gint mmc,
                                       gint downloadID);

G_END_DECLS

#endif
