// The three entry points every feed parser plug-in exports, defined once
// (after GStreamer's GST_PLUGIN_DEFINE):
//
//   CNR_FEED_PLUGIN_DEFINE("rss", "RSS 2.0 and Atom 1.0 video feeds", claims,
//                          SERVICE_TYPE_VODCAST, PROTOCOL_TYPE_RSS20, Parse)
//
// claims is a function bool(const std::string& root, const std::string& ns)
// that says whether a file with that root element (local name, namespace
// URI) is the plug-in's. Parse is the plug-in's parser class, made with
// (fname, const feedxml::Sink&), with bool run() and const Reader& reader().
#pragma once

#include <string>

#include "feed_reader.h"
#include "records.h"
#include "plugin_abi.h"

namespace feedxml {

inline gboolean plugin_info(plugin_info_t* info, const char* name, const char* description) {
  init_library();
  if (info != nullptr) {
    info->name = name;
    info->owner = "cinerra";
    info->description = description;
    info->version = {1, 0};
  }
  return TRUE;
}

inline gboolean plugin_identify(const gchar* fname, p_identify_data_t* data,
                                bool (*claims)(const std::string& root, const std::string& ns),
                                service_type s_type, protocol_type p_type) {
  std::string root, ns;
  if (data == nullptr || !root_element(fname, &root, &ns)) return FALSE;
  data->supported = claims(root, ns);
  if (data->supported) {
    data->s_type = s_type;
    data->p_type = p_type;
  }
  return TRUE;
}

template <typename Parser>
void plugin_parse_file(const gchar* fname, GFunc service_cb, GFunc service_details_cb,
                       GFunc channel_cb, GFunc program_cb, gconstpointer udata, GError** error) {
  Parser parse(fname, make_sink(service_cb, service_details_cb, channel_cb, program_cb, udata));
  if (!parse.run()) report(parse.reader(), fname, error);
}

}  // namespace feedxml

#define CNR_FEED_PLUGIN_DEFINE(name, description, claims, s_type, p_type, Parser)                 \
  extern "C" {                                                                                    \
  G_MODULE_EXPORT gboolean plugin_info(plugin_info_t* info, GError**) {                           \
    return feedxml::plugin_info(info, name, description);                                         \
  }                                                                                               \
  G_MODULE_EXPORT gboolean plugin_identify(const gchar* fname, p_identify_data_t* data,           \
                                           GError**) {                                            \
    return feedxml::plugin_identify(fname, data, claims, s_type, p_type);                         \
  }                                                                                               \
  G_MODULE_EXPORT void plugin_parse_file(const gchar* fname, GFunc service_cb,                    \
                                         GFunc service_details_cb, GFunc channel_cb,              \
                                         GFunc program_cb, GList*, gboolean, gconstpointer udata, \
                                         GError** error) {                                        \
    feedxml::plugin_parse_file<Parser>(fname, service_cb, service_details_cb, channel_cb,         \
                                       program_cb, udata, error);                                 \
  }                                                                                               \
  }
