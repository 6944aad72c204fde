// Records a plug-in hands to the host's callbacks: built here, freed here.
#pragma once

#include <string>

#include "plugin_abi.h"

namespace feedxml {

// The four callbacks of one parse with the host's context.
struct Sink {
  plugin_service_cb service;
  plugin_service_details_cb details;
  plugin_channel_cb channel;
  plugin_program_cb program;
  gconstpointer udata;
};

Sink make_sink(GFunc service_cb, GFunc details_cb, GFunc channel_cb, GFunc program_cb,
               gconstpointer udata);

void clear(service_data_t_v1* s);
void clear(service_details_t_v1* d);
void clear(channel_data_t_v1* c);
void clear(program_data_t_v1* p);

// Replaces *field with a copy of text (NULL for an empty text).
void set(gchar** field, const std::string& text);

// A field that points into text for the length of one callback (NULL for an
// empty text): a guide or feed hands over tens of thousands of programs, and
// the host copies what it keeps. A record of such fields is not cleared.
inline gchar* borrow(const std::string& text) {
  return text.empty() ? nullptr : const_cast<gchar*>(text.c_str());
}

}  // namespace feedxml
