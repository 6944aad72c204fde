/* The main view: preview panes of every view in two columns on page 0 and
 * one full view at a time on the pages after it. */
#ifndef CNR_MAIN_VIEW_H
#define CNR_MAIN_VIEW_H

#include <gtk/gtk.h>

#include "preview_pane.h"
#include "metadata_manager.h"

G_BEGIN_DECLS

#define MYVIDEOS_VIEW_ID 99999
#define INTERNETVIDEOS_VIEW_ID 99998

typedef struct _FullviewPage FullviewPage;
typedef gboolean (*FullviewPageFunc)(FullviewPage* page);
typedef gboolean (*FullviewPageHardkeyFunc)(guint keyval, gpointer user_data);

/* How a view plugs into the main view. Allocated by the view module with
 * g_new0; owned by the main view from main_view_add_fullview_page until
 * the view is removed. */
struct _FullviewPage {
  guint service_id;
  guint service_type;
  gint pagenumber;
  FullviewPageFunc activate;
  FullviewPageFunc deactivate;
  FullviewPageFunc deinitialize;
  FullviewPageHardkeyFunc hardkey_press;
  gpointer user_data;
  GtkWidget* fullview;
  GtkWidget* paneview;
};

#define MAIN_TYPE_VIEW (main_view_get_type())
#define MAIN_VIEW(o) (G_TYPE_CHECK_INSTANCE_CAST((o), MAIN_TYPE_VIEW, MainView))
#define MAIN_IS_VIEW(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), MAIN_TYPE_VIEW))

struct _MainView {
  GtkNotebook parent;
  FullviewPage* current_view;
  GList* fullview_list;
  GList* paneview_list_left;
  GList* paneview_list_right;
  PreviewPane* active_pane;
  GtkWidget* viewport;
  GtkWidget* scroller;
  GtkWidget* horibox;
  GtkWidget* hori_left;
  GtkWidget* hori_right;
  gboolean my_videos_initialized;
  gboolean internet_videos_initialized;
};

typedef struct _MainViewClass {
  GtkNotebookClass parent_class;
} MainViewClass;

GType main_view_get_type(void);

GtkWidget* main_view_new(void);
gboolean main_view_add_myvideos(MainView* mainview);
gboolean main_view_add_internetvideos(MainView* mainview);
gboolean main_view_add_service(MainView* mainview, service_data_t* service,
                               service_details_t* serv_det);
/* Takes both lists and their records. */
gboolean main_view_add_services(MainView* mainview, GList* services, GList* service_details);
gboolean main_view_remove_service(MainView* mainview, guint service_id, service_type type);
gboolean main_view_remove_services(MainView* mainview, GList* services, GList* service_details);
void main_view_add_fullview_page(MainView* mainview, FullviewPage* page);
gboolean main_view_open_view(MainView* mainview, guint service_id);
gboolean main_view_close_view(MainView* mainview, guint service_id);
gboolean main_view_select_preview_pane(MainView* mainview, PreviewPane* pane);
gboolean main_view_key_press_cb(GtkWidget* widget, GdkEventKey* event, gpointer mainview);
/* The service id of the open full view, or -1 on the overview. */
gint main_view_get_current_view_id(MainView* mainview);

G_END_DECLS

#endif
