/* Subscriptions out and in: every service written as an OPML 2.0 catalogue
 * (the form the catalogue plug-in reads, with our service type and protocol
 * in our own namespace), and a catalogue file read back through the same
 * path a catalogue handed over by the desktop takes. Passwords are never
 * written out: a subscription that needs one asks for it again. Runs on the
 * GTK main thread with the GDK lock held. */
#include <glib/gi18n.h>
#include <glib/gstdio.h>

#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "app_config.h"
#include "dbus.h"
#include "engine_if.h"
#include "main_menu_private.h"
#include "mmc.h"
#include "ui-main.h"

namespace {

const char* type_name(gint type) {
  switch (type) {
    case SERVICE_TYPE_VODCAST:
      return "vodcast";
    case SERVICE_TYPE_PODCAST:
      return "podcast";
    case SERVICE_TYPE_VOD:
      return "vod";
    case SERVICE_TYPE_LIVETV:
      return "livetv";
    case SERVICE_TYPE_VIDEOREMOTE:
      return "videoremote";
    case SERVICE_TYPE_BROWSER:
      return "browser";
    case SERVICE_TYPE_PROGRAM_GUIDE:
      return "program-guide";
    default:
      return nullptr;
  }
}

const char* protocol_name(gint protocol) {
  switch (protocol) {
    case PROTOCOL_TYPE_RSS20:
      return "rss20";
    case PROTOCOL_TYPE_DVB_IPI:
      return "dvb-ipi";
    case PROTOCOL_TYPE_HTTP_PROP:
      return "http-prop";
    case PROTOCOL_TYPE_HTTP:
      return "http";
    case PROTOCOL_TYPE_XMLTV:
      return "xmltv";
    case PROTOCOL_TYPE_MYTHTV:
      return "mythtv";
    default:
      return nullptr;
  }
}

/* A text the store holds, or "" for none. */
const gchar* text_of(const gchar* s) {
  return s != nullptr && g_ascii_strcasecmp(s, "(NULL)") != 0 ? s : "";
}

/* An optional attribute in our namespace, escaped. */
void add_attribute(std::string* out, const char* name, const gchar* value) {
  if (*text_of(value) == '\0') return;
  gchar* a = g_markup_printf_escaped(" cnr:%s=\"%s\"", name, value);
  *out += a;
  g_free(a);
}

void add_outline(std::string* out, const service_data_t* s, const service_details_t* d) {
  const char* type = type_name(s->s_type);
  if (type == nullptr || *text_of(s->serviceURI) == '\0') return;
  const gchar* title = d != nullptr ? text_of(d->title) : "";
  gchar* line = g_markup_printf_escaped(
      "    <outline type=\"%s\" text=\"%s\" %s=\"%s\" description=\"%s\" cnr:serviceType=\"%s\"",
      s->s_type == SERVICE_TYPE_BROWSER ? "link" : "rss", title,
      s->s_type == SERVICE_TYPE_BROWSER ? "url" : "xmlUrl", s->serviceURI,
      d != nullptr ? text_of(d->description) : "", type);
  *out += line;
  g_free(line);
  add_attribute(out, "protocol", protocol_name(s->p_type));
  add_attribute(out, "icon", s->iconURI);
  add_attribute(out, "account", s->serviceAccountURI);
  add_attribute(out, "username", s->username);
  if (d != nullptr) add_attribute(out, "language", d->serviceLanguage);
  *out += "/>\n";
}

/* The memories a file can go to or come from: the device memory, and the
 * card while one is in. */
struct Memory {
  const gchar* label;
  const gchar* folder;
};

std::vector<Memory> memories() {
  std::vector<Memory> out;
  iptv_application_config_t* config = appdata.config;
  if (config == nullptr) return out;
  if (config->local_download_path != nullptr &&
      g_file_test(config->local_download_path, G_FILE_TEST_IS_DIR))
    out.push_back({_("qtn_cinerra_settings_device_memory"), config->local_download_path});
  if (config->mmc_path != nullptr && cnr_mmc_is_present(1))
    out.push_back({_("qtn_cinerra_settings_memory_card"), config->mmc_path});
  /* The preferred memory first. */
  if (config->memory_type == 0 && out.size() == 2) std::swap(out[0], out[1]);
  return out;
}

GtkWidget* subscriptions_dialog(const gchar* title, const gchar* accept) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(
      title, main_menu_window(),
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      _("qtn_cinerra_cancel_button"), GTK_RESPONSE_CANCEL, accept, GTK_RESPONSE_OK, nullptr);
  main_menu_tappable_buttons(dialog);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 500, 300);
  return dialog;
}

/* The catalogue files at the top of each memory, a row each: the label
 * shown and the full name. */
GtkListStore* catalogue_files() {
  GtkListStore* store = gtk_list_store_new(2, G_TYPE_STRING, G_TYPE_STRING);
  for (const Memory& m : memories()) {
    GDir* dir = g_dir_open(m.folder, 0, nullptr);
    if (dir == nullptr) continue;
    while (const gchar* name = g_dir_read_name(dir)) {
      if (!g_str_has_suffix(name, ".opml") && !g_str_has_suffix(name, ".xml")) continue;
      gchar* path = g_build_filename(m.folder, name, nullptr);
      if (g_file_test(path, G_FILE_TEST_IS_REGULAR)) {
        gchar* shown = g_strdup_printf("%s (%s)", name, m.label);
        GtkTreeIter it;
        gtk_list_store_append(store, &it);
        gtk_list_store_set(store, &it, 0, shown, 1, path, -1);
        g_free(shown);
      }
      g_free(path);
    }
    g_dir_close(dir);
  }
  return store;
}

}  // namespace

gchar* main_menu_subscriptions_opml(void) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<opml version=\"2.0\" xmlns:cnr=\"urn:x-cinerra:catalogue:1\">\n"
      "  <head>\n    <title>cinerra subscriptions</title>\n  </head>\n  <body>\n";
  GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
  UIC_get_service_ids(SERVICE_TYPE_UNKNOWN, ids, nullptr);
  for (guint i = 0; i < ids->len; ++i) {
    service_data_t* s = nullptr;
    service_details_t* d = nullptr;
    if (UIC_get_service_details(g_array_index(ids, gint, i), &s, &d, nullptr) && s != nullptr &&
        s->status != 2)
      add_outline(&out, s, d);
    UIC_free_service(s, d);  // the strings; the records are ours too
    g_free(s);
    g_free(d);
  }
  g_array_free(ids, TRUE);
  out += "  </body>\n</opml>\n";
  return g_strdup(out.c_str());
}

gboolean main_menu_export_subscriptions(const gchar* path, GError** error) {
  g_return_val_if_fail(path != nullptr, FALSE);
  gchar* text = main_menu_subscriptions_opml();
  gboolean ok = g_file_set_contents(path, text, -1, error);
  g_free(text);
  return ok;
}

/* The memory and a file name; the file goes to the top of that memory.
 * Only a plain name is taken, so the name cannot lead out of the memory. */
void main_menu_export_run(void) {
  std::vector<Memory> mems = memories();
  if (mems.empty()) {
    main_menu_banner(_("qtn_cinerra_subscriptions_export_failed"));
    return;
  }
  GtkWidget* dialog = subscriptions_dialog(_("qtn_cinerra_export_subscriptions_title"),
                                           _("qtn_cinerra_save_button"));
  GtkWidget* box = gtk_vbox_new(FALSE, 0);
  GtkWidget* memory_box = gtk_vbox_new(FALSE, 0);
  std::vector<GtkWidget*> radios;
  for (const Memory& m : mems) {
    GtkWidget* r = main_menu_tappable(
        radios.empty()
            ? gtk_radio_button_new_with_label(nullptr, m.label)
            : gtk_radio_button_new_with_label_from_widget(GTK_RADIO_BUTTON(radios[0]), m.label));
    gtk_box_pack_start(GTK_BOX(memory_box), r, FALSE, FALSE, 2);
    radios.push_back(r);
  }
  GtkWidget* name = main_menu_tappable(gtk_entry_new());
  gtk_entry_set_text(GTK_ENTRY(name), "cinerra-subscriptions.opml");
  GtkSizeGroup* group = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
  gtk_box_pack_start(GTK_BOX(box),
                     main_menu_top_caption(group, _("qtn_cinerra_tab_memory"), memory_box, TRUE),
                     FALSE, FALSE, 5);
  gtk_box_pack_start(GTK_BOX(box), main_menu_top_caption(group, _("qtn_cinerra_name"), name, TRUE),
                     FALSE, FALSE, 5);
  g_object_unref(group);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), box, TRUE, TRUE, 0);
  g_object_set_data(G_OBJECT(dialog), "name", name);
  g_object_set_data(G_OBJECT(dialog), "memory", radios[0]);
  gtk_widget_show_all(dialog);
  while (gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
    const Memory* chosen = &mems[0];
    for (size_t i = 0; i < radios.size(); ++i)
      if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(radios[i]))) chosen = &mems[i];
    gchar* base = g_path_get_basename(gtk_entry_get_text(GTK_ENTRY(name)));
    bool plain = *base != '\0' && strcmp(base, ".") != 0 && strcmp(base, "..") != 0 &&
                 strcmp(base, G_DIR_SEPARATOR_S) != 0;
    gchar* path = plain ? g_build_filename(chosen->folder, base, nullptr) : nullptr;
    g_free(base);
    if (path == nullptr) {
      main_menu_banner(_("qtn_cinerra_subscriptions_export_failed"));
      continue;
    }
    if (g_file_test(path, G_FILE_TEST_EXISTS) &&
        main_menu_run_question(_("qtn_cinerra_subscriptions_replace"), TRUE) != GTK_RESPONSE_OK) {
      g_free(path);
      continue;
    }
    GError* error = nullptr;
    bool ok = main_menu_export_subscriptions(path, &error);
    g_clear_error(&error);
    g_free(path);
    main_menu_banner(ok ? _("qtn_cinerra_subscriptions_exported")
                        : _("qtn_cinerra_subscriptions_export_failed"));
    if (ok) break;
  }
  gtk_widget_destroy(dialog);
}

/* A catalogue file from the top of a memory. */
void main_menu_import_run(void) {
  GtkWidget* dialog = subscriptions_dialog(_("qtn_cinerra_import_subscriptions_title"),
                                           _("qtn_cinerra_ok_button"));
  GtkListStore* files = catalogue_files();
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(files));
  g_object_unref(files);
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
  GtkCellRenderer* text = gtk_cell_renderer_text_new();
  /* Rows a finger can hit. */
  g_object_set(text, "xpad", 6, "ypad", 12, nullptr);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), gtk_tree_view_column_new_with_attributes(
                                                       "Name", text, "text", 0, nullptr));
  GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  gtk_container_add(GTK_CONTAINER(scrolled), view);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(dialog)->vbox), scrolled, TRUE, TRUE, 0);
  g_object_set_data(G_OBJECT(dialog), "files", view);
  gtk_widget_show_all(dialog);
  gchar* path = nullptr;
  while (path == nullptr && gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK) {
    GtkTreeModel* model = nullptr;
    GtkTreeIter it;
    if (gtk_tree_selection_get_selected(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), &model,
                                        &it))
      gtk_tree_model_get(model, &it, 1, &path, -1);
    else
      main_menu_banner(_("qtn_cinerra_mainview_no_row_selected"));
  }
  gtk_widget_destroy(dialog);
  /* The catalogue path of "mime_open": its progress note, a banner per
   * service and a pane for each new one. */
  if (path != nullptr) dbus_open_catalogue_when_running(path);
  g_free(path);
}
