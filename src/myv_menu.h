/* The My Videos full view's menu and the commands behind it. */
#ifndef CNR_MYV_MENU_H
#define CNR_MYV_MENU_H

#include "myv.h"

G_BEGIN_DECLS

void myvideos_create_menu(myv_widgets_t* widgets);
void myvideos_activate_menu(myv_widgets_t* widgets);
void myvideos_deactivate_menu(myv_widgets_t* widgets);
void myv_menu_show(myv_widgets_t* widgets, const gchar* item, gboolean dim);
/* Sets the sensitivities for the tree that has the focus. */
void myvideo_menu_file_activated(GtkAction* action, myv_widgets_t* widgets);
gchar* myv_get_size(guint size);

gboolean myv_show_new_folder_dialog(gchar** name, const gchar* location_path,
                                    GtkWidget* location_icon);
gboolean myv_show_rename_dialog(gchar** new_name, const gchar* old_name, const gchar* title);
gboolean myv_show_moveto_dialog(gchar* selected_fullname, gchar** target_folder,
                                guint32* target_mmc, myv_widgets_t* widgets);

typedef struct {
  guint32 source_mmc_id;
  guint32 target_mmc_id;
  gint video_id;
  gchar* file_fullname;
  gchar* folder_fullname;
} myv_move_file_data_t;

G_END_DECLS

#endif
