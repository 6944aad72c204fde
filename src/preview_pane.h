/* The widgets every pane is built from: the preview pane, its title bar
 * (with an optional clock) and its framed content area, which full views
 * also use as the frame of their content. */
#ifndef CNR_PREVIEW_PANE_H
#define CNR_PREVIEW_PANE_H

#include <gtk/gtk.h>

#include "ui_theme_colours.h"

G_BEGIN_DECLS

typedef struct _MainView MainView;
typedef void (*preview_pane_callback)(gpointer user_data);

#define PANE_TYPE_HEADER (pane_header_get_type())
#define PANE_HEADER(o) (G_TYPE_CHECK_INSTANCE_CAST((o), PANE_TYPE_HEADER, PaneHeader))
#define PANE_IS_HEADER(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), PANE_TYPE_HEADER))
#define PANE_TYPE_CONTENT (pane_content_get_type())
#define PANE_CONTENT(o) (G_TYPE_CHECK_INSTANCE_CAST((o), PANE_TYPE_CONTENT, PaneContent))
#define PANE_IS_CONTENT(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), PANE_TYPE_CONTENT))
#define PREVIEW_TYPE_PANE (preview_pane_get_type())
#define PREVIEW_PANE(o) (G_TYPE_CHECK_INSTANCE_CAST((o), PREVIEW_TYPE_PANE, PreviewPane))
#define PREVIEW_IS_PANE(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), PREVIEW_TYPE_PANE))

/* Keys of pane_header_set_pixbufs. */
enum {
  PANE_HEADER_LEFT_ACTIVE = 0,
  PANE_HEADER_CENTER_ACTIVE,
  PANE_HEADER_CONTENT_ACTIVE,
  PANE_HEADER_RIGHT_ACTIVE,
  PANE_HEADER_LEFT_PASSIVE,
  PANE_HEADER_CENTER_PASSIVE,
  PANE_HEADER_CONTENT_PASSIVE,
  PANE_HEADER_RIGHT_PASSIVE
};

/* Keys of pane_content_set_pixbufs. */
enum {
  PANE_CONTENT_TOP_LEFT = 0,
  PANE_CONTENT_TOP,
  PANE_CONTENT_TOP_RIGHT,
  PANE_CONTENT_LEFT,
  PANE_CONTENT_RIGHT,
  PANE_CONTENT_BOTTOM_LEFT,
  PANE_CONTENT_BOTTOM,
  PANE_CONTENT_BOTTOM_RIGHT
};

typedef struct _PaneHeader {
  GtkEventBox parent;
  MainView* mainview;
  gboolean show_clock;
  gboolean focused;
  GdkPixbuf* clock_icon;
  GdkPixbuf *left_active, *left_passive;
  GdkPixbuf *center_active, *center_passive;
  GdkPixbuf *content_active, *content_passive;
  GdkPixbuf *right_active, *right_passive;
  GdkPixbuf* title_icon;
  gchar* title;
  preview_pane_callback title_callback;
  gpointer callback_user_data;
  gint height;
  guint clock_source; /* the one pending clock timer, 0 when none */
} PaneHeader;

typedef struct _PaneHeaderClass {
  GtkEventBoxClass parent_class;
} PaneHeaderClass;

typedef struct _PaneContent {
  GtkTable parent;
  MainView* mainview;
  GdkPixbuf *top, *bottom, *left, *right;
  GtkWidget *top_left, *top_right, *bottom_left, *bottom_right;
  GtkWidget* content_area;
  GtkWidget *top_area, *left_area, *right_area, *bottom_area;
  GtkWidget* content_widget;
  gboolean fullscreen;
  gint height;
} PaneContent;

typedef struct _PaneContentClass {
  GtkTableClass parent_class;
} PaneContentClass;

typedef struct _PreviewPane {
  GtkTable parent;
  MainView* mainview;
  GtkWidget* header;
  GtkWidget* content;
} PreviewPane;

typedef struct _PreviewPaneClass {
  GtkTableClass parent_class;
} PreviewPaneClass;

GType pane_header_get_type(void);
GType pane_content_get_type(void);
GType preview_pane_get_type(void);

GtkWidget* pane_header_new(void);
void pane_header_set_mainview(PaneHeader* header, MainView* mainview);
gboolean pane_header_set_title(PaneHeader* header, const gchar* title);
gboolean pane_header_set_title_icon(PaneHeader* header, GdkPixbuf* icon);
gboolean pane_header_set_header_callback(PaneHeader* header, preview_pane_callback callback,
                                         gpointer user_data);
gboolean pane_header_set_clock_icon(PaneHeader* header, GdkPixbuf* icon);
gboolean pane_header_show_clock(PaneHeader* header, gboolean show);
gboolean pane_header_set_focused(PaneHeader* header, gboolean focused);
void pane_header_title_click(PaneHeader* header);
/* (key, pixbuf) pairs ended by a negative key. */
void pane_header_set_pixbufs(PaneHeader* header, ...);
/* The title as the header draws it at its current width: the layout (the
 * caller's) and its x position. */
PangoLayout* pane_header_create_title_layout(PaneHeader* header, gint* x);
/* The current time as the header shows it. */
gchar* pane_header_format_clock(void);

GtkWidget* pane_content_new(void);
void pane_content_set_mainview(PaneContent* content, MainView* mainview);
gboolean pane_content_set_content_widget(PaneContent* content, GtkWidget* widget);
gboolean pane_content_set_content_height(PaneContent* content, gint height);
gboolean pane_content_set_background_color(PaneContent* content, const gchar* color);
gboolean pane_content_show_borders(PaneContent* content, gboolean show);
gboolean pane_content_set_focused(PaneContent* content, gboolean focused);
void pane_content_set_pixbufs(PaneContent* content, ...);
/* The theme's frame of a full view's content (its eight pieces). */
void pane_content_use_main_frame(PaneContent* content);

GtkWidget* preview_pane_new(void);
void preview_pane_set_mainview(PreviewPane* pane, MainView* mainview);
gboolean preview_pane_set_header_text(PreviewPane* pane, const gchar* text);
gboolean preview_pane_set_header_icon(PreviewPane* pane, GdkPixbuf* icon);
gboolean preview_pane_set_header_callback(PreviewPane* pane, preview_pane_callback callback,
                                          gpointer user_data);
gboolean preview_pane_set_content_widget(PreviewPane* pane, GtkWidget* widget);
gboolean preview_pane_set_content_height(PreviewPane* pane, guint height);
gboolean preview_pane_set_content_background_color(PreviewPane* pane, const gchar* color);
gboolean preview_pane_set_clock_icon(PreviewPane* pane, GdkPixbuf* icon);
gboolean preview_pane_show_clock(PreviewPane* pane, gboolean show);
gboolean preview_pane_set_focused(PreviewPane* pane, gboolean focused);

/* Font descriptions of the user interface: the product font when the
 * system has it, else the desktop's sans face at the same size. */
#define CNR_FONT_10 "Corvane Sans,Sans 10"
#define CNR_FONT_12 "Corvane Sans,Sans 12"
#define CNR_FONT_14 "Corvane Sans,Sans 14"
/* The pane face of the current theme. */
#define CNR_PANE_BG ui_theme_colour("pane_bg")

G_END_DECLS

#endif
