// The graphics cache on the installed theme, the completeness of the default
// theme and of the English catalogue.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <gconf/gconf-client.h>
#include <gtest/gtest.h>

#include <fstream>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "app_config.h"
#include "harness.h"
#include "test_env.h"
#include "ui-graphics-cache.h"
#include "ui_theme_colours.h"
#include "ui_test_util.h"

namespace {

kesto_context_t* const kFakeContext = reinterpret_cast<kesto_context_t*>(0x1);
const std::string kDefaultTheme = cnrtest::staged("share/cinerra/themes/default");
// Every theme the install ships; each holds the same images.
const char* const kThemes[] = {"default", "dark"};
std::string theme_dir(const std::string& theme) {
  return cnrtest::staged("share/cinerra/themes/" + theme);
}

void set_theme(const char* theme) {
  GConfClient* c = gconf_client_get_default();
  if (theme == nullptr)
    gconf_client_unset(c, "/apps/cinerra/current-theme", nullptr);
  else
    gconf_client_set_string(c, "/apps/cinerra/current-theme", theme, nullptr);
  gconf_client_suggest_sync(c, nullptr);
  g_object_unref(c);
}

std::set<std::string> listed_images() {
  std::set<std::string> names;
  std::ifstream in(cnrtest::source_dir() + "/data/themes/default-images.txt");
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') names.insert(line);
  return names;
}

// The names of every "qgn_[a-z0-9_]+" string literal in s.
void collect_literals(const std::string& s, std::set<std::string>& names) {
  const std::string head = "\"qgn_";
  for (size_t at = s.find(head); at != std::string::npos; at = s.find(head, at + 1)) {
    size_t end = at + 1;
    while (end < s.size() && (std::islower(static_cast<unsigned char>(s[end])) ||
                              std::isdigit(static_cast<unsigned char>(s[end])) || s[end] == '_'))
      ++end;
    if (end < s.size() && s[end] == '"' && end > at + head.size())
      names.insert(s.substr(at + 1, end - at - 1));
  }
}

// The id of a line `msgid "qtn_cinerra_..."`, or "" for any other line.
std::string msgid_of(const std::string& line) {
  const std::string quote = "msgid \"";
  const std::string head = quote + "qtn_cinerra_";
  if (line.compare(0, head.size(), head) != 0 || line.size() < head.size() + 1 ||
      line.back() != '"')
    return "";
  std::string id = line.substr(quote.size(), line.size() - quote.size() - 1);
  return id.find('"') == std::string::npos ? id : "";
}

// Every logical image name written in the program's sources.
void collect_names_in(const std::string& dir, std::set<std::string>& names) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string path = dir + "/" + name;
    if (e->d_type == DT_DIR) {
      collect_names_in(path, names);
      continue;
    }
    if (name.size() < 3 || name.substr(name.size() - 3) != ".cc") continue;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    collect_literals(s, names);
  }
  closedir(d);
}

class CacheTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cnrtest::ui_init());
    cnr_config_initialize(kFakeContext);
  }
  void TearDown() override {
    ui_graphics_cache_free();
    set_theme(nullptr);
    cnr_config_deinitialize();
  }
};

TEST_F(CacheTest, UnsetThemeMeansDefaultAndEachImageLoadsOnce) {
  set_theme(nullptr);
  EXPECT_EQ(ui_graphics_cache_get_theme_dir(), std::string(CNR_THEMEDIR) + "/default");

  // A theme of our own in the installed themes folder: removing its file
  // after the first request shows that the second one does not load again.
  std::string dir = std::string(CNR_THEMEDIR) + "/onceonly";
  ASSERT_EQ(0, g_mkdir_with_parents(dir.c_str(), 0755));
  std::string file = dir + "/qgn_ind_cnr_rec.png";
  auto png = cnrtest::read_file(kDefaultTheme + "/qgn_ind_cnr_rec.png");
  ASSERT_TRUE(png.has_value());
  ASSERT_TRUE(cnrtest::write_file(file, *png));
  ui_graphics_cache_free();
  set_theme("onceonly");

  GdkPixbuf* first = ui_graphics_cache_get_pixbuf("qgn_ind_cnr_rec");
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(static_cast<const char*>(g_object_get_data(G_OBJECT(first), "icon-name")),
               "qgn_ind_cnr_rec");
  unlink(file.c_str());
  GdkPixbuf* second = ui_graphics_cache_get_pixbuf("qgn_ind_cnr_rec");
  EXPECT_EQ(first, second);
  g_object_unref(first);
  g_object_unref(second);
  rmdir(dir.c_str());
}

TEST_F(CacheTest, ThemeIsReadOncePerCacheLife) {
  set_theme(nullptr);
  GdkPixbuf* p = ui_graphics_cache_get_pixbuf("qgn_ind_cnr_remind");
  g_object_unref(p);
  set_theme("elsewhere");
  EXPECT_EQ(ui_graphics_cache_get_theme_dir(), std::string(CNR_THEMEDIR) + "/default");
  ui_graphics_cache_free();
  EXPECT_EQ(ui_graphics_cache_get_theme_dir(), std::string(CNR_THEMEDIR) + "/elsewhere");
}

// A theme's colours file sets what it names; a name it lacks or gives no
// colour keeps the default theme's value. A pane built after the theme's
// styles are applied wears its colours, and one built after going back to
// the default theme wears the default ones again: nothing of the first
// theme's styles is left.
TEST_F(CacheTest, ThemeColoursReachPanesAndAnotherThemeReplacesThemWhole) {
  std::string dir = std::string(CNR_THEMEDIR) + "/tinted";
  ASSERT_EQ(0, g_mkdir_with_parents(dir.c_str(), 0755));
  ASSERT_TRUE(cnrtest::write_file(dir + "/colours.ini",
                                  "[Colours]\npane_bg=#102030\npane_fg=#F0E0D0\n"
                                  "field_bg=\"red\" style\n"));
  auto pane_label = [] {
    ui_theme_apply_style();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* pane = gtk_event_box_new();
    gtk_widget_set_name(pane, UI_THEME_PANE_NAME);
    GtkWidget* label = gtk_label_new("text");
    gtk_container_add(GTK_CONTAINER(pane), label);
    gtk_container_add(GTK_CONTAINER(window), pane);
    gtk_widget_ensure_style(pane);
    gtk_widget_ensure_style(label);
    gchar* fg = gdk_color_to_string(&label->style->fg[GTK_STATE_NORMAL]);
    gchar* bg = gdk_color_to_string(&pane->style->bg[GTK_STATE_NORMAL]);
    std::string out = std::string(fg) + " on " + bg;
    g_free(fg);
    g_free(bg);
    gtk_widget_destroy(window);
    return out;
  };
  set_theme("tinted");
  ui_graphics_cache_free();
  EXPECT_STREQ(ui_theme_colour("pane_bg"), "#102030");
  EXPECT_STREQ(ui_theme_colour("field_bg"), "#FFFFFF") << "not a colour: the default";
  EXPECT_STREQ(ui_theme_colour("link_fg"), "#0000FF") << "not named: the default";
  EXPECT_EQ(pane_label(), "#f0f0e0e0d0d0 on #101020203030");
  set_theme(nullptr);
  ui_graphics_cache_free();
  EXPECT_EQ(pane_label(), "#000000000000 on #edededededed");
  unlink((dir + "/colours.ini").c_str());
  rmdir(dir.c_str());
}

void print_to_stderr(const gchar* text) { fputs(text, stderr); }

// Run in a fresh process of its own: a forked copy of this one would end
// while sharing the X and bus connections of the other tests.
TEST(CacheDeathTest, MissingImageEndsTheProgramWithTwoLines) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        g_set_print_handler(print_to_stderr);
        ui_graphics_cache_get_pixbuf("qgn_cnr_no_such_image");
      },
      testing::ExitedWithCode(EXIT_FAILURE),
      "Required graphic file: '.*/themes/default/qgn_cnr_no_such_image\\.png' not found!\n"
      "Try to find the missing graphic or reinstall Cinerra!\n");
}

std::string last_warning;
void keep_warning(const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
  last_warning = message;
}

// One release too many frees the image the cache holds: the cache says so,
// forgets the entry whole (the sanitizer build runs this program with leak
// detection on) and reads the image again on the next request.
TEST_F(CacheTest, ImageReleasedTooOftenIsReportedAndReloaded) {
  set_theme(nullptr);
  guint handler = g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, keep_warning, nullptr);
  GdkPixbuf* p = ui_graphics_cache_get_pixbuf("qgn_ind_cnr_rec_all_occ");
  g_object_unref(p);
  g_object_unref(p);  // the cache's own reference
  g_log_remove_handler(nullptr, handler);
  EXPECT_EQ(last_warning, "ICON CACHE ERROR: Removed item qgn_ind_cnr_rec_all_occ before destroy");
  GdkPixbuf* again = ui_graphics_cache_get_pixbuf("qgn_ind_cnr_rec_all_occ");
  ASSERT_TRUE(GDK_IS_PIXBUF(again));
  g_object_unref(again);
}

// Every descriptor the process may have is taken (as by a burst of
// downloads): the image cannot be read for now, which must not end the
// program, and it is read once a descriptor is free again.
TEST_F(CacheTest, ImageUnreadableForNowIsReadLater) {
  set_theme(nullptr);
  ui_graphics_cache_get_theme_dir();  // the theme setting is read before the burst
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  struct rlimit low = old;
  low.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> taken;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) taken.push_back(fd);
  guint handler = g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, keep_warning, nullptr);
  GdkPixbuf* now = ui_graphics_cache_get_pixbuf("qgn_cnr_stream_button_normal");
  g_log_remove_handler(nullptr, handler);
  for (int fd : taken) close(fd);
  setrlimit(RLIMIT_NOFILE, &old);
  ASSERT_TRUE(GDK_IS_PIXBUF(now));
  EXPECT_EQ(gdk_pixbuf_get_width(now), 1);
  EXPECT_NE(last_warning.find("qgn_cnr_stream_button_normal.png' not read now"), std::string::npos)
      << last_warning;
  g_object_unref(now);
  GdkPixbuf* later = ui_graphics_cache_get_pixbuf("qgn_cnr_stream_button_normal");
  EXPECT_GT(gdk_pixbuf_get_width(later), 1);
  g_object_unref(later);
}

TEST_F(CacheTest, WidgetBackground) {
  GtkWidget* box = gtk_event_box_new();
  g_object_ref_sink(box);
  ui_graphics_cache_modify_widget_bg(box, "#EDEDED");
  GtkRcStyle* style = gtk_widget_get_modifier_style(box);
  EXPECT_EQ(style->bg[GTK_STATE_NORMAL].red, 0xEDED);
  EXPECT_EQ(style->base[GTK_STATE_NORMAL].blue, 0xEDED);
  gtk_widget_destroy(box);
  g_object_unref(box);
}

class Theme : public testing::TestWithParam<const char*> {};

TEST_P(Theme, HoldsEveryImageTheProgramAsksFor) {
  std::set<std::string> names = listed_images();
  ASSERT_GE(names.size(), 90u);
  std::set<std::string> in_code;
  collect_names_in(cnrtest::source_dir() + "/src", in_code);
  collect_names_in(cnrtest::source_dir() + "/platform", in_code);
  for (const std::string& n : in_code)
    EXPECT_TRUE(names.count(n)) << n << " is used by the program but not in the theme's list";
  names.insert(in_code.begin(), in_code.end());
  for (const std::string& n : names) {
    std::string file = theme_dir(GetParam()) + "/" + n + ".png";
    GError* error = nullptr;
    GdkPixbuf* p = gdk_pixbuf_new_from_file(file.c_str(), &error);
    EXPECT_NE(p, nullptr) << file << ": " << (error ? error->message : "");
    if (p != nullptr) g_object_unref(p);
    g_clear_error(&error);
  }
}

// Pieces that are drawn side by side must share their height, and the
// frame's edges must be as thick as its corners.
TEST_P(Theme, JoinedPiecesFitTogether) {
  std::string dir = theme_dir(GetParam());
  auto size = [&](const std::string& n) {
    GdkPixbuf* p = gdk_pixbuf_new_from_file((dir + "/" + n + ".png").c_str(), nullptr);
    std::pair<int, int> wh{-1, -1};
    if (p != nullptr) wh = {gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p)}, g_object_unref(p);
    return wh;
  };
  const char* header[] = {"qgn_cnr_titlebar_left_focused",  "qgn_cnr_titlebar_center_focused",
                          "qgn_cnr_titlebar_right_focused", "qgn_cnr_titlebar_left_normal",
                          "qgn_cnr_titlebar_center_normal", "qgn_cnr_titlebar_right_normal",
                          "qgn_cnr_catalog_button_left",    "qgn_cnr_catalog_button_content_over"};
  for (const char* n : header) EXPECT_EQ(size(n).second, size(header[0]).second) << n;
  EXPECT_LE(size("qgn_cnr_titlebar_left_focused").first, 20);
  int corner = size("qgn_cnr_content_frame_main_top_left").first;
  EXPECT_EQ(size("qgn_cnr_content_frame_main_tile_top").second, corner);
  EXPECT_EQ(size("qgn_cnr_content_frame_main_tile_vertical_left").first, corner);
  const char* faces[] = {"qgn_cnr_download_button_left_normal",
                         "qgn_cnr_progressbar_button_left_empty",
                         "qgn_cnr_progressbar_button_left_full", "qgn_cnr_play_button_left_normal"};
  for (const char* n : faces) EXPECT_EQ(size(n), size(faces[0])) << n;
  EXPECT_LE(size("qgn_cnr_download_button_center_normal").first,
            size("qgn_cnr_download_button_right_normal").first);
}

INSTANTIATE_TEST_SUITE_P(Installed, Theme, testing::ValuesIn(kThemes),
                         [](const testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param);
                         });

// Every logical id of the catalogue comes out translated, with the printf
// conversions its wording promises and no stray percent sign.
TEST(Texts, EveryLogicalIdIsTranslated) {
  ASSERT_TRUE(cnrtest::ui_init());
  std::ifstream in(cnrtest::source_dir() + "/po/en_GB.po");
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    std::string id = msgid_of(line);
    if (id.empty()) continue;
    ++count;
    std::string text = dgettext("cinerra", id.c_str());
    EXPECT_NE(text, id) << "shown raw: " << id;
    EXPECT_EQ(text.find("qtn_"), std::string::npos) << id;
    for (size_t i = text.find('%'); i != std::string::npos; i = text.find('%', i + 2)) {
      ASSERT_LT(i + 1, text.size()) << id;
      EXPECT_NE(std::string("%sd").find(text[i + 1]), std::string::npos) << id << ": " << text;
    }
  }
  EXPECT_GE(count, 258);
}

// Relative luminance and contrast ratio as WCAG 2 defines them.
double luminance(const guchar* px) {
  double c[3];
  for (int i = 0; i < 3; ++i) {
    double v = px[i] / 255.0;
    c[i] = v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  }
  return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
}
double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

// Every text the window draws on a painted bar, tile or button face (titles
// sit on the bars' middle tiles, after the icon on the left cap; the row
// buttons' words on their middle tiles), against the text's colour, in every
// theme: the lowest contrast over the band the text sits in (the middle half
// of the image's height, every column) reaches 4.5 : 1.
struct TextOnTheme {
  const char* image;
  const char* text;  // "#RRGGBB", or the name of one of the theme's colours
};

// The colour as the program reads it from the theme's colours file.
std::string theme_colour(const std::string& theme, const std::string& text) {
  if (text[0] == '#') return text;
  GKeyFile* f = g_key_file_new();
  std::string file = theme_dir(theme) + "/colours.ini";
  gchar* v = g_key_file_load_from_file(f, file.c_str(), G_KEY_FILE_NONE, nullptr)
                 ? g_key_file_get_string(f, "Colours", text.c_str(), nullptr)
                 : nullptr;
  g_key_file_free(f);
  std::string out = v != nullptr ? v : "";
  g_free(v);
  return out;
}

class ThemeContrast : public testing::TestWithParam<std::tuple<const char*, TextOnTheme>> {};

TEST_P(ThemeContrast, TextReadsAtLeastFourAndAHalfToOne) {
  const TextOnTheme& t = std::get<1>(GetParam());
  std::string file = theme_dir(std::get<0>(GetParam())) + "/" + t.image + ".png";
  GdkPixbuf* p = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  ASSERT_NE(p, nullptr) << file;
  GdkColor colour;
  std::string text_colour = theme_colour(std::get<0>(GetParam()), t.text);
  ASSERT_TRUE(gdk_color_parse(text_colour.c_str(), &colour)) << t.text << ": " << text_colour;
  const guchar text_px[3] = {static_cast<guchar>(colour.red >> 8),
                             static_cast<guchar>(colour.green >> 8),
                             static_cast<guchar>(colour.blue >> 8)};
  double text = luminance(text_px), worst = 100;
  int w = gdk_pixbuf_get_width(p), h = gdk_pixbuf_get_height(p), n = gdk_pixbuf_get_n_channels(p);
  for (int y = h / 4; y < h - h / 4; ++y)
    for (int x = 0; x < w; ++x) {
      const guchar* px = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) + x * n;
      if (n == 4 && px[3] < 255) continue;  // the rounded ends show what is behind
      worst = std::min(worst, contrast(luminance(px), text));
    }
  g_object_unref(p);
  EXPECT_GE(worst, 4.5) << file;
}

// The bars carry white words; the panes' face (inside the frame) the
// theme's pane text; the row buttons the theme's button ink.
INSTANTIATE_TEST_SUITE_P(
    PaintedThemes, ThemeContrast,
    testing::Combine(
        testing::ValuesIn(kThemes),
        testing::Values(TextOnTheme{"qgn_cnr_titlebar_center_focused", "#FFFFFF"},
                        TextOnTheme{"qgn_cnr_titlebar_center_normal", "#FFFFFF"},
                        TextOnTheme{"qgn_cnr_catalog_button_center_over", "#FFFFFF"},
                        TextOnTheme{"qgn_cnr_catalog_button_center", "#FFFFFF"},
                        TextOnTheme{"qgn_cnr_content_frame_main_tile_vertical_left", "pane_fg"},
                        TextOnTheme{"qgn_cnr_download_button_center_normal", "button_ink"},
                        TextOnTheme{"qgn_cnr_download_button_center_focused", "button_ink"},
                        TextOnTheme{"qgn_cnr_progressbar_button_center_empty", "button_ink"},
                        TextOnTheme{"qgn_cnr_progressbar_button_center_full", "button_ink"},
                        TextOnTheme{"qgn_cnr_play_button_center_normal", "button_ink"},
                        TextOnTheme{"qgn_cnr_channels_selection_button_normal", "button_ink"},
                        TextOnTheme{"qgn_cnr_channels_selection_button_active",
                                    "button_active_ink"})),
    [](const testing::TestParamInfo<std::tuple<const char*, TextOnTheme>>& info) {
      return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).image;
    });

}  // namespace
