/* Records of the metadata store: reading rows into them, copying and freeing
 * them. Rows are mapped by column position, which is the stored format. */
#include <cstdlib>
#include <cstring>

#include "metadata_internal.h"
#include "password_crypt.h"

namespace {

/* A NULL column and the text "(NULL)" that "%q" writes for a NULL string
 * both read back as NULL. */
gchar* text(int argc, char** argv, int i) {
  if (i >= argc || argv[i] == nullptr || g_ascii_strcasecmp(argv[i], "(NULL)") == 0) return nullptr;
  return g_strdup(argv[i]);
}

// Unlike text(), this keeps the literal "(NULL)" as ordinary text; a real NULL column still gives
// NULL, because g_strdup(NULL) returns NULL.
gchar* raw_text(int argc, char** argv, int i) { return i < argc ? g_strdup(argv[i]) : nullptr; }

// A missing or NULL column counts as 0, and so does text without leading digits. Parsing ignores
// the locale and stops at the first non-digit, so "12abc" gives 12.
gint64 number(int argc, char** argv, int i) {
  if (i >= argc || argv[i] == nullptr) return 0;
  return g_ascii_strtoll(argv[i], nullptr, 10);
}

// The 64-bit value is cut to guint, so a stored -1 comes back as 4294967295.
guint unsigned_number(int argc, char** argv, int i) {
  return static_cast<guint>(number(argc, argv, i));
}

// The column holds the encrypted form. Only the revealed string goes into the record, which owns
// it and must release it through free_secret().
gchar* password(int argc, char** argv, int i) {
  gchar* stored = text(argc, argv, i);
  gchar* plain = cnr_password_reveal(stored);
  g_free(stored);
  return plain;
}

// Keeps the rows in query order, but g_list_append walks the whole list each time, so the cost per
// row grows with the list's length.
void append(void* arg, gpointer record) {
  auto** list = static_cast<GList**>(arg);
  *list = g_list_append(*list, record);
}

void free_secret(gchar* s) {
  if (s == nullptr) return;
  // explicit_bzero wipes the plain password before the memory goes back to the heap; a memset just
  // before a free could be optimised away.
  explicit_bzero(s, std::strlen(s));
  g_free(s);
}

}  // namespace

// Has the shape of an sqlite3_exec callback, where a non-zero return would stop the query.
// serviceLocalID has no column and stays NULL from g_new0.
int mm_read_service_row(void* arg, int argc, char** argv, char**) {
  auto* s = g_new0(service_data_t, 1);
  s->serviceID = unsigned_number(argc, argv, 0);
  s->serviceURI = text(argc, argv, 1);
  s->s_type = static_cast<service_type>(number(argc, argv, 2));
  s->p_type = static_cast<protocol_type>(number(argc, argv, 3));
  s->c_type = static_cast<capabilities_t>(number(argc, argv, 4));
  s->iconURI = text(argc, argv, 5);
  s->username = text(argc, argv, 6);
  s->password = password(argc, argv, 7);
  s->serviceAccountURI = text(argc, argv, 8);
  s->IAP = text(argc, argv, 9);
  s->status = static_cast<gint>(number(argc, argv, 10));
  s->timeEnter = static_cast<time_t>(number(argc, argv, 11));
  append(arg, s);
  return 0;
}

int mm_read_service_details_row(void* arg, int argc, char** argv, char**) {
  auto* d = g_new0(service_details_t, 1);
  d->serviceDetailsID = unsigned_number(argc, argv, 0);
  d->serviceRef = unsigned_number(argc, argv, 1);
  // Position 2, serviceLanguage, is passed over, so that field stays NULL in records read from the
  // store.
  d->title = raw_text(argc, argv, 3);
  d->description = raw_text(argc, argv, 4);
  append(arg, d);
  return 0;
}

// The positions must match the CREATE TABLE order of channel, 0 (channelID) to 16 (timeEnter). A
// column inserted in the middle would shift every later field without any error. genre has no
// column and stays NULL.
int mm_read_channel_row(void* arg, int argc, char** argv, char**) {
  auto* c = g_new0(channel_data_t, 1);
  c->channelID = unsigned_number(argc, argv, 0);
  c->serviceRef = unsigned_number(argc, argv, 1);
  c->channelLocalID = text(argc, argv, 2);
  c->channelNumber = unsigned_number(argc, argv, 3);
  c->title = text(argc, argv, 4);
  c->description = text(argc, argv, 5);
  c->channelURI = text(argc, argv, 6);
  c->iconURI = text(argc, argv, 7);
  c->link = text(argc, argv, 8);
  c->copyright = text(argc, argv, 9);
  // Position 10 is not read: the field is 0 whatever the row holds.
  c->lastBuildDate = 0;
  c->ttl = unsigned_number(argc, argv, 11);
  c->username = text(argc, argv, 12);
  c->password = password(argc, argv, 13);
  c->status = static_cast<channel_status>(number(argc, argv, 14));
  c->etag = text(argc, argv, 15);
  c->timeEnter = static_cast<time_t>(number(argc, argv, 16));
  append(arg, c);
  return 0;
}

// A row with fewer columns is accepted, since the helpers turn absent positions into NULL or 0.
// subtitle, MIMEType and parentalRating are not filled here and stay NULL.
int mm_read_program_row(void* arg, int argc, char** argv, char**) {
  auto* p = g_new0(program_data_t, 1);
  p->programID = unsigned_number(argc, argv, 0);
  p->serviceRef = unsigned_number(argc, argv, 1);
  p->channelRef = unsigned_number(argc, argv, 2);
  p->programLocalID = text(argc, argv, 3);
  p->title = text(argc, argv, 4);
  p->description = text(argc, argv, 5);
  p->genre = text(argc, argv, 6);
  p->programURI = text(argc, argv, 7);
  p->pubDate = static_cast<time_t>(number(argc, argv, 8));
  p->startTime = static_cast<time_t>(number(argc, argv, 9));
  p->endTime = static_cast<time_t>(number(argc, argv, 10));
  // The column is declared TEXT but read as a number: "90" gives 90, while "1:30" would give 1.
  p->length = unsigned_number(argc, argv, 11);
  p->iconURI = text(argc, argv, 12);
  p->contentLocation = text(argc, argv, 13);
  p->link = text(argc, argv, 14);
  // The position jumps from 14 to 16 because 15 is parentalRating, which is not read.
  p->status = unsigned_number(argc, argv, 16);
  p->downloadID = unsigned_number(argc, argv, 17);
  p->videoID = unsigned_number(argc, argv, 18);
  p->mmcID = unsigned_number(argc, argv, 19);
  p->timeEnter = static_cast<time_t>(number(argc, argv, 20));
  // Prepending takes constant time however many programs there are, at the price of order: rows A,
  // B, C end up as C, B, A.
  auto** list = static_cast<GList**>(arg);
  *list = g_list_prepend(*list, p);
  return 0;
}

// Resets the pointers after freeing, because the struct itself lives on in the caller's hands; a
// second call on the same record then frees nothing twice.
void mm_free_service_data_t_v1(service_data_t_v1* s) {
  if (s == nullptr) return;
  g_free(s->serviceLocalID);
  g_free(s->serviceURI);
  g_free(s->iconURI);
  g_free(s->username);
  free_secret(s->password);
  g_free(s->serviceAccountURI);
  g_free(s->IAP);
  s->serviceLocalID = s->serviceURI = s->iconURI = s->username = s->password = nullptr;
  s->serviceAccountURI = s->IAP = nullptr;
}

void mm_free_service_data(service_data_t* s) {
  mm_free_service_data_t_v1(s);
  g_free(s);
}

void mm_free_service_details_data(service_details_t* d) {
  if (d == nullptr) return;
  g_free(d->serviceLanguage);
  g_free(d->title);
  g_free(d->description);
  g_free(d);
}

// Leaves dangling pointers behind, so the caller must free or overwrite the struct at once, as
// mm_free_channel_data() and mm_replace_channel() do. NULL is not accepted.
static void clear_channel(channel_data_t* c) {
  g_free(c->channelLocalID);
  g_free(c->title);
  g_free(c->description);
  g_free(c->channelURI);
  g_free(c->iconURI);
  g_free(c->genre);
  g_free(c->link);
  g_free(c->copyright);
  g_free(c->username);
  free_secret(c->password);
  g_free(c->etag);
}

void mm_free_channel_data(channel_data_t* c) {
  if (c == nullptr) return;
  clear_channel(c);
  g_free(c);
}

// The same contract as clear_channel(): the pointers dangle afterwards. It also frees the strings
// that mm_read_program_row() never sets, since a record filled elsewhere may carry them.
static void clear_program(program_data_t* p) {
  g_free(p->programLocalID);
  g_free(p->title);
  g_free(p->subtitle);
  g_free(p->description);
  g_free(p->genre);
  g_free(p->programURI);
  g_free(p->MIMEType);
  g_free(p->iconURI);
  g_free(p->contentLocation);
  g_free(p->link);
  g_free(p->parentalRating);
}

void mm_free_program_data(program_data_t* p) {
  if (p == nullptr) return;
  clear_program(p);
  g_free(p);
}

channel_data_t* mm_copy_channel_data(const channel_data_t* c) {
  if (c == nullptr) return nullptr;
  // g_new leaves the memory unset, which is fine because the struct assignment fills it. That
  // assignment also copies the string pointers, so each one must then be replaced by a duplicate,
  // or both records would free the same string. A new string field has to be added here and in
  // clear_channel().
  auto* n = g_new(channel_data_t, 1);
  *n = *c;
  n->channelLocalID = g_strdup(c->channelLocalID);
  n->title = g_strdup(c->title);
  n->description = g_strdup(c->description);
  n->channelURI = g_strdup(c->channelURI);
  n->iconURI = g_strdup(c->iconURI);
  n->genre = g_strdup(c->genre);
  n->link = g_strdup(c->link);
  n->copyright = g_strdup(c->copyright);
  n->username = g_strdup(c->username);
  n->password = g_strdup(c->password);
  n->etag = g_strdup(c->etag);
  return n;
}

program_data_t* mm_copy_program_data(const program_data_t* p) {
  if (p == nullptr) return nullptr;
  // As in mm_copy_channel_data(), every string field needs its own g_strdup after the struct copy;
  // a new one belongs here and in clear_program().
  auto* n = g_new(program_data_t, 1);
  *n = *p;
  n->programLocalID = g_strdup(p->programLocalID);
  n->title = g_strdup(p->title);
  n->subtitle = g_strdup(p->subtitle);
  n->description = g_strdup(p->description);
  n->genre = g_strdup(p->genre);
  n->programURI = g_strdup(p->programURI);
  n->MIMEType = g_strdup(p->MIMEType);
  n->iconURI = g_strdup(p->iconURI);
  n->contentLocation = g_strdup(p->contentLocation);
  n->link = g_strdup(p->link);
  n->parentalRating = g_strdup(p->parentalRating);
  return n;
}

/* Moves a freshly read record into a caller's record, replacing its strings. */
void mm_replace_channel(channel_data_t* into, channel_data_t* from) {
  // The old strings must go before the assignment overwrites the only pointers to them. The two
  // records must be distinct, or the strings just freed would be kept.
  clear_channel(into);
  *into = *from;
  // Frees the shell only: the strings now belong to the other record, so mm_free_channel_data()
  // would be wrong here.
  g_free(from);
}

void mm_replace_program(program_data_t* into, program_data_t* from) {
  clear_program(into);
  *into = *from;
  g_free(from);
}

void mm_replace_service(service_data_t* into, service_data_t* from) {
  mm_free_service_data_t_v1(into);
  *into = *from;
  g_free(from);
}

// Same move of ownership as the other replace functions: free the old strings, take over the new
// ones, drop the empty shell.
void mm_replace_service_details(service_details_t* into, service_details_t* from) {
  g_free(into->serviceLanguage);
  g_free(into->title);
  g_free(into->description);
  *into = *from;
  g_free(from);
}
