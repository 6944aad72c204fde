/* The add-service wizard over the talvik wizard dialog. */
#include "services_wizard.h"

#include <glib/gi18n.h>
#include <string.h>

#include "ci_plugin.h"
#include "service_parameter.h"
#include "talvik.h"
#include "ui_vr_controller.h"

namespace {

// Position of the video-remote entry in the type combo and in the two arrays below.
// build_first_page appends items 0 to 2 unconditionally and this one only when plug-ins exist, so
// it has to stay the last.
constexpr gint kVideoRemoteItem = 3;
constexpr gint kPadding = 10;
const gchar* const kTypeIds[] = {"qtn_cinerra_combo_internet_videos",
                                 "qtn_cinerra_combo_internet_tv", "qtn_cinerra_combo_remote_epg",
                                 "qtn_cinerra_combo_video_remote"};
// Runs parallel to kTypeIds: the active combo position indexes both, so position 1 is labelled by
// kTypeIds[1] and saved as SERVICE_TYPE_LIVETV. Reorder or extend the two together.
const service_type kTypes[] = {SERVICE_TYPE_VODCAST, SERVICE_TYPE_LIVETV,
                               SERVICE_TYPE_PROGRAM_GUIDE, SERVICE_TYPE_VIDEOREMOTE};
constexpr const char* kTitleType = "Add service - Select service type";
constexpr const char* kTitleDetails = "Add service - Service details";

/* An entry and a check button a finger can hit. */
GtkWidget* tappable(GtkWidget* w) {
  // A width of -1 leaves the width to the layout; only the height is forced.
  gtk_widget_set_size_request(w, -1, 44);
  return w;
}

GtkWidget* caption(GtkSizeGroup* group, const gchar* label, GtkWidget* control, bool top) {
  GtkWidget* c = talvik_caption_new(group, label, control, nullptr, 0);
  talvik_caption_set_child_expand(c, TRUE);
  if (top) talvik_caption_set_label_alignment(c, 0.0f);
  return c;
}

// Returns a new string that the caller frees, or NULL when there are no plug-ins or none is
// selected.
gchar* active_module(services_wizard_t* w) {
  if (w->modules_combo == nullptr) return nullptr;
  return gtk_combo_box_get_active_text(GTK_COMBO_BOX(w->modules_combo));
}

gint active_type_item(services_wizard_t* w) {
  return gtk_combo_box_get_active(GTK_COMBO_BOX(w->services_combo));
}

// The caption outlives its place in the box because the wizard holds its own reference, so its
// parent, not the pointer, tells whether the video-remote layout is showing.
bool caption_on_first_page(services_wizard_t* w) {
  return w->modules_caption != nullptr &&
         gtk_widget_get_parent(w->modules_caption) == w->services_vbox;
}

void set_name(services_wizard_t* w, const gchar* text) {
  gtk_entry_set_text(GTK_ENTRY(w->name_entry), text != nullptr ? text : "");
}

// Strips everything behind the type page, whichever layout is showing. The address page survives
// its removal through the reference taken in build_address_page, while plug-in pages go for good.
// The entries list is emptied with them, so it does not keep controls of a plug-in that is no
// longer chosen.
void remove_video_remote_services_tabs(services_wizard_t* w) {
  GtkNotebook* nb = GTK_NOTEBOOK(w->notebook);
  while (gtk_notebook_get_n_pages(nb) >= 2) gtk_notebook_remove_page(nb, -1);
  g_list_free_full(w->entries, g_object_unref);
  w->entries = nullptr;
}

// A boolean becomes a check button and everything else an entry. Masking applies to secured
// parameters other than integers and UDP ports, whose digits stay readable.
GtkWidget* parameter_control(const service_parameter_t* p) {
  if (p->type == SERVICE_PARAMETER_BOOLEAN) return tappable(gtk_check_button_new());
  GtkWidget* e = tappable(gtk_entry_new());
  bool text_like = p->type != SERVICE_PARAMETER_INTEGER && p->type != SERVICE_PARAMETER_UDP_PORT;
  if (text_like && p->secured) {
    gtk_entry_set_visibility(GTK_ENTRY(e), FALSE);
    gtk_entry_set_invisible_char(GTK_ENTRY(e), '*');
  }
  return e;
}

/* A server found on the network fills the address and port entries from
 * its description address. */
void do_found_server_changed(GtkComboBox* combo, gpointer data) {
  auto* w = static_cast<services_wizard_t*>(data);
  gint i = gtk_combo_box_get_active(combo);
  auto* found = static_cast<GList*>(g_object_get_data(G_OBJECT(combo), "cnr-found"));
  // The position is -1 when nothing is selected, for instance after a new search has cleared the
  // rows; nothing is filled in then. Otherwise row i of the combo belongs to element i of the
  // stored list, as do_search_clicked appends the rows in list order.
  auto* info = static_cast<CIServiceInfo*>(i >= 0 ? g_list_nth_data(found, i) : nullptr);
  if (info == nullptr) return;
  GUri* uri = info->details != nullptr ? g_uri_parse(info->details, G_URI_FLAGS_NONE, nullptr)
                                       : nullptr;
  // host may point into uri, which is why uri is released only after the loop. Without a parsable
  // description address the server's own IP is used and the port stays -1.
  const gchar* host = uri != nullptr ? g_uri_get_host(uri) : info->server_ip;
  gint port = uri != nullptr ? g_uri_get_port(uri) : -1;
  for (GList* l = w->entries; l != nullptr; l = l->next) {
    // The list also holds check buttons, which have no text to fill.
    if (!GTK_IS_ENTRY(l->data)) continue;
    gint type = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(l->data), "cnr-parameter-type"));
    if (type == SERVICE_PARAMETER_IP_ADDRESS && host != nullptr) {
      // The port entry is written only for a positive port: a description address naming port 8200
      // puts "8200" there, while one without a port yields -1 and leaves what the user typed.
      gtk_entry_set_text(GTK_ENTRY(l->data), host);
    } else if (type == SERVICE_PARAMETER_UDP_PORT && port > 0) {
      gchar* text = g_strdup_printf("%d", port);
      gtk_entry_set_text(GTK_ENTRY(l->data), text);
      g_free(text);
    }
  }
  if (uri != nullptr) g_uri_unref(uri);
  // The service name follows the chosen server, but a server without a name leaves the current one
  // in place.
  if (info->server_name != nullptr && *info->server_name != '\0') set_name(w, info->server_name);
}

void drop_found(gpointer list) { ci_service_info_list_free(static_cast<GList*>(list)); }

/* Looks for the plug-in's servers on the network and lists them. */
void do_search_clicked(GtkButton*, gpointer data) {
  auto* w = static_cast<services_wizard_t*>(data);
  auto* combo = GTK_COMBO_BOX(g_object_get_data(G_OBJECT(w->wizard), "cnr-found-combo"));
  if (combo == nullptr) return;
  gchar* module = active_module(w);
  GList* found = nullptr;
  /* The search waits for answers; the window stays as it is meanwhile. */
  gdk_threads_leave();
  uic_vr_discover_servers(module, 2000, &found);
  gdk_threads_enter();
  g_free(module);
  GtkTreeModel* model = gtk_combo_box_get_model(combo);
  // The old rows go before the new list is stored, so a row is never looked up in a list it did
  // not come from.
  gtk_list_store_clear(GTK_LIST_STORE(model));
  for (GList* l = found; l != nullptr; l = l->next) {
    auto* info = static_cast<CIServiceInfo*>(l->data);
    gchar* text = g_strdup_printf("%s (%s)", info->server_name != nullptr ? info->server_name : "",
                                  info->server_ip != nullptr ? info->server_ip : "");
    gtk_combo_box_append_text(combo, text);
    g_free(text);
  }
  // Storing the list on the combo hands over its ownership: drop_found frees it when the next
  // search replaces it or the combo goes away. It has to be stored before the first row is
  // activated below, because that emits "changed" and do_found_server_changed reads the list from
  // here.
  g_object_set_data_full(G_OBJECT(combo), "cnr-found", found, drop_found);
  if (found == nullptr)
    talvik_banner_show_information(w->wizard, nullptr, _("qtn_cinerra_no_servers_found"));
  else
    gtk_combo_box_set_active(combo, 0);
}

/* On the first page of a plug-in that can look for its servers: a search
 * button and the servers found, so the address need not be typed. */
void add_discovery(services_wizard_t* w, GtkWidget* box, GtkSizeGroup* group) {
  GtkWidget* row = gtk_hbox_new(FALSE, 6);
  GtkWidget* combo = tappable(gtk_combo_box_new_text());
  GtkWidget* search = gtk_button_new_with_label(_("qtn_cinerra_search_servers"));
  gtk_widget_set_size_request(search, 96, 48);
  gtk_box_pack_start(GTK_BOX(row), combo, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(row), search, FALSE, FALSE, 0);
  g_signal_connect(search, "clicked", G_CALLBACK(do_search_clicked), w);
  g_signal_connect(combo, "changed", G_CALLBACK(do_found_server_changed), w);
  // do_search_clicked finds the combo through this key on the wizard. No reference is taken, so
  // append_video_remote_services_tabs resets the key each time it rebuilds the pages.
  g_object_set_data(G_OBJECT(w->wizard), "cnr-found-combo", combo);
  g_object_set_data(G_OBJECT(w->wizard), "cnr-search-button", search);
  gtk_box_pack_start(GTK_BOX(box), caption(group, _("qtn_cinerra_servers_found"), row, false),
                     FALSE, FALSE, kPadding);
}

// Builds one scrolled page per menu level from the selected plug-in's parameters. Expects the
// former pages and entries to be gone already, so callers run remove_video_remote_services_tabs
// first.
void append_video_remote_services_tabs(services_wizard_t* w) {
  gchar* module = active_module(w);
  GList* params = nullptr;
  if (module != nullptr) uic_vr_get_module_parameters(module, &params);
  g_object_set_data(G_OBJECT(w->wizard), "cnr-found-combo", nullptr);
  g_object_set_data(G_OBJECT(w->wizard), "cnr-search-button", nullptr);
  bool can_discover = module != nullptr && uic_vr_module_can_discover(module);
  // Controls are created level by level and, within a level, in list order. For parameters with
  // levels 1, 0, 1 the entries hold the second, the first, then the third. walk_parameters pairs
  // controls with parameters by repeating exactly this order, so both loops must change together.
  for (gint level = 0; level <= 3; ++level) {
    GtkWidget* box = nullptr;
    GtkSizeGroup* group = nullptr;
    for (GList* l = params; l != nullptr; l = l->next) {
      auto* p = static_cast<service_parameter_t*>(l->data);
      if (p->menu_level != level) continue;
      // The page is made at the first parameter of its level, so a level without parameters gets
      // no page, and no search row either.
      if (box == nullptr) {
        box = gtk_vbox_new(FALSE, 0);
        group = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
        if (level == 0 && can_discover) add_discovery(w, box, group);
      }
      GtkWidget* control = parameter_control(p);
      // The type is kept on the control because the parameter list is freed at the end of this
      // method, while do_found_server_changed still has to recognise the address and port entries.
      g_object_set_data(G_OBJECT(control), "cnr-parameter-type", GINT_TO_POINTER(p->type));
      gtk_box_pack_start(GTK_BOX(box), caption(group, p->display_name, control, false), FALSE,
                         FALSE, kPadding);
      // The extra reference belongs to the entries list and is dropped in
      // remove_video_remote_services_tabs or new_service_wizard_destroy.
      w->entries = g_list_append(w->entries, g_object_ref(control));
    }
    if (box == nullptr) continue;
    // The captions in the group keep it alive from here on.
    g_object_unref(group);
    GtkWidget* s = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(s), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(s), box);
    // The dialog is usually on screen already when pages are rebuilt, so new widgets must be shown
    // explicitly.
    gtk_widget_show_all(s);
    gtk_notebook_append_page(GTK_NOTEBOOK(w->notebook), s, gtk_label_new("Details"));
  }
  service_parameter_list_free(params);
  g_free(module);
}

// Page 0 is the type page; every later page, address or plug-in, shares the details title.
void do_wizard_notebook_switch_page(GtkNotebook*, gpointer, guint page, gpointer data) {
  g_return_if_fail(TALVIK_IS_WIZARD_DIALOG(data));
  const gchar* title = page == 0 ? kTitleType : kTitleDetails;
  g_object_set(data, "wizard-name", title, nullptr);
  gtk_window_set_title(GTK_WINDOW(data), title);
}

// Switches the notebook between two layouts: the type page plus the address page, or the type page
// plus the pages of a plug-in. Moving among the first three types leaves the pages alone and
// touches only the name.
void do_service_type_combo_changed(GtkComboBox*, gpointer data) {
  auto* w = static_cast<services_wizard_t*>(data);
  gint item = active_type_item(w);
  if (item == kVideoRemoteItem && w->modules_caption != nullptr) {
    if (!caption_on_first_page(w)) {
      gtk_box_pack_start(GTK_BOX(w->services_vbox), w->modules_caption, FALSE, FALSE, kPadding);
      // Position 1 puts the plug-in choice between the service type and the name.
      gtk_box_reorder_child(GTK_BOX(w->services_vbox), w->modules_caption, 1);
      gtk_widget_show_all(w->services_vbox);
    }
    // If this changes the selection, do_modules_combo_changed already rebuilds the pages; if the
    // first plug-in was selected before, no signal comes. The explicit rebuild below covers both
    // cases, and removing first prevents doubled pages.
    gtk_combo_box_set_active(GTK_COMBO_BOX(w->modules_combo), 0);
    remove_video_remote_services_tabs(w);
    append_video_remote_services_tabs(w);
    gchar* module = active_module(w);
    set_name(w, module);
    g_free(module);
    gtk_widget_show(w->name_caption);
    return;
  }
  if (caption_on_first_page(w)) {
    // True only when leaving the video-remote layout. The wizard's own references keep both the
    // caption and general_tab alive, so the caption can be detached here and the address page put
    // back with the text typed earlier.
    gtk_container_remove(GTK_CONTAINER(w->services_vbox), w->modules_caption);
    remove_video_remote_services_tabs(w);
    gtk_notebook_append_page(GTK_NOTEBOOK(w->notebook), w->general_tab, gtk_label_new("Details"));
  }
  if (item <= 0) {
    gtk_widget_hide(w->name_caption);
  } else {
    gtk_widget_show(w->name_caption);
    set_name(w, _(kTypeIds[item]));
  }
}

void do_modules_combo_changed(GtkComboBox*, gpointer data) {
  auto* w = static_cast<services_wizard_t*>(data);
  // The plug-in combo can change while another type is selected; rebuilding then would replace the
  // address page with plug-in pages.
  if (active_type_item(w) != kVideoRemoteItem) return;
  remove_video_remote_services_tabs(w);
  append_video_remote_services_tabs(w);
  gchar* module = active_module(w);
  set_name(w, module);
  g_free(module);
}

// Gives a new string, or NULL for an empty entry, so that callers need one test for a missing
// value.
gchar* entry_copy(GtkWidget* entry) {
  const gchar* t = gtk_entry_get_text(GTK_ENTRY(entry));
  return t != nullptr && *t != '\0' ? g_strdup(t) : nullptr;
}

/* Whether a parameter left empty must be given: it is mandatory, or its
 * flag names a parameter already set to TRUE. */
bool required(const service_parameter_t* p, GList* params) {
  if (p->mandatory) return true;
  if (p->menu_flag == nullptr || *p->menu_flag == '\0') return false;
  for (GList* l = params; l != nullptr; l = l->next) {
    auto* o = static_cast<service_parameter_t*>(l->data);
    // During walk_parameters the values are filled in as the walk goes, so a flag set by a control
    // counts here only if that control comes earlier. A check box "A" ticked on level 0 makes an
    // empty level 1 parameter whose menu_flag is "a" required, as both comparisons ignore case.
    if (o->key != nullptr && g_ascii_strcasecmp(o->key, p->menu_flag) == 0 && o->value != nullptr &&
        g_ascii_strcasecmp(o->value, "TRUE") == 0)
      return true;
  }
  return false;
}

/* Fills params from the controls; on a refused value returns the message
 * and the page of the parameter. */
gchar* walk_parameters(services_wizard_t* w, GList* params, gint* page) {
  // One cursor runs through all levels, matching the order in which
  // append_video_remote_services_tabs added the controls. If the controls run out, the walk ends
  // without a refusal.
  GList* control = w->entries;
  for (gint level = 0; level <= 3; ++level) {
    for (GList* l = params; l != nullptr; l = l->next) {
      auto* p = static_cast<service_parameter_t*>(l->data);
      if (p->menu_level != level) continue;
      if (control == nullptr) return nullptr;
      GtkWidget* c = GTK_WIDGET(control->data);
      // Advanced before any check, so that an optional parameter left empty still uses up its
      // control and the following pairs stay aligned.
      control = control->next;
      // A check button yields "TRUE" or "FALSE" and so never counts as empty; required() looks for
      // that "TRUE".
      const gchar* text = GTK_IS_TOGGLE_BUTTON(c)
                              ? (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(c)) ? "TRUE"
                                                                                    : "FALSE")
                              : gtk_entry_get_text(GTK_ENTRY(c));
      *page = level;
      if (text == nullptr || *text == '\0') {
        if (required(p, params)) return g_strdup_printf("%s is required", p->display_name);
        // An optional parameter left empty keeps whatever value it had.
        continue;
      }
      if (!service_parameter_validate_value(p, text))
        return g_strdup_printf("%s is invalid", p->display_name);
      service_parameter_set_value(p, text);
    }
  }
  return nullptr;
}

void banner(services_wizard_t* w, const gchar* text) {
  talvik_banner_show_information(w->wizard, nullptr, text);
}

/* Checks the video-remote half; the message of a refusal or NULL. */
gchar* check_video_remote(services_wizard_t* w, service_settings_t* s) {
  // The settings own the name from here on, so on a refusal new_service_wizard_run frees it with
  // the rest of them.
  s->module_name = active_module(w);
  GList* params = nullptr;
  if (s->module_name == nullptr ||
      uic_vr_get_module_parameters(s->module_name, &params) != UI_CONTROLLER_OK)
    return g_strdup(_("qtn_cinerra_service_adding_failed"));
  gint page = 0;
  gchar* message = walk_parameters(w, params, &page);
  if (message != nullptr) {
    gtk_notebook_set_current_page(GTK_NOTEBOOK(w->notebook), page);
    service_parameter_list_free(params);
    return message;
  }
  gchar* error = nullptr;
  // Asked only after each value has passed its own check, since the plug-in judges the parameters
  // as a set. A refusal without a message gets a general one, because a NULL result would mean
  // success to the caller.
  if (ui_vr_controller_validate_module_parameters(s->module_name, params, &error) !=
      UI_CONTROLLER_OK) {
    service_parameter_list_free(params);
    if (error == nullptr) error = g_strdup(_("qtn_cinerra_connection_filed"));
    return error;
  }
  g_free(error);
  // Ownership of the list passes to the settings only on success; the refusals above free it
  // themselves.
  s->service_parameters = params;
  return nullptr;
}

void build_first_page(services_wizard_t* w) {
  GtkSizeGroup* group = gtk_size_group_new(GTK_SIZE_GROUP_BOTH);
  w->services_vbox = gtk_vbox_new(FALSE, 0);
  w->services_combo = tappable(gtk_combo_box_new_text());
  for (gint i = 0; i < kVideoRemoteItem; ++i)
    gtk_combo_box_append_text(GTK_COMBO_BOX(w->services_combo), _(kTypeIds[i]));
  // Selected before "changed" is connected further down: the handler uses name_caption, which does
  // not exist yet.
  gtk_combo_box_set_active(GTK_COMBO_BOX(w->services_combo), 0);
  gtk_box_pack_start(GTK_BOX(w->services_vbox),
                     caption(group, _("qtn_cinerra_add_service_type"), w->services_combo, false),
                     FALSE, FALSE, kPadding);
  GList* names = nullptr;
  uic_vr_get_modules_names(&names);
  if (names != nullptr) {
    gtk_combo_box_append_text(GTK_COMBO_BOX(w->services_combo), _(kTypeIds[kVideoRemoteItem]));
    w->modules_combo = tappable(gtk_combo_box_new_text());
    // This reference is the wizard's own, apart from the one the caption takes, and is given back
    // in new_service_wizard_destroy.
    g_object_ref(w->modules_combo);
    for (GList* l = names; l != nullptr; l = l->next)
      gtk_combo_box_append_text(GTK_COMBO_BOX(w->modules_combo), static_cast<gchar*>(l->data));
    gtk_combo_box_set_active(GTK_COMBO_BOX(w->modules_combo), 0);
    g_signal_connect(w->modules_combo, "changed", G_CALLBACK(do_modules_combo_changed), w);
    w->modules_caption = caption(group, _("qtn_cinerra_add_server_type"), w->modules_combo, false);
    // The caption is not packed here, so without taking ownership nothing would hold it. It enters
    // the box when the video-remote type is chosen.
    g_object_ref_sink(w->modules_caption);
  }
  g_list_free_full(names, g_free);
  w->name_entry = tappable(gtk_entry_new());
  g_object_ref(w->name_entry);
  gtk_entry_set_text(GTK_ENTRY(w->name_entry), _(kTypeIds[0]));
  w->name_caption = caption(group, _("qtn_cinerra_add_service_name"), w->name_entry, false);
  gtk_box_pack_start(GTK_BOX(w->services_vbox), w->name_caption, FALSE, FALSE, kPadding);
  g_signal_connect(w->services_combo, "changed", G_CALLBACK(do_service_type_combo_changed), w);
  g_object_unref(group);
  gtk_notebook_append_page(GTK_NOTEBOOK(w->notebook), w->services_vbox, gtk_label_new("Type"));
}

void build_address_page(services_wizard_t* w) {
  GtkSizeGroup* group = gtk_size_group_new(GTK_SIZE_GROUP_HORIZONTAL);
  w->general_tab = gtk_vbox_new(FALSE, 0);
  // Owned by the wizard as well as the notebook, because switching to a plug-in removes this page
  // and switching back appends the same widget.
  g_object_ref_sink(w->general_tab);
  w->url_entry = tappable(gtk_entry_new());
  // Left untouched, this prefix is not an empty entry, so service_wizard_fetch_settings reports no
  // URI error for it; service_wizard_address_accepted is what turns it down.
  gtk_entry_set_text(GTK_ENTRY(w->url_entry), "http://");
  w->user_entry = tappable(gtk_entry_new());
  w->passwd_entry = tappable(gtk_entry_new());
  gtk_entry_set_visibility(GTK_ENTRY(w->passwd_entry), FALSE);
  gtk_entry_set_invisible_char(GTK_ENTRY(w->passwd_entry), '*');
  gtk_box_pack_start(GTK_BOX(w->general_tab),
                     caption(group, _("qtn_cinerra_add_service_url"), w->url_entry, false), FALSE,
                     FALSE, kPadding);
  gtk_box_pack_start(GTK_BOX(w->general_tab),
                     caption(group, _("qtn_cinerra_add_service_username"), w->user_entry, true),
                     FALSE, FALSE, kPadding);
  gtk_box_pack_start(GTK_BOX(w->general_tab),
                     caption(group, _("qtn_cinerra_add_service_password"), w->passwd_entry, true),
                     FALSE, FALSE, kPadding);
  g_object_unref(group);
  gtk_notebook_append_page(GTK_NOTEBOOK(w->notebook), w->general_tab, gtk_label_new("Details"));
}

}  // namespace

gboolean service_wizard_address_accepted(const gchar* address) {
  if (address == nullptr) return FALSE;
  static const char* const schemes[] = {"http://", "https://"};
  for (const char* scheme : schemes) {
    size_t n = strlen(scheme);
    if (g_ascii_strncasecmp(address, scheme, n) == 0 && strlen(address) > n) return TRUE;
  }
  return FALSE;
}

// Builds the notebook first, then the dialog around it, then the two standard pages. The result is
// released with new_service_wizard_destroy.
services_wizard_t* new_service_wizard_create(GtkWindow* parent) {
  auto* w = g_new0(services_wizard_t, 1);
  w->notebook = gtk_notebook_new();
  g_object_ref_sink(w->notebook);
  w->notebook2 = gtk_notebook_new();
  gtk_widget_show(w->notebook2);
  w->wizard = talvik_wizard_dialog_new(nullptr, kTitleType, GTK_NOTEBOOK(w->notebook));
  gtk_widget_set_size_request(w->wizard, 500, 250);
  g_object_set(w->wizard, "autotitle", FALSE, nullptr);
  gtk_window_set_title(GTK_WINDOW(w->wizard), kTitleType);
  // Connected once the dialog exists, since the handler takes the dialog as its data.
  g_signal_connect(w->notebook, "switch-page", G_CALLBACK(do_wizard_notebook_switch_page),
                   w->wizard);
  g_signal_connect(w->notebook2, "switch-page", G_CALLBACK(do_wizard_notebook_switch_page),
                   w->wizard);
  build_first_page(w);
  gtk_window_set_default_size(GTK_WINDOW(w->wizard), 500, 300);
  if (parent != nullptr) gtk_window_set_transient_for(GTK_WINDOW(w->wizard), parent);
  build_address_page(w);
  gtk_widget_show_all(w->wizard);
  // Must follow gtk_widget_show_all, which would show it again. Hidden matches the initial type 0,
  // as in do_service_type_combo_changed.
  gtk_widget_hide(w->name_caption);
  return w;
}

// The caller sets s_type beforehand, as it decides whether the address fields are read at all. Old
// strings are freed before being replaced. Missing values are combined as bits: an address without
// user name and password returns 2 | 4 = 6.
guint service_wizard_fetch_settings(services_wizard_t* w, service_settings_t* s) {
  guint errors = SW_ERROR_NONE;
  gchar* name = entry_copy(w->name_entry);
  if (name != nullptr) {
    // An empty name entry leaves the name already in the settings.
    g_free(s->s_name);
    s->s_name = name;
  }
  if (s->s_type == SERVICE_TYPE_VIDEOREMOTE) return errors;
  g_free(s->url);
  s->url = entry_copy(w->url_entry);
  if (s->url == nullptr) errors |= SW_ERROR_URI;
  g_free(s->username);
  s->username = entry_copy(w->user_entry);
  if (s->username == nullptr) errors |= SW_ERROR_USERNAME;
  g_free(s->passwd);
  s->passwd = entry_copy(w->passwd_entry);
  if (s->passwd == nullptr) errors |= SW_ERROR_PASSWORD;
  return errors;
}

// The caller owns the returned settings and frees them with service_wizard_free_settings.
// Cancelling returns NULL but leaves the wizard alive, so it can be run again or must be
// destroyed.
service_settings_t* new_service_wizard_run(services_wizard_t* w) {
  g_return_val_if_fail(w != nullptr && w->wizard != nullptr, nullptr);
  for (;;) {
    if (gtk_dialog_run(GTK_DIALOG(w->wizard)) != TALVIK_WIZARD_DIALOG_FINISH) return nullptr;
    auto* s = g_new0(service_settings_t, 1);
    gint item = active_type_item(w);
    // With nothing selected the position is -1, which falls back to the first type.
    s->s_type = kTypes[item >= 0 && item <= kVideoRemoteItem ? item : 0];
    guint errors = service_wizard_fetch_settings(w, s);
    gchar* refusal = nullptr;
    if (s->s_type != SERVICE_TYPE_VIDEOREMOTE) {
      // Only the address can refuse here; missing credentials are reported in errors but accepted.
      if ((errors & SW_ERROR_URI) != 0 || !service_wizard_address_accepted(s->url))
        refusal = g_strdup(_("qtn_cinerra_info_service_url_required"));
    } else {
      refusal = check_video_remote(w, s);
    }
    if (refusal == nullptr) return s;
    banner(w, refusal);
    g_free(refusal);
    // Each round starts with fresh settings. What the user typed lives in the widgets, so nothing
    // is lost when the dialog runs again.
    service_wizard_free_settings(s);
  }
}

// Destroys the dialog first, then the parts that may be detached from it, and frees the structure
// last, because signal handlers hold it as their data.
void new_service_wizard_destroy(services_wizard_t* w) {
  g_return_if_fail(w != nullptr && w->wizard != nullptr);
  g_list_free_full(w->entries, g_object_unref);
  gtk_widget_destroy(w->wizard);
  if (w->modules_caption != nullptr) {
    // Without a parent the caption was not destroyed along with the dialog if another type was
    // selected, so it is destroyed here before the wizard's reference goes.
    if (gtk_widget_get_parent(w->modules_caption) == nullptr)
      gtk_widget_destroy(w->modules_caption);
    g_object_unref(w->modules_caption);
  }
  if (w->modules_combo != nullptr) g_object_unref(w->modules_combo);
  // The same applies to the address page, which is outside the notebook while a plug-in is
  // selected.
  if (gtk_widget_get_parent(w->general_tab) == nullptr) gtk_widget_destroy(w->general_tab);
  g_object_unref(w->general_tab);
  g_object_unref(w->name_entry);
  gtk_widget_destroy(w->notebook2);
  g_object_unref(w->notebook);
  g_free(w);
}

void service_wizard_free_settings(service_settings_t* s) {
  g_return_if_fail(s != nullptr);
  g_free(s->s_name);
  g_free(s->url);
  g_free(s->username);
  if (s->passwd != nullptr) memset(s->passwd, 0, strlen(s->passwd));
  g_free(s->passwd);
  g_free(s->module_name);
  service_parameter_list_free(s->service_parameters);
  g_free(s);
}
