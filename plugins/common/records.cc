/*
 * Converts the host's untyped callbacks into a Sink and looks after records whose strings are heap
 * copies. set() fills such a field, and clear() frees the strings and zeroes the record, so it can
 * be filled again or cleared twice.
 */
#include "records.h"

#include "feed_reader.h"

namespace feedxml {

Sink make_sink(GFunc service_cb, GFunc details_cb, GFunc channel_cb, GFunc program_cb,
               gconstpointer udata) {
  return Sink{plugin_fn_cast<plugin_service_cb>(service_cb),
              plugin_fn_cast<plugin_service_details_cb>(details_cb),
              plugin_fn_cast<plugin_channel_cb>(channel_cb),
              plugin_fn_cast<plugin_program_cb>(program_cb), udata};
}

void set(gchar** field, const std::string& text) {
  // The old copy is freed first, so setting a field twice does not leak. The record must start
  // zeroed: g_free ignores NULL but not a stray pointer.
  g_free(*field);
  *field = dup_or_null(text);
}

void clear(service_data_t_v1* s) {
  for (gchar** f : {&s->serviceLocalID, &s->serviceURI, &s->iconURI, &s->username, &s->password,
                    &s->serviceAccountURI, &s->IAP})
    g_free(*f);
  *s = {};
}

void clear(service_details_t_v1* d) {
  for (gchar** f : {&d->serviceLanguage, &d->title, &d->description}) g_free(*f);
  *d = {};
}

void clear(channel_data_t_v1* c) {
  for (gchar** f : {&c->channelLocalID, &c->title, &c->description, &c->channelURI, &c->iconURI,
                    &c->genre, &c->link, &c->copyright, &c->username, &c->password, &c->etag})
    g_free(*f);
  *c = {};
}

void clear(program_data_t_v1* p) {
  for (gchar** f :
       {&p->programLocalID, &p->title, &p->subtitle, &p->description, &p->genre, &p->programURI,
        &p->MIMEType, &p->iconURI, &p->contentLocation, &p->link, &p->parentalRating})
    g_free(*f);
  *p = {};
}

}  // namespace feedxml
