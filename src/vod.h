/* The Internet videos view: a preview pane with the newest videos and a
 * full view with every feed and its videos, filled from the engine and kept
 * current by its listeners. */
#ifndef CNR_VOD_H
#define CNR_VOD_H

#include <gtk/gtk.h>

#include "engine_if.h"
#include "main_view.h"

G_BEGIN_DECLS

/* Tree columns of the full view. */
enum {
  VOD_COL_ICON = 0,
  VOD_COL_TITLE,
  VOD_COL_SHOWN_TITLE,
  VOD_COL_SIZE,
  VOD_COL_DATE,
  VOD_COL_URI,
  VOD_COL_SERVICE,
  VOD_COL_CHANNEL,
  VOD_COL_PROGRAM,
  VOD_COL_STATUS,
  VOD_COL_BUTTON,
  VOD_COL_UPDATE_STATE,
  VOD_COL_STREAM,
  VOD_TREE_COLUMNS
};

/* Columns of the pane's list. */
enum {
  VOD_LIST_TITLE = 0,
  VOD_LIST_UNUSED,
  VOD_LIST_PROGRAM,
  VOD_LIST_STATUS,
  VOD_LIST_BUTTON,
  VOD_LIST_STREAM,
  VOD_LIST_COLUMNS
};

FullviewPage* vod_initialize(MainView* mainview);
gboolean vod_activate(FullviewPage* page);
gboolean vod_deactivate(FullviewPage* page);
gboolean vod_hardkey_cb(guint keyval, gpointer widgets);

void vod_add_service(gpointer widgets, guint service_id);
gboolean vod_register_callbacks_for_service(guint service_id, gpointer err);
void vod_remove_service(gpointer widgets, guint service_id);
/* Plays a program's video: its downloaded file, or its address when
 * streaming; 1 when it could not be played (the user was told). */
guint vod_play_content(program_data_t* program, gboolean stream);
gboolean vod_play_uri(const gchar* uri);
void vod_mark_as_watched(gint program_id, gint video_id);
/* The translation of a format id, kept out of reach of the compiler's
 * format check (the id itself has no conversions). */
const gchar* tr(const gchar* id);
/* TRUE for the schemes that may reach a player or the browser. */
gboolean vod_uri_scheme_allowed(const gchar* uri, gboolean web_only);

G_END_DECLS

#endif
