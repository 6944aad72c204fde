/* The wizard dialog. Previous and Next are plain buttons that turn the
 * notebook's pages (they end no gtk_dialog_run); only Finish and Cancel are
 * responses. Previous is off on the first page, Next on the last, and
 * Finish is offered from any page, so a one-page wizard finishes at once. */
#include "talvik-wizard.h"

// Builds a modal GTK dialog around a notebook the caller supplies and keeps its buttons and title
// in step with the current page. Button clicks, page additions and removals, page switches and
// property changes all lead to update_buttons(), which reads the notebook afresh instead of
// keeping a page count of its own. The constructor attaches the notebook after the object exists,
// so property setters may run before there is one. Dispose detaches it again, and a null notebook
// marks both of those states.
struct _TalvikWizardDialogPrivate {
  // A counted reference, held from talvik_wizard_dialog_new() until dispose; the button pointers
  // below are not counted and rely on the dialog's containers.
  GtkNotebook* notebook;
  gchar* name;
  gboolean autotitle;
  GtkWidget* previous;
  GtkWidget* next;
  GtkWidget* finish;
  GtkWidget* cancel;
};

enum { PROP_0, PROP_WIZARD_NAME, PROP_AUTOTITLE };

G_DEFINE_TYPE_WITH_PRIVATE(TalvikWizardDialog, talvik_wizard_dialog, GTK_TYPE_DIALOG)

namespace {

void update_buttons(TalvikWizardDialog* w) {
  TalvikWizardDialogPrivate* p = w->priv;
  // Reached while g_object_new() sets "wizard-name", and possibly from a queued idle call after
  // dispose; the button pointers must not be used then.
  if (p->notebook == nullptr) return;
  gint page = gtk_notebook_get_current_page(p->notebook);
  gint pages = gtk_notebook_get_n_pages(p->notebook);
  gtk_widget_set_sensitive(p->previous, page > 0);
  // The page index counts from 0: on page 2 of 3 pages, 2 + 1 < 3 fails and Next goes off. An
  // empty notebook reports page -1, and 0 < 0 turns Next off too.
  gtk_widget_set_sensitive(p->next, page + 1 < pages);
  if (p->autotitle && p->name != nullptr) {
    // Page 0 of 3 gives "Name (1/3)"; with no pages the index -1 gives "Name (0/1)".
    gchar* title = g_strdup_printf("%s (%d/%d)", p->name, page + 1, pages > 0 ? pages : 1);
    gtk_window_set_title(GTK_WINDOW(w), title);
    g_free(title);
  }
}

void on_previous(GtkButton*, gpointer data) {
  auto* w = TALVIK_WIZARD_DIALOG(data);
  gtk_notebook_prev_page(w->priv->notebook);
  update_buttons(w);
}

void on_next(GtkButton*, gpointer data) {
  auto* w = TALVIK_WIZARD_DIALOG(data);
  gtk_notebook_next_page(w->priv->notebook);
  update_buttons(w);
}

/* Pages come and go while the wizard runs (a chosen type brings its own). */
void on_pages_changed(GtkNotebook*, GtkWidget*, guint, gpointer data) {
  update_buttons(TALVIK_WIZARD_DIALOG(data));
}

void on_switch_page(GtkNotebook*, gpointer, guint, gpointer data) {
  /* The notebook's current page is set after this signal: look again then. */
  g_idle_add_full(
      G_PRIORITY_HIGH_IDLE,
      [](gpointer d) -> gboolean {
        // The reference taken when this was queued keeps the wizard alive until here. Several
        // switches may queue several calls, which does no harm as each reads the state anew.
        update_buttons(TALVIK_WIZARD_DIALOG(d));
        g_object_unref(d);
        return FALSE;
      },
      g_object_ref(data), nullptr);
}

/* A button a finger can hit. */
GtkWidget* nav_button(const gchar* label) {
  GtkWidget* b = gtk_button_new_with_mnemonic(label);
  gtk_widget_set_size_request(b, 96, 48);
  return b;
}

}  // namespace

static void talvik_wizard_dialog_init(TalvikWizardDialog* w) {
  w->priv = static_cast<TalvikWizardDialogPrivate*>(talvik_wizard_dialog_get_instance_private(w));
  // Private data starts zeroed, and the property's TRUE default is not applied by GObject without
  // a construct flag, so it is set here; the two must agree.
  w->priv->autotitle = TRUE;
}

static void talvik_wizard_dialog_dispose(GObject* object) {
  auto* w = TALVIK_WIZARD_DIALOG(object);
  // Dispose can run more than once; the null check lets the reference be dropped a single time.
  if (w->priv->notebook != nullptr) {
    // Must come before the parent's dispose takes the children apart: pages removed then would
    // call update_buttons() on a dialog being destroyed. The notebook may also outlive the wizard.
    g_signal_handlers_disconnect_by_data(w->priv->notebook, w);
    g_object_unref(w->priv->notebook);
    w->priv->notebook = nullptr;
  }
  G_OBJECT_CLASS(talvik_wizard_dialog_parent_class)->dispose(object);
}

static void talvik_wizard_dialog_finalize(GObject* object) {
  g_free(TALVIK_WIZARD_DIALOG(object)->priv->name);
  G_OBJECT_CLASS(talvik_wizard_dialog_parent_class)->finalize(object);
}

static void talvik_wizard_dialog_set_property(GObject* object, guint id, const GValue* value,
                                              GParamSpec* pspec) {
  auto* w = TALVIK_WIZARD_DIALOG(object);
  switch (id) {
    case PROP_WIZARD_NAME:
      g_free(w->priv->name);
      // A NULL name is accepted: update_buttons() then leaves the window title alone.
      w->priv->name = g_value_dup_string(value);
      break;
    case PROP_AUTOTITLE:
      w->priv->autotitle = g_value_get_boolean(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
      return;
  }
  // Applies a new name at once. Switching "autotitle" off leaves the last title standing.
  update_buttons(w);
}

static void talvik_wizard_dialog_get_property(GObject* object, guint id, GValue* value,
                                              GParamSpec* pspec) {
  auto* w = TALVIK_WIZARD_DIALOG(object);
  switch (id) {
    case PROP_WIZARD_NAME:
      g_value_set_string(value, w->priv->name);
      break;
    case PROP_AUTOTITLE:
      g_value_set_boolean(value, w->priv->autotitle);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void talvik_wizard_dialog_class_init(TalvikWizardDialogClass* klass) {
  GObjectClass* o = G_OBJECT_CLASS(klass);
  o->dispose = talvik_wizard_dialog_dispose;
  o->finalize = talvik_wizard_dialog_finalize;
  o->set_property = talvik_wizard_dialog_set_property;
  o->get_property = talvik_wizard_dialog_get_property;
  g_object_class_install_property(
      o, PROP_WIZARD_NAME,
      g_param_spec_string("wizard-name", "Wizard name", "The wizard's name", nullptr,
                          static_cast<GParamFlags>(G_PARAM_READWRITE)));
  g_object_class_install_property(
      o, PROP_AUTOTITLE,
      g_param_spec_boolean("autotitle", "Automatic title", "Whether the title follows the page",
                           TRUE, static_cast<GParamFlags>(G_PARAM_READWRITE)));
}

GtkWidget* talvik_wizard_dialog_new(GtkWindow* parent, const gchar* wizard_name,
                                    GtkNotebook* notebook) {
  // The notebook must also have no parent yet, since it is packed into this dialog below.
  g_return_val_if_fail(GTK_IS_NOTEBOOK(notebook), nullptr);
  auto* w = TALVIK_WIZARD_DIALOG(
      g_object_new(TALVIK_TYPE_WIZARD_DIALOG, "wizard-name", wizard_name, nullptr));
  TalvikWizardDialogPrivate* p = w->priv;
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(w), parent);
  gtk_window_set_modal(GTK_WINDOW(w), TRUE);
  gtk_dialog_set_has_separator(GTK_DIALOG(w), FALSE);
  // This reference is separate from the one the box takes on packing, so the pointer stays valid
  // even if the notebook is removed from the box.
  p->notebook = GTK_NOTEBOOK(g_object_ref(notebook));
  gtk_notebook_set_show_tabs(notebook, FALSE);
  gtk_notebook_set_show_border(notebook, FALSE);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(w)->vbox), GTK_WIDGET(notebook), TRUE, TRUE, 0);

  p->cancel = nav_button("Cancel");
  gtk_dialog_add_action_widget(GTK_DIALOG(w), p->cancel, GTK_RESPONSE_CANCEL);
  p->previous = nav_button("Previous");
  p->next = nav_button("Next");
  // Packed straight into the action area, since gtk_dialog_add_action_widget() would tie the click
  // to a response.
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(w)->action_area), p->previous, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(w)->action_area), p->next, FALSE, FALSE, 0);
  g_signal_connect(p->previous, "clicked", G_CALLBACK(on_previous), w);
  g_signal_connect(p->next, "clicked", G_CALLBACK(on_next), w);
  p->finish = nav_button("Finish");
  gtk_dialog_add_action_widget(GTK_DIALOG(w), p->finish, TALVIK_WIZARD_DIALOG_FINISH);

  g_signal_connect(notebook, "page-added", G_CALLBACK(on_pages_changed), w);
  g_signal_connect(notebook, "page-removed", G_CALLBACK(on_pages_changed), w);
  g_signal_connect(notebook, "switch-page", G_CALLBACK(on_switch_page), w);
  // The first real update, now that notebook and buttons exist; it also sets the title that was
  // skipped during g_object_new(). The widgets created here are not shown yet: that is left to the
  // caller.
  update_buttons(w);
  return GTK_WIDGET(w);
}

GtkNotebook* talvik_wizard_dialog_get_notebook(TalvikWizardDialog* wizard) {
  g_return_val_if_fail(TALVIK_IS_WIZARD_DIALOG(wizard), nullptr);
  // Borrowed: the caller takes its own reference to keep it. NULL once the wizard is disposed.
  return wizard->priv->notebook;
}

GtkWidget* talvik_wizard_dialog_get_button(TalvikWizardDialog* wizard, const gchar* which) {
  g_return_val_if_fail(TALVIK_IS_WIZARD_DIALOG(wizard), nullptr);
  TalvikWizardDialogPrivate* p = wizard->priv;
  // The match is exact and case-sensitive; g_strcmp0() accepts NULL, which like an unknown name
  // ends in nullptr.
  if (g_strcmp0(which, "previous") == 0) return p->previous;
  if (g_strcmp0(which, "next") == 0) return p->next;
  if (g_strcmp0(which, "finish") == 0) return p->finish;
  if (g_strcmp0(which, "cancel") == 0) return p->cancel;
  return nullptr;
}
