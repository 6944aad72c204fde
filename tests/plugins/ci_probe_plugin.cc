// A content-interface plug-in that only the tests load: its parameters say
// what it answers. "host" is the server it pretends to reach ("good" works);
// listings are made of "files" entries named after the folder asked for.
#include <gmodule.h>

#include <cstdlib>
#include <cstring>

#include "ci_plugin.h"

namespace {

// Registers a type derived from CI_TYPE_PLUGIN that answers for three interfaces: general, content
// browsing and streaming. The host enters through register_ci_plugin, which registers the type and
// attaches the interfaces; GObject later calls class_init and the three init functions to fill in
// the method tables. The answers read their parameters anew on each call, and the only state an
// instance adds is its count of listings.
struct CIProbe {
  CIPlugin parent;
  gint listings;
};
struct CIProbeClass {
  CIPluginClass parent;
};

GType probe_type = 0;
gpointer probe_parent_class = nullptr;

constexpr guint kCaps = 1 /* general */ | 8 /* content browsing */ | 128 /* streaming */;

void get_capabilities(CapGeneral*, guint* caps) { *caps = kCaps; }

gboolean check_connection(CapGeneral* self, gchar** message) {
  // g_strcmp0 takes a null host, so an unset parameter counts as unreachable. The message is
  // written only on failure and is then the caller's to free.
  gchar* host = ci_plugin_get_parameter(CI_PLUGIN(self), "host");
  gboolean ok = g_strcmp0(host, "good") == 0;
  if (!ok && message != nullptr) *message = g_strdup_printf("cannot reach %s", host ? host : "");
  g_free(host);
  return ok;
}

CIServiceInfo* get_info(CapGeneral* self) {
  auto* info = g_new0(CIServiceInfo, 1);
  // The parameter's string is handed over as it is; whoever frees the info frees it too.
  info->server_name = ci_plugin_get_parameter(CI_PLUGIN(self), "host");
  return info;
}

void general_init(gpointer g, gpointer) {
  auto* iface = static_cast<CapGeneralInterface*>(g);
  iface->get_capabilities = get_capabilities;
  iface->check_connection = check_connection;
  iface->get_info = get_info;
}

gint ls(CapContentBrowsing* self, const gchar* dir, GList** list) {
  gchar* files = ci_plugin_get_parameter(CI_PLUGIN(self), "files");
  // A missing or non-numeric "files" gives 0, an empty listing that still succeeds; a negative one
  // makes the call fail with the list untouched.
  gint n = files != nullptr ? atoi(files) : 0;
  g_free(files);
  if (n < 0) return 0;
  reinterpret_cast<CIProbe*>(self)->listings++;
  for (gint i = 0; i < n; i++) {
    CIFileDetails* d = ci_file_details_new();
    // With files = 3, folder "one" gives one-0, one-1 and one-2; a null folder gives top-0
    // onwards.
    d->name = g_strdup_printf("%s-%d", dir != nullptr ? dir : "top", i);
    d->uri = g_strdup(d->name);
    d->type = CI_FILE_TYPE_VIDEO;
    *list = g_list_append(*list, d);
  }
  return 1;
}

void content_init(gpointer g, gpointer) { static_cast<CapContentBrowsingInterface*>(g)->ls = ls; }

gchar* get_uri(CapStream*, const gchar* name) { return g_strconcat("probe://", name, nullptr); }
void stream_init(gpointer g, gpointer) { static_cast<CapStreamInterface*>(g)->get_uri = get_uri; }

void class_init(gpointer klass, gpointer) {
  probe_parent_class = g_type_class_peek_parent(klass);
  auto* ci = static_cast<CIPluginClass*>(klass);
  ci_plugin_class_add_parameter(ci, "host");
  ci_plugin_class_add_parameter(ci, "port");
  ci_plugin_class_add_parameter(ci, "password");
  ci_plugin_class_add_parameter(ci, "files");
}

}  // namespace

extern "C" G_MODULE_EXPORT GType register_ci_plugin(GTypeModule* module) {
  static const GTypeInfo info = {
      sizeof(CIProbeClass), nullptr, nullptr, class_init, nullptr, nullptr,
      sizeof(CIProbe),      0,       nullptr, nullptr};
  // Type names are unique within a process, so PROBE_SUFFIX lets differently built copies of this
  // source be loaded side by side.
  probe_type = g_type_module_register_type(module, CI_TYPE_PLUGIN, "CIProbe" PROBE_SUFFIX, &info,
                                           static_cast<GTypeFlags>(0));
  static const GInterfaceInfo general = {general_init, nullptr, nullptr};
  static const GInterfaceInfo content = {content_init, nullptr, nullptr};
  static const GInterfaceInfo stream = {stream_init, nullptr, nullptr};
  g_type_module_add_interface(module, probe_type, cap_general_get_type(), &general);
  g_type_module_add_interface(module, probe_type, cap_content_browsing_get_type(), &content);
  g_type_module_add_interface(module, probe_type, cap_stream_get_type(), &stream);
  return probe_type;
}
