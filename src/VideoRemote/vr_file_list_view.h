/* The file list of the content list page: a remote media server's files
 * with a thumbnail, a two-line text (title; duration and size) and a
 * play / download / progress button, sortable by name, size, type or date.
 * Rows are handed out as VRFile handles that stay safe to use after their
 * row is gone (they then read as empty and write nothing). The handle a
 * signal passes is valid during the emission; handlers copy it to keep it. */
#ifndef CNR_VR_FILE_LIST_VIEW_H
#define CNR_VR_FILE_LIST_VIEW_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define VR_TYPE_FILE_LIST_VIEW (vr_file_list_view_get_type())
#define VR_FILE_LIST_VIEW(o) \
  (G_TYPE_CHECK_INSTANCE_CAST((o), VR_TYPE_FILE_LIST_VIEW, VRFileListView))
#define VR_IS_FILE_LIST_VIEW(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), VR_TYPE_FILE_LIST_VIEW))

typedef struct _VRFileListViewPrivate VRFileListViewPrivate;

typedef struct _VRFileListView {
  GtkScrolledWindow parent;
  VRFileListViewPrivate* priv;
} VRFileListView;

typedef struct _VRFileListViewClass {
  GtkScrolledWindowClass parent_class;
  void (*file_actived)(VRFileListView* self, gpointer file);
  void (*file_action)(VRFileListView* self, gpointer file);
  void (*file_selected)(VRFileListView* self, gpointer file);
} VRFileListViewClass;

/* Model columns. */
enum {
  VR_FILE_COLUMN_ICON,
  VR_FILE_COLUMN_TEXT,
  VR_FILE_COLUMN_TITLE,
  VR_FILE_COLUMN_SUBTITLE,
  VR_FILE_COLUMN_PROGRESS,
  VR_FILE_COLUMN_ACTIVE,
  VR_FILE_COLUMN_URI,
  VR_FILE_COLUMN_SIZE,
  VR_FILE_COLUMN_DATE,
  VR_FILE_COLUMN_TYPE,
  VR_FILE_COLUMN_DURATION,
  VR_FILE_COLUMN_ID,
  VR_FILE_COLUMNS
};

typedef enum {
  VR_FILE_LIST_VIEW_SORT_FILE_NAME = 0,
  VR_FILE_LIST_VIEW_SORT_FILE_SIZE = 1,
  VR_FILE_LIST_VIEW_SORT_FILE_TYPE = 2,
  VR_FILE_LIST_VIEW_SORT_FILE_DATE = 3
} VRFileListViewSortItem;

/* One row: the caller's, freed with vr_file_list_view_file_free. */
typedef struct _VRFile {
  VRFileListView* parent; /* NULL once the list is gone */
  GtkTreeIter iter;
  gint id;
} VRFile;

GType vr_file_list_view_get_type(void);
GtkWidget* vr_file_list_view_new(void);
VRFile* vr_file_list_view_append(VRFileListView* self, GdkPixbuf* icon, const gchar* title,
                                 const gchar* subtitle, gint progress, gboolean active,
                                 const gchar* file_name, gint64 duration, gint64 file_size,
                                 gint64 file_date, gint file_type);
void vr_file_list_view_remove(VRFileListView* self, VRFile* file);
/* Empties the list; the next row gets file id 1. */
void vr_file_list_view_clear(VRFileListView* self);
/* The selected row (new) or NULL. */
VRFile* vr_file_list_view_get_selected(VRFileListView* self);
/* The row of that file id (new) or NULL. */
VRFile* vr_file_list_view_get_file_by_id(VRFileListView* self, gint file_id);
/* Rows now in the list. */
gint vr_file_list_view_get_count(VRFileListView* self);

VRFile* vr_file_list_view_file_copy(const VRFile* file);
void vr_file_list_view_file_free(VRFile* file);
/* 0 when both handles name the same row of the same list. */
gint vr_file_list_view_file_compare(const VRFile* a, const VRFile* b);
/* FALSE once the row or its list is gone. */
gboolean vr_file_list_view_file_is_valid(const VRFile* file);

gint vr_file_list_view_get_file_id(const VRFile* file);
gchar* vr_file_list_view_get_file_uri(const VRFile* file);
/* The last path component of the row's URI (new). */
gchar* vr_file_list_view_get_file_name(const VRFile* file);
gint64 vr_file_list_view_get_file_duration(const VRFile* file);
void vr_file_list_view_set_file_duration(VRFile* file, gint64 duration);
gint64 vr_file_list_view_get_file_size(const VRFile* file);
void vr_file_list_view_set_file_size(VRFile* file, gint64 size);
gint vr_file_list_view_get_file_progress(const VRFile* file);
void vr_file_list_view_set_file_progress(VRFile* file, gint progress);
gint vr_file_list_view_get_file_type(const VRFile* file);
void vr_file_list_view_set_file_icon(VRFile* file, GdkPixbuf* icon);
/* New strings; either pointer may be NULL. */
void vr_file_list_view_get_file_details(const VRFile* file, gchar** title, gchar** subtitle);
/* Writes whichever is not NULL and rebuilds the displayed text. */
void vr_file_list_view_set_file_details(VRFile* file, const gchar* title, const gchar* subtitle);

VRFileListViewSortItem vr_file_list_view_get_sort_item(VRFileListView* self);
GtkSortType vr_file_list_view_get_sort_type(VRFileListView* self);
void vr_file_list_view_sort(VRFileListView* self, VRFileListViewSortItem sort_item,
                            GtkSortType sort_type);

GtkTreeView* vr_file_list_view_get_tree_view(VRFileListView* self);
/* The column of the play / download / progress button. */
GtkTreeViewColumn* vr_file_list_view_get_progress_column(VRFileListView* self);

G_END_DECLS

#endif
