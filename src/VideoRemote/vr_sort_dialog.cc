/*
 * Builds a modal dialog with two text combo boxes, one for the sort key and one for the direction,
 * and an OK button. The combos are stored on the dialog as object data, and the getters look them
 * up there, so the dialog widget itself carries all the state. Read the choice before destroying
 * the dialog.
 */
#include "vr_sort_dialog.h"

#include <glib/gi18n.h>

namespace {

constexpr const char* kKeyCombo = "vr-sort-key";
constexpr const char* kOrderCombo = "vr-sort-order";

// Fills one table row: the label keeps its natural width in column 0, and the control expands in
// column 1.
GtkWidget* labelled(GtkWidget* table, guint row, const gchar* text, GtkWidget* control) {
  GtkWidget* label = gtk_label_new(text);
  gtk_misc_set_alignment(GTK_MISC(label), 0.0, 0.5);
  gtk_table_attach(GTK_TABLE(table), label, 0, 1, row, row + 1, GTK_FILL, GTK_FILL, 6, 4);
  gtk_table_attach(GTK_TABLE(table), control, 1, 2, row, row + 1,
                   static_cast<GtkAttachOptions>(GTK_FILL | GTK_EXPAND), GTK_FILL, 6, 4);
  return control;
}

}  // namespace

GtkWidget* vr_sort_dialog_new(GtkWindow* parent, const gchar* const* keys, gint active_key,
                              GtkSortType order) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      _("Sort"), parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_NO_SEPARATOR),
      GTK_STOCK_OK, GTK_RESPONSE_OK, nullptr);
  GtkWidget* table = gtk_table_new(2, 2, FALSE);
  GtkWidget* key = gtk_combo_box_new_text();
  // A NULL list is treated as empty. The texts go in before the selection is set, as the index
  // refers to rows already present.
  for (const gchar* const* k = keys; k != nullptr && *k != nullptr; ++k)
    gtk_combo_box_append_text(GTK_COMBO_BOX(key), *k);
  gtk_combo_box_set_active(GTK_COMBO_BOX(key), active_key);
  GtkWidget* direction = gtk_combo_box_new_text();
  gtk_combo_box_append_text(GTK_COMBO_BOX(direction), _("Ascending"));
  gtk_combo_box_append_text(GTK_COMBO_BOX(direction), _("Descending"));
  gtk_combo_box_set_active(GTK_COMBO_BOX(direction), order == GTK_SORT_ASCENDING ? 0 : 1);
  labelled(table, 0, _("Sort by"), key);
  labelled(table, 1, _("Sort order"), direction);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), table, TRUE, TRUE, 6);
  // Stored without a destroy function: the combos belong to the table, and these are plain
  // pointers to them.
  g_object_set_data(G_OBJECT(dialog), kKeyCombo, key);
  g_object_set_data(G_OBJECT(dialog), kOrderCombo, direction);
  gtk_widget_show_all(table);
  return dialog;
}

// The result is an index into the keys given at creation, or -1 when nothing is selected.
gint vr_sort_dialog_get_key(GtkWidget* dialog) {
  return gtk_combo_box_get_active(GTK_COMBO_BOX(vr_sort_dialog_get_key_combo(dialog)));
}

// Index 0 is Ascending, as filled in at creation; anything else reads as descending.
GtkSortType vr_sort_dialog_get_order(GtkWidget* dialog) {
  return gtk_combo_box_get_active(GTK_COMBO_BOX(vr_sort_dialog_get_order_combo(dialog))) == 0
             ? GTK_SORT_ASCENDING
             : GTK_SORT_DESCENDING;
}

GtkWidget* vr_sort_dialog_get_key_combo(GtkWidget* dialog) {
  return GTK_WIDGET(g_object_get_data(G_OBJECT(dialog), kKeyCombo));
}

GtkWidget* vr_sort_dialog_get_order_combo(GtkWidget* dialog) {
  return GTK_WIDGET(g_object_get_data(G_OBJECT(dialog), kOrderCombo));
}
