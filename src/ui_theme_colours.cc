#include "ui_theme_colours.h"

#include <map>
#include <string>

#include "ui-graphics-cache.h"

namespace {

struct Default {
  const char* name;
  const char* value;
};

/* The default theme's colours: the value of a name a theme does not set. */
constexpr Default kDefaults[] = {
    {"window_bg", "#DCDAD5"},       {"pane_bg", "#EDEDED"},           {"pane_fg", "#000000"},
    {"pane_pressed_bg", "#C3C3C3"}, {"field_bg", "#FFFFFF"},          {"field_fg", "#000000"},
    {"list_active_bg", "#5A6470"},  {"list_active_fg", "#FFFFFF"},    {"link_fg", "#0000FF"},
    {"title_bg", "#DDDDFF"},        {"title_fg", "#000000"},          {"title_link_fg", "#1A6E1A"},
    {"button_ink", "#000000"},      {"button_active_ink", "#FFFFFF"},
};

using Colours = std::map<std::string, std::string>;

/* Colours by theme folder, read once each; never dropped, so the strings
 * handed out stay valid. */
std::map<std::string, Colours>& themes() {
  static std::map<std::string, Colours> loaded;
  return loaded;
}

const Colours& colours_of(const std::string& dir) {
  auto found = themes().find(dir);
  if (found != themes().end()) return found->second;
  Colours c;
  for (const Default& d : kDefaults) c[d.name] = d.value;
  GKeyFile* file = g_key_file_new();
  std::string path = dir + "/colours.ini";
  if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    for (const Default& d : kDefaults) {
      gchar* v = g_key_file_get_string(file, "Colours", d.name, nullptr);
      GdkColor probe;
      if (v != nullptr && gdk_color_parse(v, &probe))
        c[d.name] = v;
      else if (v != nullptr)
        g_warning("%s: colour %s is not a colour: %s", path.c_str(), d.name, v);
      g_free(v);
    }
  }
  g_key_file_free(file);
  return themes().emplace(dir, std::move(c)).first->second;
}

std::string applied_theme;

}  // namespace

const gchar* ui_theme_colour(const gchar* name) {
  const Colours& c = colours_of(ui_graphics_cache_get_theme_dir());
  auto found = c.find(name);
  if (found == c.end()) {
    g_warning("No theme colour %s", name);
    return "#000000";
  }
  return found->second.c_str();
}

void ui_theme_colour_gdk(const gchar* name, GdkColor* out) {
  g_return_if_fail(out != nullptr);
  gdk_color_parse(ui_theme_colour(name), out);
}

/* Every style sets the same fields whichever theme it comes from, so a
 * later theme's parse replaces an earlier one's whole. Dialogs (and their
 * subclasses, the notes) take the pane face; their entries and lists the
 * field colours; a pressed or checked control keeps the face's text; a
 * chosen row of a list without the focus keeps its text readable (GTK's
 * grey gives 2.8 : 1 against white). A slider's trough, and a slider that
 * cannot be moved yet (the live TV volume before a channel plays), take the
 * pressed face: GTK's own light grey stood out on a dark theme. */
void ui_theme_apply_style(void) {
  std::string dir = ui_graphics_cache_get_theme_dir();
  if (dir == applied_theme) return;
  applied_theme = dir;
  auto c = [](const char* name) { return ui_theme_colour(name); };
  gchar* rc = g_strdup_printf(
      "style \"cnr-window\" {\n"
      "  bg[NORMAL] = \"%s\"\n  fg[NORMAL] = \"%s\"\n"
      "}\n"
      "style \"cnr-face\" {\n"
      "  bg[NORMAL] = \"%s\"\n  fg[NORMAL] = \"%s\"\n"
      "  base[NORMAL] = \"%s\"\n  text[NORMAL] = \"%s\"\n"
      "  bg[ACTIVE] = \"%s\"\n  fg[ACTIVE] = \"%s\"\n"
      "  base[ACTIVE] = \"%s\"\n  text[ACTIVE] = \"%s\"\n"
      "}\n"
      "style \"cnr-field\" {\n"
      "  base[NORMAL] = \"%s\"\n  text[NORMAL] = \"%s\"\n"
      "  base[ACTIVE] = \"%s\"\n  text[ACTIVE] = \"%s\"\n"
      "}\n"
      "style \"cnr-range\" {\n"
      "  bg[ACTIVE] = \"%s\"\n  bg[INSENSITIVE] = \"%s\"\n"
      "}\n"
      "style \"cnr-list\" {\n"
      "  base[ACTIVE] = \"%s\"\n  text[ACTIVE] = \"%s\"\n"
      "}\n"
      "widget_class \"<TalvikWindow>\" style \"cnr-window\"\n"
      "widget_class \"<TalvikWindow>.*\" style \"cnr-window\"\n"
      "widget_class \"*GtkTreeView\" style \"cnr-list\"\n"
      "widget_class \"<GtkDialog>\" style \"cnr-face\"\n"
      "widget_class \"<GtkDialog>.*\" style \"cnr-face\"\n"
      "widget_class \"<GtkDialog>.*<GtkEntry>\" style \"cnr-field\"\n"
      "widget_class \"<GtkDialog>.*<GtkTreeView>\" style \"cnr-field\"\n"
      "widget_class \"<GtkDialog>.*<GtkTextView>\" style \"cnr-field\"\n"
      "widget \"*." UI_THEME_PANE_NAME
      "*\" style \"cnr-face\"\n"
      "widget_class \"*<GtkRange>\" style \"cnr-range\"\n",
      c("window_bg"), c("pane_fg"), c("pane_bg"), c("pane_fg"), c("pane_bg"), c("pane_fg"),
      c("pane_pressed_bg"), c("pane_fg"), c("list_active_bg"), c("list_active_fg"), c("field_bg"),
      c("field_fg"), c("list_active_bg"), c("list_active_fg"), c("pane_pressed_bg"),
      c("pane_pressed_bg"), c("list_active_bg"), c("list_active_fg"));
  gtk_rc_parse_string(rc);
  g_free(rc);
  gtk_rc_reset_styles(gtk_settings_get_default());
}
