/* The view of a media-server (video-remote) or live-TV service: a preview
 * pane in the main view and a full view with the service's icon and name
 * in a title bar, a row of tabs, a close area, and one page per capability
 * of the service (content list, live TV, program guide) in a notebook.
 *
 * The main view calls the entry points below; the pages are built by their
 * wrappers (vr_page_wrappers.h) and reach their view through the object
 * data key "vrview" of their widget. All calls on the main thread with the
 * GDK lock held. */
#ifndef CNR_VIDEO_REMOTE_VIEW_H
#define CNR_VIDEO_REMOTE_VIEW_H

#include <gtk/gtk.h>

#include "main_view.h"
#include "metadata_manager.h"

G_BEGIN_DECLS

typedef enum {
  VIDEO_REMOTE_PAGE_CONTENT_LIST = 0,
  VIDEO_REMOTE_PAGE_LIVE_TV = 1,
  VIDEO_REMOTE_PAGE_LIVE_TV2 = 2, /* not made */
  VIDEO_REMOTE_PAGE_PROGRAM_GUIDE = 3,
  VIDEO_REMOTE_PAGE_PLAYER = 4 /* not made */
} VideoRemotePageType;

typedef void (*VideoRemotePageFunc)(gpointer page_data);
typedef gboolean (*VideoRemotePageKeyFunc)(guint keyval, gpointer page_data);

/* One page of a view, made by the view from a wrapper's record. Callbacks
 * may be NULL. */
typedef struct {
  VideoRemotePageType page_type;
  gint pagenumber;    /* notebook index */
  gpointer page_data; /* the wrapper's record */
  gboolean page_is_active;
  VideoRemotePageFunc activate_page;
  VideoRemotePageFunc deactivate_page;
  VideoRemotePageFunc open_page;  /* when the full view is shown */
  VideoRemotePageFunc close_page; /* when it is hidden */
  VideoRemotePageFunc update_started;
  VideoRemotePageFunc update_stopped;
  VideoRemotePageKeyFunc key_press;
  GtkWidget* tab;
  GtkWidget* preview;
} VideoRemotePage;

typedef void (*VideoRemoteViewCloseFunc)(gpointer user_data);

/* One per service; made by video_remote_initialize, freed by
 * video_remote_deinitialize. */
typedef struct {
  guint service_id;
  guint service_type;
  MainView* mainview;
  GtkWidget* preview_pane;
  GtkWidget* main_window; /* the full view */
  GtkWidget* notebook;
  gchar* title;
  gchar* selected_channel_name; /* set by the guide page; carries nothing here */
  GdkPixbuf* title_icon;
  GdkPixbuf* close_icon;
  GdkPixbuf* title_left;
  GdkPixbuf* title_right;
  GdkPixbuf* title_center;
  GtkWidget* tab_area;
  GtkWidget* title_area;
  GtkWidget* close_event_box;
  VideoRemoteViewCloseFunc cb;
  gpointer user_data;
  GList* pages;      /* VideoRemotePage, in creation order */
  gboolean favorite; /* favourite channels only, shared by live TV and guide */
  gboolean active;   /* the full view is shown */
  gboolean updating; /* a refresh runs */
  guint service_capabilities;
  guint token; /* names the view in reports that may come after it went */
} VideoRemoteView;

typedef struct _LiveTVPage LiveTVPage;
typedef struct _ContentListPage ContentListPage;
typedef struct _EpgPage EpgPage;

/* Entry points of the main view. details may be NULL (the title is then
 * empty). */
FullviewPage* video_remote_initialize(MainView* mainview, service_data_t* service,
                                      service_details_t* details);
/* Frees the view (a VideoRemoteView*) with its pages. */
void video_remote_deinitialize(gpointer view);
gboolean video_remote_activate(FullviewPage* page);
gboolean video_remote_deactivate(FullviewPage* page);
gboolean video_remote_hardkey_cb(guint keyval, gpointer view);
void video_remote_open_fullscreen(VideoRemoteView* view);
void video_remote_close_fullscreen(VideoRemoteView* view);
/* The view of a main-view page made by video_remote_initialize, or NULL for
 * any other page. */
VideoRemoteView* video_remote_view_of_page(FullviewPage* page);
/* "alarm_action": opens nothing itself; tunes the live TV page of the view
 * of page to the channel. FALSE when page is no media-server view or has
 * no live TV page. */
gboolean video_remote_tune_live_tv(FullviewPage* page, gint channel_id);

/* Construction and access. */
VideoRemoteView* video_remote_view_initialize(void);
/* Appends child (the page's widget) to the notebook with a tab labelled
 * label (translated), and takes page; the notebook index, or -1 when page
 * or label is NULL. */
gint video_remote_view_append_page(VideoRemoteView* view, VideoRemotePage* page, GtkWidget* child,
                                   const gchar* label);
void video_remote_view_set_title(VideoRemoteView* view, const gchar* title);
/* Both keep a reference. */
void video_remote_view_set_title_icon(VideoRemoteView* view, GdkPixbuf* icon);
void video_remote_view_set_close_icon(VideoRemoteView* view, GdkPixbuf* icon);
void video_remote_view_set_close_callback(VideoRemoteView* view, VideoRemoteViewCloseFunc cb,
                                          gpointer user_data);
/* The first page of that type, or NULL. */
VideoRemotePage* video_remote_view_get_page(VideoRemoteView* view, VideoRemotePageType type);
EpgPage* video_remote_view_get_epg_page(VideoRemoteView* view);
LiveTVPage* video_remote_view_get_livetv_page(VideoRemoteView* view);
ContentListPage* video_remote_view_get_content_list_page(VideoRemoteView* view);
/* Makes the page of that type the current one; FALSE when there is none. */
gboolean video_remote_view_switch_to_page(VideoRemoteView* view, VideoRemotePageType type);
/* Shows or hides the title bar and the tab row (maximize). */
void video_remote_view_show_header(VideoRemoteView* view, gboolean shown);
/* Refreshes the service through the engine: the title says so meanwhile,
 * and the pages hear of start and end. */
void video_remote_view_update_data(VideoRemoteView* view);

G_END_DECLS

#endif
