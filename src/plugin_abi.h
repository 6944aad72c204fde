/* Interface between cinerra and its feed parser plug-ins.
 *
 * Shared by the host (src/plugin) and every plug-in under plugins/. The
 * enumeration values are also the values stored in primary.db, so they never
 * change. Records handed to the callbacks belong to the plug-in: a callback
 * may write the new row ids into them but keeps no pointer. */
#ifndef CNR_PLUGIN_ABI_H
#define CNR_PLUGIN_ABI_H

#include <glib.h>
#include <gmodule.h>
#include <time.h>

G_BEGIN_DECLS

typedef enum {
  SERVICE_TYPE_UNKNOWN = 0,
  SERVICE_TYPE_SPF = 1,
  SERVICE_TYPE_VODCAST = 2,
  SERVICE_TYPE_LIVETV = 3,
  SERVICE_TYPE_VOD = 4,
  SERVICE_TYPE_VIDEOREMOTE = 5,
  SERVICE_TYPE_BROWSER = 6,
  SERVICE_TYPE_PROGRAM_GUIDE = 7,
  SERVICE_TYPE_PODCAST = 8
} service_type;

typedef enum {
  PROTOCOL_TYPE_UNKNOWN = 0,
  PROTOCOL_TYPE_SPF = 1,
  PROTOCOL_TYPE_RSS20 = 2,
  PROTOCOL_TYPE_DVB_IPI = 3,
  PROTOCOL_TYPE_HTTP_PROP = 4,
  PROTOCOL_TYPE_HTTP = 5,
  PROTOCOL_TYPE_XMLTV = 6,
  PROTOCOL_TYPE_MYTHTV = 7
} protocol_type;

typedef enum {
  CAP_NO_CAP = 0,
  CAP_GENERAL = 1,
  CAP_EPG_BROWSING = 2,
  CAP_EPG_MODIFICATION = 4,
  CAP_CONTENT_BROWSING = 8,
  CAP_CONTENT_MODIFICATION = 16,
  CAP_SCHEDULE_BROWSING = 32,
  CAP_SCHEDULE_MODIFICATION = 64,
  CAP_STREAMING = 128,
  CAP_LIVETV = 256,
  CAP_TRANSCODING = 512,
  CAP_CONTENT_PROTECTION = 1024,
  CAP_SECURITY = 2048,
  CAP_CONTENT_DOWNLOADING = 4096
} capabilities_t;

typedef enum {
  CH_STATE_UNKNOWN = 0,
  CH_STATE_DISABLED = 1,
  CH_STATE_MANUAL_UPDATE = 2,
  CH_AUTOMATIC_UPDATE = 3,
  /* A program guide keeps a channel's favourite rank here (up to 1000000
   * and more); this widens the type to every int value. */
  CH_STATUS_LAST = 0x7fffffff
} channel_status;

/* Bits of a program's status. */
typedef enum {
  ITEM_HAS_NO_STATE = 0,
  ITEM_DOWNLOADED = 2,
  ITEM_PROGRESS = 4,
  ITEM_RESUMED = 8,
  ITEM_STREAMABLE = 16,
  ITEM_PLAYED = 32,
  ITEM_NEW = 64,
  ITEM_OLD = 128
} mm_item_status_t;

typedef enum { ACTION_ADD = 0, ACTION_REMOVE = 1, ACTION_UPDATE = 2 } action_type;

typedef struct {
  guint serviceID;
  gchar* serviceLocalID;
  gchar* serviceURI;
  service_type s_type;
  protocol_type p_type;
  capabilities_t c_type;
  gchar* iconURI;
  gchar* username;
  gchar* password;
  gchar* serviceAccountURI;
  gchar* IAP;
  gint status;
  time_t timeEnter;
} service_data_t_v1;

typedef struct {
  guint serviceDetailsID;
  guint serviceRef;
  gchar* serviceLanguage;
  gchar* title;
  gchar* description;
} service_details_t_v1;

typedef struct {
  guint channelID;
  guint serviceRef;
  gchar* channelLocalID;
  guint channelNumber;
  gchar* title;
  gchar* description;
  gchar* channelURI;
  gchar* iconURI;
  gchar* genre;
  gchar* link;
  gchar* copyright;
  time_t lastBuildDate;
  guint ttl;
  gchar* username;
  gchar* password;
  channel_status status;
  gchar* etag;
  time_t timeEnter;
  /* What the feed asks of its readers' refreshes (RSS skipHours and
   * skipDays): bit h set = no refresh in hour h (0-23, UTC); bit d set = no
   * refresh on day d (0 Sunday .. 6 Saturday, UTC). Set by plug-ins, not
   * stored. */
  guint skipHours;
  guint skipDays;
} channel_data_t_v1;

typedef struct {
  guint programID;
  guint serviceRef;
  guint channelRef;
  gchar* programLocalID;
  gchar* title;
  gchar* subtitle;
  gchar* description;
  gchar* genre;
  gchar* programURI;
  time_t pubDate;
  time_t startTime;
  time_t endTime;
  guint length;
  guint duration;
  gchar* MIMEType;
  gchar* iconURI;
  gchar* contentLocation;
  gchar* link;
  gchar* parentalRating;
  guint status;
  guint downloadID;
  guint videoID;
  guint mmcID;
  time_t timeEnter;
} program_data_t_v1;

typedef struct {
  guint major;
  guint minor;
} version_t;

typedef struct {
  const gchar* name;
  const gchar* owner;
  const gchar* description;
  version_t version;
} plugin_info_t;

typedef struct {
  gboolean supported;
  guint numOfServices;
  guint numOfChannels;
  guint numOfPrograms;
  service_type s_type;
  protocol_type p_type;
  /* Languages of a program guide: a list of newly allocated strings that
   * the host owns once identify returned (it hands the list to the parse and
   * frees it with g_list_free_full(list, g_free) afterwards). */
  GList* languages;
} p_identify_data_t;

/* The four callbacks, passed to the parse as GFunc and cast back. */
typedef void (*plugin_service_cb)(guint srv_id, action_type action, service_data_t_v1* pdata,
                                  gconstpointer user_data);
typedef void (*plugin_service_details_cb)(guint srv_id, action_type action,
                                          service_details_t_v1* pdata, gconstpointer user_data);
typedef void (*plugin_channel_cb)(guint srv_id, guint ch_id, action_type action,
                                  channel_data_t_v1* pdata, gconstpointer user_data);
typedef void (*plugin_program_cb)(guint srv_id, guint ch_id, guint prg_id, action_type action,
                                  program_data_t_v1* pdata, gconstpointer user_data);

/* The three exported entry points, looked up by these names. */
#define PLUGIN_INFO_SYMBOL "plugin_info"
#define PLUGIN_IDENTIFY_SYMBOL "plugin_identify"
#define PLUGIN_PARSE_FILE_SYMBOL "plugin_parse_file"

typedef gboolean (*plugin_info_fn)(plugin_info_t* info, GError** error);
typedef gboolean (*plugin_identify_fn)(const gchar* fname, p_identify_data_t* data, GError** error);
typedef void (*plugin_parse_file_fn)(const gchar* fname, GFunc service_cb, GFunc service_details_cb,
                                     GFunc channel_cb, GFunc program_cb, GList* languages,
                                     gboolean flag, gconstpointer udata, GError** error);

G_END_DECLS

#ifdef __cplusplus
/* The callbacks travel as GFunc. A function pointer changes type by way of
 * the generic function pointer type, as the C and C++ standards allow. */
template <typename To, typename From>
inline To plugin_fn_cast(From f) {
  return reinterpret_cast<To>(reinterpret_cast<void (*)(void)>(f));
}
#endif

#endif
