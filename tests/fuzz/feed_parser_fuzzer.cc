// One feed file through a parser plug-in as the host hands it over: identify,
// then parse with callbacks that read every field of every record. The input
// goes through a memory file, so the plug-in reads it by name as it reads a
// download.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "plugin_abi.h"

namespace {

// Each input replaces the contents of one reused in-memory file, and the plug-in is given that
// file's /proc path. Parsing follows only if the plug-in both accepts the input and reports it as
// supported. The callbacks hand the record strings to touch, which adds their lengths to this
// volatile total, and three of them also write an id into the record.
volatile size_t sink;  // keeps the reads of the fields

void touch(const gchar* s) {
  // Null is accepted as an absent field. For the rest, strlen walks to the terminator, so a freed
  // or unterminated string is really read.
  if (s != nullptr) sink = sink + std::strlen(s);
}

void on_service(guint, action_type, service_data_t_v1* s, gconstpointer) {
  for (const gchar* f : {s->serviceLocalID, s->serviceURI, s->iconURI, s->username, s->password,
                         s->serviceAccountURI, s->IAP})
    touch(f);
  // Writing through the pointer requires the plug-in to pass a writable record. The value is the
  // same for each service, so it cannot tell them apart.
  s->serviceID = 1;
}

void on_details(guint, action_type, service_details_t_v1* d, gconstpointer) {
  for (const gchar* f : {d->serviceLanguage, d->title, d->description}) touch(f);
}

void on_channel(guint, guint, action_type, channel_data_t_v1* c, gconstpointer) {
  for (const gchar* f : {c->channelLocalID, c->title, c->description, c->channelURI, c->iconURI,
                         c->genre, c->link, c->copyright, c->username, c->password, c->etag})
    touch(f);
  c->channelID = 1;
}

void on_program(guint, guint, guint, action_type, program_data_t_v1* p, gconstpointer) {
  for (const gchar* f :
       {p->programLocalID, p->title, p->subtitle, p->description, p->genre, p->programURI,
        p->MIMEType, p->iconURI, p->contentLocation, p->link, p->parentalRating})
    touch(f);
  p->programID = 1;
}

int memory_file() {
  // The static is set on the first call, so a failure is kept as -1 and later inputs return early
  // too.
  static int fd = memfd_create("fuzz-feed", MFD_CLOEXEC);
  return fd;
}

}  // namespace

extern "C" {
gboolean plugin_info(plugin_info_t* info, GError** error);
gboolean plugin_identify(const gchar* fname, p_identify_data_t* data, GError** error);
void plugin_parse_file(const gchar* fname, GFunc service_cb, GFunc service_details_cb,
                       GFunc channel_cb, GFunc program_cb, GList* languages, gboolean flag,
                       gconstpointer udata, GError** error);

int LLVMFuzzerInitialize(int*, char***) {
  plugin_info_t info = {};
  plugin_info(&info, nullptr);
  return 0;
}

int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = memory_file();
  // Without the truncation, a 4-byte input after a 10-byte one would keep 6 old bytes at its end.
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    return 0;
  // The prefix is 14 characters and an int descriptor has at most 10 digits, so 25 bytes with the
  // terminator would do.
  char name[64];
  std::snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  p_identify_data_t id = {};
  if (!plugin_identify(name, &id, nullptr) || !id.supported) return 0;
  GError* error = nullptr;
  int context = 0;
  // GFunc takes two arguments while these callbacks take four to six, so the plug-in must cast
  // each back to its exact signature before calling it.
  plugin_parse_file(name, plugin_fn_cast<GFunc>(on_service), plugin_fn_cast<GFunc>(on_details),
                    plugin_fn_cast<GFunc>(on_channel), plugin_fn_cast<GFunc>(on_program),
                    id.languages, FALSE, &context, &error);
  if (error != nullptr) g_error_free(error);
  return 0;
}
}
