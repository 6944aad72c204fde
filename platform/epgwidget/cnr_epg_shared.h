/* What the grid and the slider share inside the library: who frees the
 * records they are given, and the one channel selection of all grids and
 * sliders of the process. Main thread only. */
#ifndef CNR_EPG_SHARED_H
#define CNR_EPG_SHARED_H

#include "cnr_epg_widget.h"

G_BEGIN_DECLS

/* Frees a record given to a grid or slider: with the free function set by
 * the class setters, else field by field (strings and record from
 * g_malloc). NULL is ignored. */
void cnr_epg_shared_free_channel(channel_data_t* channel);
void cnr_epg_shared_free_program(program_data_t* program);
void cnr_epg_shared_set_channel_free(CnrEpgChannelFreeFunc func);
void cnr_epg_shared_set_program_free(CnrEpgProgramFreeFunc func);

/* The shared selection: -1 and NULL when none. The record is the
 * library's own copy, valid until the selection changes. */
gint cnr_epg_shared_selected_id(void);
channel_data_t* cnr_epg_shared_selected_data(void);

/* A grid or slider that shows the shared selection: told (without the
 * record) whenever another one changes it. */
typedef void (*CnrEpgSelectionFollower)(gpointer instance, gint channel_id);
void cnr_epg_shared_follow(gpointer instance, CnrEpgSelectionFollower follower);
void cnr_epg_shared_unfollow(gpointer instance);

/* Makes channel (copied; NULL or the id -1 clears) the shared selection and
 * tells every follower but origin. */
void cnr_epg_shared_select(const channel_data_t* channel, gpointer origin);

/* The channel id as the selection counts it (the placeholder's G_MAXUINT is
 * -1). */
gint cnr_epg_shared_id_of(const channel_data_t* channel);

G_END_DECLS

#endif
