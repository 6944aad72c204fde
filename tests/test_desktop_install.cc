// What an install gives a desktop to offer the program: the launcher, the
// AppStream data, the manual pages and the GConf schemas, each checked with
// the desktop's own tools on the staged install, and the application icon in
// its hicolor sizes.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"
#include "iptv_config.h"
#include "kesto.h"
#include "test_env.h"

namespace {

using cnrtest::staged;

// One external checker run on one installed file. The text in what becomes the last part of the
// gtest case name, so it has to stay unique and within letters, digits and underscores.
struct Validator {
  const char* what;
  std::vector<std::string> argv;  // the file last, relative to the install
  bool quiet;                     // success also means nothing on stderr
};

class InstalledFile : public testing::TestWithParam<Validator> {};

TEST_P(InstalledFile, PassesItsValidator) {
  const Validator& v = GetParam();
  // The parameter is const and shared, so its command is copied before the last argument is turned
  // from an install-relative path into the staged one.
  std::vector<std::string> argv = v.argv;
  argv.back() = staged(argv.back());
  // Stopping here makes a file that was not installed fail under its own path, not through
  // whatever message the tool prints for it.
  ASSERT_TRUE(cnrtest::file_exists(argv.back())) << argv.back();
  cnrtest::RunOptions o;
  o.as_test_user = false;
  // The tools get a fixed environment: the search path is limited to the system directories, the
  // locale keeps messages untranslated while reading UTF-8, and HOME is the test environment's.
  o.env = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}, {"HOME", cnrtest::env().home()}};
  o.timeout_ms = 30000;
  cnrtest::RunResult r = cnrtest::run(argv, o);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Some tools report warnings yet still exit with 0, as groff does for the ones -ww turns on. For
  // those the empty stderr is the real check, and the exit status alone would let a flawed page
  // pass.
  if (v.quiet) {
    EXPECT_EQ(r.err, "");
  }
}

// groff runs with -z, which formats the page but prints nothing, so just the diagnostics remain.
// The AppStream entry uses --no-net to keep the result independent of remote addresses, and it is
// not quiet: its exit status alone decides.
INSTANTIATE_TEST_SUITE_P(
    Desktop, InstalledFile,
    testing::Values(
        Validator{"launcher",
                  {"desktop-file-validate", "share/applications/com.corvane.cinerra.desktop"},
                  true},
        Validator{"appstream",
                  {"appstreamcli", "validate", "--no-net", "--pedantic",
                   "share/metainfo/com.corvane.cinerra.metainfo.xml"},
                  false},
        Validator{"cinerra_man", {"groff", "-man", "-ww", "-z", "share/man/man1/cinerra.1"}, true},
        Validator{"cnrsd_man", {"groff", "-man", "-ww", "-z", "share/man/man1/cnrsd.1"}, true}),
    [](const testing::TestParamInfo<Validator>& info) { return std::string(info.param.what); });

// The desktop's file opener hands a catalogue to the program: the launcher
// must list the type GIO gives an OPML file.
TEST(DesktopLauncher, DeclaresTheTypeOfACatalogueFile) {
  GKeyFile* kf = g_key_file_new();
  ASSERT_TRUE(g_key_file_load_from_file(
      kf, staged("share/applications/com.corvane.cinerra.desktop").c_str(), G_KEY_FILE_NONE,
      nullptr));
  // GLib splits the value at semicolons and returns a NULL-terminated array, which is the form
  // g_strv_contains() needs below.
  gchar** types = g_key_file_get_string_list(kf, "Desktop Entry", "MimeType", nullptr, nullptr);
  ASSERT_NE(types, nullptr);
  // With no data given, the guess rests on the file name alone, so the answer comes from the MIME
  // database of the machine running the test. The content type is then converted, because the
  // launcher lists MIME types.
  gchar* guessed = g_content_type_guess("catalogue.opml", nullptr, 0, nullptr);
  gchar* mime = g_content_type_get_mime_type(guessed);
  EXPECT_TRUE(g_strv_contains(types, mime)) << mime;
  gchar* icon = g_key_file_get_string(kf, "Desktop Entry", "Icon", nullptr);
  EXPECT_TRUE(
      cnrtest::file_exists(staged(std::string("share/icons/hicolor/48x48/apps/") + icon + ".png")));
  g_free(icon);
  g_free(mime);
  g_free(guessed);
  g_strfreev(types);
  g_key_file_free(kf);
}

// The parameter is the edge of a square icon in pixels; it selects the directory and is also the
// width and height expected of the image.
class ApplicationIcon : public testing::TestWithParam<int> {};

TEST_P(ApplicationIcon, ComesInEveryHicolorSizeAndIsPainted) {
  const int n = GetParam();
  std::string file = staged("share/icons/hicolor/" + std::to_string(n) + "x" + std::to_string(n) +
                            "/apps/com.corvane.cinerra.png");
  GdkPixbuf* p = gdk_pixbuf_new_from_file(file.c_str(), nullptr);
  ASSERT_NE(p, nullptr) << file;
  EXPECT_EQ(gdk_pixbuf_get_width(p), n);
  EXPECT_EQ(gdk_pixbuf_get_height(p), n);
  // The centre is the opaque globe, not an empty canvas.
  const guchar* px = gdk_pixbuf_get_pixels(p) + (n / 2) * gdk_pixbuf_get_rowstride(p) +
                     (n / 2 - n / 4) * gdk_pixbuf_get_n_channels(p);
  // The sampled pixel is on the middle row, a quarter of the width in from the left: for n = 48 it
  // is row 24, column 24 - 12 = 12. Alpha has to be asserted first, since an image without it has
  // three channels and px[3] would already belong to the next pixel.
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(p));
  EXPECT_EQ(px[3], 255);
  g_object_unref(p);
}

INSTANTIATE_TEST_SUITE_P(Hicolor, ApplicationIcon,
                         testing::Values(16, 22, 24, 32, 48, 64, 128, 256),
                         [](const testing::TestParamInfo<int>& i) {
                           return std::to_string(i.param) + "px";
                         });

// ---- GConf schemas ----

std::string schemas_text() {
  // A file that cannot be read gives an empty string, so callers that need the schemas have to
  // check for that themselves.
  return cnrtest::read_file(staged("share/gconf/schemas/cinerra.schemas")).value_or("");
}

// The default the schema gives key ("" when it has none).
std::string schema_default(const std::string& text, const std::string& key) {
  // The closing tag is part of the search text, so a key that is the beginning of another, such as
  // max_icon against max_icon_size, does not match the longer one.
  std::string tag = "<applyto>/apps/cinerra/" + key + "</applyto>";
  size_t at = text.find(tag);
  if (at == std::string::npos) return "";
  size_t end = text.find("</schema>", at);
  size_t open = text.find("<default>", at);
  // A default counts when it stands between the applyto element and the end of the same schema.
  // Without the comparison with end, a key lacking a default would be given the one of the next
  // schema.
  if (open == std::string::npos || open > end) return "";
  // Skips the nine characters of the opening tag, so the returned text is what stands between the
  // tags, taken as written with no XML entities decoded.
  open += 9;
  size_t close = text.find("</default>", open);
  return text.substr(open, close - open);
}

// Appends to out and does not clear it, so several trees can be gathered in one list. A directory
// that cannot be opened adds nothing. g_dir_read_name() leaves out "." and "..", which is why the
// recursion cannot loop on them.
void files_under(const std::string& dir, std::vector<std::string>* out) {
  GDir* d = g_dir_open(dir.c_str(), 0, nullptr);
  if (d == nullptr) return;
  while (const gchar* name = g_dir_read_name(d)) {
    std::string path = dir + "/" + name;
    if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR))
      files_under(path, out);
    else if (g_str_has_suffix(name, ".cc") || g_str_has_suffix(name, ".h"))
      out->push_back(path);
  }
  g_dir_close(d);
}

// Every key name the code reads or writes under /apps/cinerra, by the ways
// the code names them: CNR_GCONF_DIR "/key", "/apps/cinerra/key", a relative
// name given to cnr_config_*_value, a key constant kSomethingKey of a file
// that reads settings, or a #define CNR_SOMETHING_KEY.
std::set<std::string> keys_in_code() {
  std::set<std::string> keys;
  std::vector<std::string> files;
  for (const char* dir : {"src", "platform"})
    files_under(cnrtest::source_dir() + "/" + dir, &files);
  // Takes the longest run of letters, digits, underscores and hyphens beginning at from; the
  // result is empty when another character stands there.
  auto name_at = [](const std::string& text, size_t from) {
    size_t end = from;
    while (end < text.size() &&
           (g_ascii_isalnum(text[end]) || text[end] == '_' || text[end] == '-'))
      ++end;
    return text.substr(from, end - from);
  };
  // Each pattern ends right before the first character of a key, so the key begins at the match
  // position plus the pattern's length.
  const std::vector<std::string> lead = {"CNR_GCONF_DIR \"/", "\"/apps/cinerra/", "_value(\"",
                                         "Key[] = \"", "_KEY \""};
  for (const auto& f : files) {
    std::string text = cnrtest::read_file(f).value_or("");
    for (const auto& l : lead)
      for (size_t at = text.find(l); at != std::string::npos; at = text.find(l, at + 1)) {
        std::string key = name_at(text, at + l.size());
        // The name must run right up to a closing quote. A literal such as "/apps/cinerra/"
        // followed directly by its quote gives an empty key, and one continuing with a slash or a
        // format sign is passed over too.
        if (key.empty() || text.compare(at + l.size() + key.size(), 1, "\"") != 0) continue;
        // Finds the start of the line holding the match, so that a _KEY literal counts only in a
        // #define CNR_ line. On the first line of a file there is no newline before the match and
        // the start is 0.
        size_t line = text.rfind('\n', at);
        line = line == std::string::npos ? 0 : line + 1;
        if (l == "_KEY \"" && text.compare(line, 12, "#define CNR_") != 0) continue;
        // Other named keys (object data) are no settings.
        if (l == "Key[] = \"" && text.find("cnr_config_") == std::string::npos) continue;
        keys.insert(key);
      }
  }
  return keys;
}

TEST(GConfSchemas, InstallAndDocumentEveryKeyTheCodeUsesWithItsDefault) {
  std::string text = schemas_text();
  ASSERT_FALSE(text.empty());
  // The temporary directory is both HOME and the GConf database, so installing the schemas leaves
  // the settings of the user running the tests alone.
  cnrtest::TempDir source("cnrschemas");
  cnrtest::RunOptions o;
  o.as_test_user = false;
  o.env = {{"PATH", "/usr/bin:/bin"},
           {"HOME", source.path()},
           {"GCONF_CONFIG_SOURCE", "xml:readwrite:" + source.file("gconf")}};
  cnrtest::RunResult r = cnrtest::run(
      {"gconftool-2", "--makefile-install-rule", staged("share/gconf/schemas/cinerra.schemas")}, o);
  EXPECT_EQ(r.status, 0) << r.err;

  std::set<std::string> keys = keys_in_code();
  // Guards the loop below: if the scan stopped finding keys, there would be nothing to check and
  // the test would pass without testing anything.
  EXPECT_GT(keys.size(), 10u) << "the key scan found the code's keys";
  for (const auto& key : keys) {
    // Checked apart from the default because schema_default() returns "" both for a missing schema
    // and for a missing default. An empty default also fails the second check.
    EXPECT_NE(text.find("<applyto>/apps/cinerra/" + key + "</applyto>"), std::string::npos) << key;
    EXPECT_NE(schema_default(text, key), "") << key << " has no default";
  }
}

// The schemas' defaults are those the program uses when nothing is set.
TEST(GConfSchemas, DefaultsAreTheProgramsOwn) {
  // The static is initialised once per process, so running this test repeatedly in one process
  // uses the same context again.
  static kesto_context_t* kesto = kesto_initialize("cinerra", "1.0", FALSE,
                                                   g_main_context_default());
  ASSERT_NE(kesto, nullptr);
  iptv_application_config_t* c = iptv_get_application_config(kesto);
  std::string text = schemas_text();
  std::string home = g_get_home_dir();
  // The values are copied into strings, so none of them points into the configuration when it is
  // freed. Paths below the home directory are compared without that prefix: with home "/home/u",
  // "/home/u/x.db" is compared as "/x.db". The download path is likewise cut by the length of
  // internal_mmc_path.
  const std::map<std::string, std::string> read = {
      {"mmc_path", c->mmc_path},
      {"internal_mmc_path", c->internal_mmc_path},
      {"mmc_db_name", c->mmc_db_name},
      {"mmc_download_path", c->mmc_download_path},
      {"mmc_id_file", c->mmc_id_file},
      {"player_path", c->player_cmd},
      {"player_type", std::to_string(c->player_type)},
      {"memory_type", std::to_string(c->memory_type)},
      {"first_start_catalogue", c->first_start_catalogue},
      {"mv_min_mem_available", std::to_string(c->mv_min_mem_available)},
      {"max_feed_size", std::to_string(c->max_feed_bytes)},
      {"max_guide_size", std::to_string(c->max_guide_bytes)},
      {"max_catalogue_size", std::to_string(c->max_catalogue_bytes)},
      {"max_icon_size", std::to_string(c->max_icon_bytes)},
      {"metadata_deadline", std::to_string(c->metadata_deadline_s)},
      {"metadata_min_speed", std::to_string(c->metadata_min_speed)},
      {"metadata_min_speed_time", std::to_string(c->metadata_min_speed_time_s)},
      {"local_db_name", std::string(c->local_db_name).substr(home.size())},
      {"schedule_db_name", std::string(c->schedule_db_name).substr(home.size())},
      {"local_download_path",
       std::string(c->local_download_path).substr(strlen(c->internal_mmc_path))},
  };
  for (const auto& [key, value] : read) EXPECT_EQ(schema_default(text, key), value) << key;
  iptv_free_config(c);
}

}  // namespace
