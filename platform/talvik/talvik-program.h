/* talvik: the program object of the process and its top-level windows. */
#ifndef TALVIK_PROGRAM_H
#define TALVIK_PROGRAM_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define TALVIK_TYPE_PROGRAM (talvik_program_get_type())
#define TALVIK_PROGRAM(o) (G_TYPE_CHECK_INSTANCE_CAST((o), TALVIK_TYPE_PROGRAM, TalvikProgram))
#define TALVIK_IS_PROGRAM(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), TALVIK_TYPE_PROGRAM))

typedef struct _TalvikProgram TalvikProgram;
typedef struct _TalvikProgramClass TalvikProgramClass;
typedef struct _TalvikWindow TalvikWindow;

struct _TalvikProgram {
  GObject parent;
};
struct _TalvikProgramClass {
  GObjectClass parent_class;
};

GType talvik_program_get_type(void);

/* The process-wide program object; created on first use after gtk_init. */
TalvikProgram* talvik_program_get_instance(void);
void talvik_program_add_window(TalvikProgram* program, TalvikWindow* window);
void talvik_program_remove_window(TalvikProgram* program, TalvikWindow* window);

/* The menu shown for every window that has no menu of its own. The program
 * keeps a reference; setting another menu drops the earlier one. */
void talvik_program_set_common_menu(TalvikProgram* program, GtkMenu* menu);
GtkMenu* talvik_program_get_common_menu(TalvikProgram* program);

G_END_DECLS

#endif
