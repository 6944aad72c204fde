/*
 * Builds a dialog with an icon on the left and a scrolling table of fields on the right. Instance
 * set-up creates the empty layout once; afterwards each added field appends a label row and a
 * value row at a running row counter kept in the private data. The widgets belong to the dialog's
 * container tree, so the private pointers are borrowed and end with the dialog.
 */
#include "cnr_dlg_details.h"

struct _CNRDlgDetailsPrivate {
  // The next free table row. It starts at 1 and grows by 2 per field: the first field puts its
  // label in row 1 and its value in row 2, leaving 3 here.
  guint num_row;
  GtkWidget* table;
  GtkWidget* icon;
  GList* lbls;
  GList* values;
};

G_DEFINE_TYPE_WITH_PRIVATE(CNRDlgDetails, cnr_dlg_details, GTK_TYPE_DIALOG)

static void cnr_dlg_details_init(CNRDlgDetails* dialog) {
  // The other functions reach the widgets through priv, so it has to be set before anything else
  // uses it.
  dialog->priv = static_cast<CNRDlgDetailsPrivate*>(cnr_dlg_details_get_instance_private(dialog));
  CNRDlgDetailsPrivate* priv = dialog->priv;
  priv->num_row = 1;
  GtkWidget* box = gtk_hbox_new(FALSE, 6);
  priv->icon = gtk_image_new();
  gtk_misc_set_alignment(GTK_MISC(priv->icon), 0.0f, 0.0f);
  gtk_box_pack_start(GTK_BOX(box), priv->icon, FALSE, TRUE, 4);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  // No horizontal scrolling: the width follows the content, and a vertical bar appears only when
  // the fields need it.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  priv->table = gtk_table_new(2, 1, FALSE);
  // A GtkTable cannot scroll by itself, so the viewport supplies the scrolling.
  GtkWidget* viewport = gtk_viewport_new(nullptr, nullptr);
  gtk_viewport_set_shadow_type(GTK_VIEWPORT(viewport), GTK_SHADOW_NONE);
  gtk_container_add(GTK_CONTAINER(viewport), priv->table);
  gtk_container_add(GTK_CONTAINER(scroller), viewport);
  gtk_box_pack_start(GTK_BOX(box), scroller, TRUE, TRUE, 4);
  GtkWidget* content = GTK_DIALOG(dialog)->vbox;
  gtk_box_pack_start(GTK_BOX(content), box, TRUE, TRUE, 4);
  gtk_box_pack_start(GTK_BOX(content), gtk_label_new(""), FALSE, TRUE, 4);
  gtk_dialog_set_has_separator(GTK_DIALOG(dialog), FALSE);
  // Shows the inner layout only; the dialog itself stays hidden until the caller shows or runs it.
  gtk_widget_show_all(box);
}

static void cnr_dlg_details_class_init(CNRDlgDetailsClass*) {}

GtkWidget* cnr_dlg_details_new(GtkWindow* parent, const gchar* title) {
  GtkWidget* dialog = GTK_WIDGET(g_object_new(CNR_TYPE_DLG_DETAILS, nullptr));
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
  gtk_window_set_title(GTK_WINDOW(dialog), title != nullptr ? title : "");
  return dialog;
}

void cnr_dlg_details_set_icon(CNRDlgDetails* dialog, GdkPixbuf* icon) {
  g_return_if_fail(CNR_IS_DLG_DETAILS(dialog));
  // GtkImage takes its own reference, so the caller keeps the one it holds. A NULL icon clears the
  // image.
  gtk_image_set_from_pixbuf(GTK_IMAGE(dialog->priv->icon), icon);
  gtk_widget_show(dialog->priv->icon);
}

void cnr_dlg_details_add_field(CNRDlgDetails* dialog, const gchar* label, const gchar* value,
                               gboolean mult_line) {
  g_return_if_fail(CNR_IS_DLG_DETAILS(dialog));
  CNRDlgDetailsPrivate* priv = dialog->priv;
  GtkTable* table = GTK_TABLE(priv->table);
  // The table starts with one column, and the value below spans two. Rows beyond this size are
  // added by gtk_table_attach itself.
  gtk_table_resize(table, priv->num_row + (mult_line ? 1 : 0), 2);
  const auto grow = static_cast<GtkAttachOptions>(GTK_EXPAND | GTK_FILL);
  const auto fill = GTK_FILL;

  /* Field texts come from feeds and servers: they are escaped, never markup. */
  GtkWidget* name = gtk_label_new(nullptr);
  gchar* markup = g_markup_printf_escaped("<b>%s</b>", label != nullptr ? label : "");
  gtk_label_set_markup(GTK_LABEL(name), markup);
  g_free(markup);
  gtk_misc_set_alignment(GTK_MISC(name), 0.0f, 0.5f);
  gtk_table_attach(table, name, 0, 1, priv->num_row, priv->num_row + 1, fill, fill, 1, 1);
  priv->num_row++;

  // The value is set as plain text, not markup, so it needs no escaping.
  GtkWidget* text = gtk_label_new(value != nullptr ? value : "");
  gtk_misc_set_alignment(GTK_MISC(text), 0.0f, 0.5f);
  if (mult_line) {
    // A wrapping label needs a width to wrap at; the height is left to follow the number of lines.
    gtk_widget_set_size_request(text, 390, -1);
    gtk_label_set_line_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(text), PANGO_WRAP_WORD_CHAR);
  } else {
    // A single-line value too long for the dialog ends in an ellipsis instead of widening it.
    gtk_label_set_ellipsize(GTK_LABEL(text), PANGO_ELLIPSIZE_END);
  }
  gtk_table_attach(table, text, 0, 2, priv->num_row, priv->num_row + 1, grow, grow, 1, 1);
  priv->num_row++;
  // The show_all call at set-up ran before these labels existed, so they are shown one by one.
  gtk_widget_show(name);
  gtk_widget_show(text);
}

GtkWidget* cnr_dlg_details_get_table(CNRDlgDetails* dialog) {
  g_return_val_if_fail(CNR_IS_DLG_DETAILS(dialog), nullptr);
  // The table stays owned by the dialog. Rows a caller attaches here do not move num_row, so a
  // later field may land on them.
  return dialog->priv->table;
}
