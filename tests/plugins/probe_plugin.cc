// A feed parser plug-in for the host's tests. It claims files that begin
// with "probe <service type>", reports that type, stores one channel titled
// with the plug-in's name and two programs, and fails afterwards when the
// file also says "fail". With "gate=DIR" it writes DIR/started after
// storing and waits (at most 5 s) for DIR/go before it ends.
#include <cstdlib>
#include <cstring>

#include "plugin_abi.h"

namespace {

bool read_head(const gchar* fname, gchar** text) {
  gsize len = 0;
  return g_file_get_contents(fname, text, &len, nullptr);
}

}  // namespace

extern "C" {

G_MODULE_EXPORT gboolean plugin_info(plugin_info_t* info, GError**) {
  info->name = PROBE_NAME;
  info->owner = "tests";
  info->description = "probe";
  info->version = {0, 1};
  return TRUE;
}

G_MODULE_EXPORT gboolean plugin_identify(const gchar* fname, p_identify_data_t* data, GError**) {
  gchar* text = nullptr;
  if (!read_head(fname, &text)) return FALSE;
  data->supported = g_str_has_prefix(text, "probe ");
  if (data->supported) {
    data->s_type = static_cast<service_type>(std::atoi(text + 6));
    data->p_type = PROTOCOL_TYPE_RSS20;
  }
  g_free(text);
  return TRUE;
}

G_MODULE_EXPORT void plugin_parse_file(const gchar* fname, GFunc, GFunc, GFunc channel_cb,
                                       GFunc program_cb, GList*, gboolean, gconstpointer udata,
                                       GError** error) {
  auto channel = plugin_fn_cast<plugin_channel_cb>(channel_cb);
  auto program = plugin_fn_cast<plugin_program_cb>(program_cb);
  channel_data_t_v1 c = {};
  c.title = g_strdup(PROBE_NAME);
  channel(1, 1, ACTION_ADD, &c, udata);
  g_free(c.title);
  const char* names[] = {"one", "two"};
  for (guint i = 0; i < 2; ++i) {
    program_data_t_v1 p = {};
    p.title = g_strdup(names[i]);
    p.programURI = g_strdup_printf("https://probe.example.org/%s/%s.mp4", PROBE_NAME, names[i]);
    program(1, 1, i + 1, ACTION_ADD, &p, udata);
    g_free(p.title);
    g_free(p.programURI);
  }
  gchar* text = nullptr;
  if (!read_head(fname, &text)) return;
  if (const char* gate = std::strstr(text, "gate=")) {
    gchar* dir = g_strstrip(g_strdup(gate + 5));
    gchar* started = g_build_filename(dir, "started", nullptr);
    gchar* go = g_build_filename(dir, "go", nullptr);
    g_file_set_contents(started, "", 0, nullptr);
    for (int i = 0; i < 500 && !g_file_test(go, G_FILE_TEST_EXISTS); ++i) g_usleep(10000);
    g_free(go);
    g_free(started);
    g_free(dir);
  }
  if (std::strstr(text, "fail") != nullptr)
    g_set_error(error, g_quark_from_static_string("probe"), 1, "probe failed as asked");
  g_free(text);
}
}
