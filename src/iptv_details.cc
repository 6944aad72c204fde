/* The details dialogs. The feed dialog edits the caller's channel record in
 * place and writes it through the engine only on a successful Save. */
#include "iptv_details.h"

#include <glib/gi18n.h>
#include <string.h>

#include "engine_if.h"
#include "myvideos_manager.h"
#include "talvik.h"
#include "ui-main.h"
#include "ui_theme_colours.h"
#include "utils.h"
#include "vod_private.h"

namespace {

// Builds and runs two modal GTK dialogs, one for a video and one for a feed. Both go through
// run(), which keeps the open dialog in current while its main loop runs, so that outside code can
// reach it and, by the names set with g_object_set_data, its controls. The feed dialog repeats
// until its input is accepted or the user leaves; accepted input moves from the widgets into the
// caller's record, then to the engine. A press on the video dialog's link goes to
// iptv_button_press.
GtkWidget* current = nullptr;

// The text "(NULL)" in upper or lower case counts as no value, just like a NULL pointer, so the
// dialogs show an empty field instead of that word.
bool is_null_text(const gchar* s) { return s == nullptr || g_ascii_strcasecmp(s, "(NULL)") == 0; }

// Lines break between words, and inside a word that is too long for one line, as links often are.
// A width of 0 sets no size request and leaves the width to the container.
GtkWidget* wrapped_label(const gchar* text, gint width) {
  GtkWidget* l = gtk_label_new(text != nullptr ? text : "");
  gtk_misc_set_alignment(GTK_MISC(l), 0.0f, 0.0f);
  gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(l), PANGO_WRAP_WORD_CHAR);
  if (width > 0) gtk_widget_set_size_request(l, width, -1);
  return l;
}

GtkWidget* scrolled(GtkWidget* child) {
  GtkWidget* s = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(s), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(s), child);
  return s;
}

// Blocks in a nested main loop until the user answers. The dialog still exists afterwards, so the
// caller can read its controls or run it again, and has to destroy it in the end.
int run(GtkWidget* dialog) {
  current = dialog;
  int response = gtk_dialog_run(GTK_DIALOG(dialog));
  current = nullptr;
  return response;
}

void dialog_banner(GtkWidget* dialog, const gchar* text) {
  talvik_banner_show_information(dialog, nullptr, text);
}

/* The selected row of the Internet videos tree takes the new name. */
void rename_selected_feed(const gchar* title) {
  // Without a vodcast view, or with no row selected, there is no row to rename.
  if (vodcast == nullptr) return;
  GtkTreeIter it;
  if (gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(vodcast->treeView)),
                                      nullptr, &it))
    gtk_tree_store_set(GTK_TREE_STORE(vodcast->treeModel), &it, VOD_COL_TITLE, title, -1);
}

// Returns a copy for the caller to free, since GTK owns the entry's text. An empty entry gives
// NULL, so a cleared user name or password is kept as no value and not as an empty string.
gchar* entry_or_null(GtkWidget* entry) {
  const gchar* t = gtk_entry_get_text(GTK_ENTRY(entry));
  return t != nullptr && *t != '\0' ? g_strdup(t) : nullptr;
}

/* When the feed's next automatic refresh is due, as the engine plans it
 * from the interval and what the server and the feed asked. */
GtkWidget* next_refresh_label(const channel_data_t* cd) {
  // A time of 0 or less means that no automatic refresh is planned, and the label then says so.
  time_t due = UIC_get_next_refresh_time(static_cast<gint>(cd->serviceRef));
  gchar* text = nullptr;
  if (due > 0) {
    gint secs = static_cast<gint>(due);
    gchar* when = secs_to_dates(&secs, 1);
    text = g_strconcat(_("qtn_cinerra_next_refresh_due"), " ", when, nullptr);
    g_free(when);
  } else {
    text = g_strdup(_("qtn_cinerra_no_automatic_refresh"));
  }
  GtkWidget* label = gtk_label_new(text);
  gtk_widget_set_name(label, "next-refresh");
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.5f);
  g_free(text);
  return label;
}

}  // namespace

// Gives NULL outside run(), and so also between two rounds of the feed dialog's loop.
GtkWidget* iptv_details_current_dialog(void) { return current; }

// user_data is the link text, borrowed from the dialog's caller. The scheme is tested first, so a
// refused link does not get to mv_invoke_application; a refusal and a failed start show the same
// banner.
gboolean iptv_button_press(GtkWidget*, GdkEventButton*, gpointer user_data) {
  auto* link = static_cast<const gchar*>(user_data);
  if (link == nullptr || *link == '\0') return FALSE;
  /* Only web links reach the browser. */
  if (!vod_uri_scheme_allowed(link, TRUE) || mv_invoke_application(link) != MYVIDEOS_MANAGER_OK)
    talvik_banner_show_information(GTK_WIDGET(appdata.window), nullptr,
                                   "Problem opening link in browser");
  // FALSE lets GTK pass the button press on to further handlers.
  return FALSE;
}

// Connected to the manual button, which is toggled both when it is chosen and when the automatic
// one takes over. data is the interval editor, usable just while manual is off.
gboolean refresh_radio_cb(GtkRadioButton* button, gpointer data) {
  gtk_widget_set_sensitive(GTK_WIDGET(data),
                           !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)));
  return FALSE;
}

// The strings are borrowed and must stay valid until this returns, as the link's handler gets the
// url pointer itself and not a copy.
void iptv_video_details_dialog_run(gchar* name, gchar* url, gchar* desc, gboolean edit) {
  GtkWidget* name_control = nullptr;
  if (edit) {
    name_control = gtk_entry_new();
    gtk_entry_set_text(GTK_ENTRY(name_control), name != nullptr ? name : "");
    gtk_widget_set_size_request(name_control, 300, -1);
  } else {
    name_control = wrapped_label(name, 425);
  }
  GtkWidget* link = wrapped_label(url != nullptr && *url != '\0' ? url : "", 425);
  if (url != nullptr && *url != '\0') {
    // New Pango attributes cover the whole text, so no range is set. The list takes the attributes
    // over and the label holds its own reference to the list, which is why ours is dropped below.
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    GdkColor link_colour;
    ui_theme_colour_gdk("link_fg", &link_colour);
    pango_attr_list_insert(
        attrs, pango_attr_foreground_new(link_colour.red, link_colour.green, link_colour.blue));
    gtk_label_set_attributes(GTK_LABEL(link), attrs);
    pango_attr_list_unref(attrs);
  }
  GtkWidget* description = wrapped_label(
      desc != nullptr && g_ascii_strcasecmp(desc, "(NULL)") != 0 ? desc : "", 425);

  GtkSizeGroup* group = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
  GtkWidget* box = gtk_vbox_new(FALSE, 0);
  GtkWidget* c = talvik_caption_new(group, _("qtn_cinerra_name"), name_control, nullptr, 0);
  talvik_caption_set_label_alignment(c, 0.0f);
  gtk_box_pack_start(GTK_BOX(box), c, TRUE, TRUE, 5);
  c = talvik_caption_new(group, _("qtn_cinerra_link"), link, nullptr, 0);
  talvik_caption_set_label_alignment(c, 0.0f);
  // A label has no window of its own to receive button presses; the event box puts one around the
  // caption.
  GtkWidget* events = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(events), c);
  gtk_widget_add_events(events, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(events, "button_press_event", G_CALLBACK(iptv_button_press), url);
  gtk_box_pack_start(GTK_BOX(box), events, TRUE, TRUE, 5);
  c = talvik_caption_new(group, _("qtn_cinerra_description"), description, nullptr, 0);
  talvik_caption_set_label_alignment(c, 0.0f);
  gtk_box_pack_start(GTK_BOX(box), c, TRUE, TRUE, 5);
  // Widgets in a size group hold references to it, so ours can go once the captions are built.
  g_object_unref(group);

  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      _("qtn_cinerra_video_details_dialog"), GTK_WINDOW(appdata.window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      _("qtn_cinerra_ok_button"), GTK_RESPONSE_OK, nullptr);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 500, 300);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), scrolled(box), TRUE, TRUE, 0);
  g_object_set_data(G_OBJECT(dialog), "name", name_control);
  g_object_set_data(G_OBJECT(dialog), "link", events);
  g_object_set_data(G_OBJECT(dialog), "description", description);
  gtk_widget_show_all(dialog);
  run(dialog);
  gtk_widget_destroy(dialog);
}

// Edits cd in place: title, username and password are freed and replaced, so they must be GLib
// heap strings or NULL. page picks the tab to open: 0 details, 1 authentication, 2 refresh.
void iptv_channel_details_dialog_run(channel_data_t* cd, gboolean, gint page) {
  g_return_if_fail(cd != nullptr);
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      _("qtn_cinerra_feed_details_title"), GTK_WINDOW(appdata.window),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      _("qtn_cinerra_cancel_button"), GTK_RESPONSE_CANCEL, _("qtn_cinerra_save_button"),
      GTK_RESPONSE_OK, nullptr);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 500, 300);
  GtkWidget* notebook = gtk_notebook_new();
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), notebook, TRUE, TRUE, 0);
  GtkSizeGroup* group = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);

  /* Details. */
  GtkWidget* box = gtk_vbox_new(FALSE, 0);
  GtkWidget* name = gtk_entry_new_with_max_length(80);
  gtk_entry_set_text(GTK_ENTRY(name), is_null_text(cd->title) ? "" : cd->title);
  gtk_box_pack_start(GTK_BOX(box),
                     talvik_caption_new(group, _("qtn_cinerra_name"), name, nullptr, 0), TRUE, TRUE,
                     10);
  GtkWidget* c = talvik_caption_new(
      group, _("qtn_cinerra_link"),
      wrapped_label(is_null_text(cd->channelURI) ? "" : cd->channelURI, 300), nullptr, 0);
  talvik_caption_set_label_alignment(c, 0.0f);
  talvik_caption_set_child_expand(c, FALSE);
  gtk_box_pack_start(GTK_BOX(box), c, TRUE, TRUE, 0);
  c = talvik_caption_new(group, _("qtn_cinerra_description"),
                         wrapped_label(is_null_text(cd->description) ? "" : cd->description, 0),
                         nullptr, 0);
  talvik_caption_set_label_alignment(c, 0.0f);
  talvik_caption_set_child_expand(c, FALSE);
  gtk_box_pack_start(GTK_BOX(box), c, TRUE, TRUE, 0);
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), scrolled(box),
                           gtk_label_new(_("qtn_cinerra_details")));

  /* Authentication. */
  box = gtk_vbox_new(FALSE, 0);
  GtkWidget* user = gtk_entry_new_with_max_length(50);
  if (!is_null_text(cd->username)) gtk_entry_set_text(GTK_ENTRY(user), cd->username);
  gtk_box_pack_start(GTK_BOX(box),
                     talvik_caption_new(group, _("qtn_cinerra_username"), user, nullptr, 0), FALSE,
                     FALSE, 10);
  GtkWidget* password = gtk_entry_new_with_max_length(128);
  gtk_entry_set_visibility(GTK_ENTRY(password), FALSE);
  gtk_entry_set_invisible_char(GTK_ENTRY(password), '*');
  if (!is_null_text(cd->password)) gtk_entry_set_text(GTK_ENTRY(password), cd->password);
  gtk_box_pack_start(GTK_BOX(box),
                     talvik_caption_new(group, _("qtn_cinerra_password"), password, nullptr, 0),
                     FALSE, FALSE, 0);
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), box,
                           gtk_label_new(_("qtn_cinerra_authentication")));

  /* Refresh. */
  GtkWidget* inner = gtk_vbox_new(FALSE, 0);
  gtk_box_pack_start(GTK_BOX(inner), gtk_label_new(""), TRUE, FALSE, 2);
  GtkWidget* manual = gtk_radio_button_new_with_label(nullptr, _("qtn_cinerra_only_manually"));
  // Joins the group of the manual button, so one of the two is on at a time and Save needs to ask
  // just the manual one.
  GtkWidget* automatic = gtk_radio_button_new_with_label_from_widget(
      GTK_RADIO_BUTTON(manual), _("qtn_cinerra_automatically_when_connected"));
  gtk_box_pack_start(GTK_BOX(inner), manual, FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(inner), automatic, FALSE, FALSE, 2);
  GtkWidget* row = gtk_hbox_new(FALSE, 8);
  gtk_box_pack_start(GTK_BOX(row), gtk_label_new(_("qtn_cinerra_interval")), FALSE, FALSE, 0);
  GtkWidget* editor = talvik_time_editor_new();
  talvik_time_editor_set_duration_mode(editor, TRUE);
  talvik_time_editor_set_seconds_shown(editor, FALSE);
  gtk_box_pack_start(GTK_BOX(row), editor, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(inner), row, FALSE, FALSE, 2);
  GtkWidget* next_refresh = next_refresh_label(cd);
  gtk_box_pack_start(GTK_BOX(inner), next_refresh, FALSE, FALSE, 2);
  gtk_box_pack_start(GTK_BOX(inner), gtk_label_new(""), TRUE, FALSE, 2);
  // A ttl of 0 stands for manual refresh, other values are the interval in minutes. The editor
  // still gets 15 minutes here, so that a switch to automatic starts from a valid interval.
  if (cd->ttl == 0) {
    talvik_time_editor_set_time(editor, 0, 15, 0);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(manual), TRUE);
    gtk_widget_set_sensitive(editor, FALSE);
  } else {
    // A ttl of 90 is shown as 1 hour 30 minutes; Save turns it back with 1 * 60 + 30.
    talvik_time_editor_set_time(editor, cd->ttl / 60, cd->ttl % 60, 0);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(automatic), TRUE);
    gtk_widget_set_sensitive(editor, TRUE);
  }
  // Connected after the first state is set, which is why both branches above set the editor's
  // sensitivity themselves.
  g_signal_connect(manual, "toggled", G_CALLBACK(refresh_radio_cb), editor);
  c = talvik_caption_new(group, _("qtn_cinerra_refresh"), inner, nullptr, 0);
  talvik_caption_set_label_alignment(c, 0.0f);
  talvik_caption_set_child_expand(c, FALSE);
  gtk_notebook_append_page(GTK_NOTEBOOK(notebook), c, gtk_label_new(_("qtn_cinerra_refresh")));
  g_object_unref(group);

  g_object_set_data(G_OBJECT(dialog), "notebook", notebook);
  g_object_set_data(G_OBJECT(dialog), "name", name);
  g_object_set_data(G_OBJECT(dialog), "username", user);
  g_object_set_data(G_OBJECT(dialog), "password", password);
  g_object_set_data(G_OBJECT(dialog), "manual", manual);
  g_object_set_data(G_OBJECT(dialog), "automatic", automatic);
  g_object_set_data(G_OBJECT(dialog), "editor", editor);
  g_object_set_data(G_OBJECT(dialog), "next-refresh", next_refresh);
  gtk_widget_show_all(dialog);
  // GtkNotebook does not switch to a page whose child is hidden, so this has to follow
  // gtk_widget_show_all.
  gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), page);

  // One round for each answer. Refused input shows a banner and runs the same dialog again; a
  // response other than OK, such as Cancel or a closed window, leaves the loop.
  for (;;) {
    if (run(dialog) != GTK_RESPONSE_OK) break;
    const gchar* title = gtk_entry_get_text(GTK_ENTRY(name));
    if (title == nullptr || *title == '\0') {
      dialog_banner(dialog, _("qtn_cinerra_title_must_be_defined"));
      continue;
    }
    g_free(cd->title);
    cd->title = g_strdup(title);
    rename_selected_feed(cd->title);
    g_free(cd->username);
    cd->username = entry_or_null(user);
    g_free(cd->password);
    cd->password = entry_or_null(password);
    if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(manual))) {
      cd->ttl = 0;
    } else {
      guint h = 0, m = 0, s = 0;
      talvik_time_editor_get_time(editor, &h, &m, &s);
      guint minutes = h * 60 + m;
      // 0 minutes is refused because a ttl of 0 would turn the automatic refresh into a manual
      // one.
      if (minutes == 0) {
        dialog_banner(dialog, _("qtn_cinerra_minimum_interval"));
        talvik_time_editor_set_time(editor, 0, 15, 0);
        continue;
      }
      // One day is the longest interval: 24:00 gives 1440 and passes, while 24:01 gives 1441 and
      // the editor is set back to 24:00.
      if (minutes > 1440) {
        dialog_banner(dialog, _("qtn_cinerra_maximum_interval"));
        talvik_time_editor_set_time(editor, 24, 0, 0);
        continue;
      }
      cd->ttl = minutes;
    }
    if (!UIC_modify_channel(-1, cd, nullptr))
      dialog_banner(dialog, _("qtn_cinerra_unable_update_channel"));
    break;
  }
  gtk_widget_destroy(dialog);
}
