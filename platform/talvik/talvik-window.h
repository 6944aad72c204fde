/* talvik: a top-level application window with a title strip that opens the
 * window's menu (its own, else the program's common menu). */
#ifndef TALVIK_WINDOW_H
#define TALVIK_WINDOW_H

#include <gtk/gtk.h>

#include "talvik-program.h"

G_BEGIN_DECLS

#define TALVIK_TYPE_WINDOW (talvik_window_get_type())
#define TALVIK_WINDOW(o) (G_TYPE_CHECK_INSTANCE_CAST((o), TALVIK_TYPE_WINDOW, TalvikWindow))
#define TALVIK_IS_WINDOW(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), TALVIK_TYPE_WINDOW))

typedef struct _TalvikWindowClass TalvikWindowClass;
typedef struct _TalvikWindowPrivate TalvikWindowPrivate;

struct _TalvikWindow {
  GtkWindow parent;
  TalvikWindowPrivate* priv;
};
struct _TalvikWindowClass {
  GtkWindowClass parent_class;
};

GType talvik_window_get_type(void);

GtkWidget* talvik_window_new(void);

/* A menu of the window's own takes precedence over the common menu; NULL
 * removes it. The window keeps a reference. */
void talvik_window_set_menu(TalvikWindow* window, GtkMenu* menu);
GtkMenu* talvik_window_get_menu(TalvikWindow* window);

/* The menu the window shows now: its own, else the program's common menu. */
GtkMenu* talvik_window_get_effective_menu(TalvikWindow* window);
/* Pops the effective menu up, as the menu key (F4) and the title strip do. */
gboolean talvik_window_popup_menu(TalvikWindow* window);

G_END_DECLS

#endif
