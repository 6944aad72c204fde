/* talvik: the horizontal volume bar, a mute button beside a level slider
 * (0 to 100). "level_changed" is emitted when the level changes (by the
 * user or by a call), "mute_toggled" when the mute state does. While muted
 * the slider is dimmed and the level kept. Main thread. */
#ifndef TALVIK_VOLUMEBAR_H
#define TALVIK_VOLUMEBAR_H

#include <gtk/gtk.h>

G_BEGIN_DECLS

#define TALVIK_TYPE_VOLUMEBAR (talvik_volumebar_get_type())
#define TALVIK_VOLUMEBAR(o) \
  (G_TYPE_CHECK_INSTANCE_CAST((o), TALVIK_TYPE_VOLUMEBAR, TalvikVolumebar))
#define TALVIK_IS_VOLUMEBAR(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), TALVIK_TYPE_VOLUMEBAR))

typedef struct _TalvikVolumebar TalvikVolumebar;
typedef struct _TalvikVolumebarClass TalvikVolumebarClass;

struct _TalvikVolumebar {
  GtkHBox parent;
  GtkWidget* mute_button;
  GtkWidget* scale;
  gboolean mute;
};

struct _TalvikVolumebarClass {
  GtkHBoxClass parent_class;
  void (*level_changed)(TalvikVolumebar* bar);
  void (*mute_toggled)(TalvikVolumebar* bar);
};

GType talvik_volumebar_get_type(void);
GtkWidget* talvik_hvolumebar_new(void);
/* Clamped to 0..100. */
void talvik_volumebar_set_level(TalvikVolumebar* bar, gdouble level);
gdouble talvik_volumebar_get_level(TalvikVolumebar* bar);
void talvik_volumebar_set_mute(TalvikVolumebar* bar, gboolean mute);
gboolean talvik_volumebar_get_mute(TalvikVolumebar* bar);

G_END_DECLS

#endif
