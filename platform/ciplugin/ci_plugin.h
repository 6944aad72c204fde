/* Content-interface plug-in base library: the plug-in object every
 * media-server plug-in derives from, the capability interfaces it may
 * implement, the records they hand out and their frees.
 *
 * A plug-in is one GObject. Its service parameters are string properties of
 * that object (installed with ci_plugin_class_add_parameter); the program
 * sets them, then calls ci_plugin_load once. Capabilities are interfaces of
 * the same object. Every operation may block on the network and is called
 * from any thread; a plug-in serialises its own state. Records and lists
 * returned by an operation belong to the caller. */
#ifndef CI_PLUGIN_H
#define CI_PLUGIN_H

#include <glib-object.h>
#include <time.h>

G_BEGIN_DECLS

/* --- Records ------------------------------------------------------------ */

typedef enum {
  CI_FILE_TYPE_AUDIO = 0,
  CI_FILE_TYPE_VIDEO = 1,
  CI_FILE_TYPE_DIR = 2,
  CI_FILE_TYPE_PLACE = 3,
  CI_FILE_TYPE_UNKNOWN = 4
} CIFileType;

typedef enum {
  CAP_DOWNLOAD_OK = 0,
  CAP_DOWNLOAD_ERROR = 1,
  CAP_DOWNLOAD_EOF = 2
} CapDownloadResult;

typedef struct {
  guint id;
  guint number;
  gchar* title;
  gchar* desc;
  gchar* uri;
  gchar* genre;
  gchar* link;
  gchar* iconURI;
} CIChannelInfo;

typedef struct {
  guint schedule_id;
  guint channel_id;
  guint program_id;
  gchar* title;
  gchar* description;
  time_t start_time;
  time_t end_time;
  gboolean recurring;
  gboolean is_exception;
  gchar* parentid;
} CISchedule;

typedef struct {
  gchar* uri;
  gchar* name;
  gchar* title;
  gchar* description;
  guint64 size;
  gchar* flags;
  gchar* video_format;
  guint video_width;
  guint video_height;
  gdouble video_fps;
  gchar* audio_format;
  guint audio_rate;
  gchar* thumbnail_uri;
  time_t date;
  guint64 duration; /* seconds */
  CIFileType type;
} CIFileDetails;

typedef struct {
  gchar* server_name;
  gchar* server_ip;
  gchar* details;
  guint64 total_space; /* bytes, 0 when unknown */
  guint64 free_space;  /* bytes, 0 when unknown */
  time_t time;
} CIServiceInfo;

void ci_channel_info_free(CIChannelInfo* info);
void ci_channel_info_list_free(GList* list);
void ci_schedule_free(CISchedule* schedule);
void ci_schedule_list_free(GList* list);
CIFileDetails* ci_file_details_new(void);
CIFileDetails* ci_file_details_copy(const CIFileDetails* details);
void ci_file_details_free(CIFileDetails* details);
void ci_file_details_list_free(GList* list);
/* Deep copy of a CIFileDetails list. */
GList* ci_file_details_list_copy(GList* list);
void ci_service_info_free(CIServiceInfo* info);

/* New display strings: "1.5 MB", "1:02:03". */
gchar* ci_plugin_util_format_size(guint64 bytes);
gchar* ci_plugin_util_format_duration(guint64 seconds);

/* --- The plug-in object ------------------------------------------------- */

#define CI_TYPE_PLUGIN (ci_plugin_get_type())
G_DECLARE_DERIVABLE_TYPE(CIPlugin, ci_plugin, CI, PLUGIN, GObject)

struct _CIPluginClass {
  GObjectClass parent_class;
  /* Runs once after the parameters are set. */
  void (*load)(CIPlugin* plugin);
  gpointer padding[8];
};

/* Installs one string property named key on the class (and its subclasses);
 * its value is kept by the base object and read with ci_plugin_get_parameter.
 * key must be a valid property name. */
void ci_plugin_class_add_parameter(CIPluginClass* klass, const gchar* key);
/* Copy of a parameter's value (NULL when unset). */
gchar* ci_plugin_get_parameter(CIPlugin* plugin, const gchar* key);
void ci_plugin_load(CIPlugin* plugin);
/* Emits "error" (GError*) on the plug-in. */
void ci_plugin_emit_error(CIPlugin* plugin, const GError* error);

/* --- Capabilities -------------------------------------------------------- */

#define CI_DECLARE_CAP(Name, name, NAME)                                        \
  GType cap_##name##_get_type(void);                                            \
  typedef struct _Cap##Name Cap##Name;                                          \
  typedef struct _Cap##Name##Interface Cap##Name##Interface;                    \
  static inline Cap##Name* CI_CAP_##NAME(gpointer obj) {                        \
    return G_TYPE_CHECK_INSTANCE_CAST(obj, cap_##name##_get_type(), Cap##Name); \
  }                                                                             \
  static inline gboolean CI_IS_CAP_##NAME(gpointer obj) {                       \
    return G_TYPE_CHECK_INSTANCE_TYPE(obj, cap_##name##_get_type());            \
  }

CI_DECLARE_CAP(General, general, GENERAL)
struct _CapGeneralInterface {
  GTypeInterface parent;
  void (*get_capabilities)(CapGeneral* self, guint* caps);
  gboolean (*check_connection)(CapGeneral* self, gchar** message);
  CIServiceInfo* (*get_info)(CapGeneral* self);
  void (*get_service_icon)(CapGeneral* self, guint* length, guchar** data);
};
/* Capability bits: the store's capabilities_t values. */
void cap_general_get_capabilities(CapGeneral* self, guint* caps);
gboolean cap_general_check_connection(CapGeneral* self, gchar** message);
CIServiceInfo* cap_general_get_info(CapGeneral* self);
void cap_general_get_service_icon(CapGeneral* self, guint* length, guchar** data);

CI_DECLARE_CAP(EpgBrowsing, epg_browsing, EPG_BROWSING)
struct _CapEpgBrowsingInterface {
  GTypeInterface parent;
  gboolean (*get_all)(CapEpgBrowsing* self, time_t start, time_t end, const gchar* file);
  gboolean (*get_channel_icon)(CapEpgBrowsing* self, guint channel_id, guchar** data,
                               guint* length);
};
/* Writes the guide of [start, end) to file as an XMLTV document. */
gboolean cap_epg_browsing_get_all(CapEpgBrowsing* self, time_t start, time_t end,
                                  const gchar* file);
gboolean cap_epg_browsing_get_channel_icon(CapEpgBrowsing* self, guint channel_id, guchar** data,
                                           guint* length);

CI_DECLARE_CAP(Livetv, livetv, LIVETV)
struct _CapLivetvInterface {
  GTypeInterface parent;
  GList* (*get_channel_list)(CapLivetv* self);
};
GList* cap_livetv_get_channel_list(CapLivetv* self);

CI_DECLARE_CAP(Stream, stream, STREAM)
struct _CapStreamInterface {
  GTypeInterface parent;
  gchar* (*get_uri)(CapStream* self, const gchar* file_name);
};
gchar* cap_stream_get_uri(CapStream* self, const gchar* file_name);

CI_DECLARE_CAP(ScheduleBrowsing, schedule_browsing, SCHEDULE_BROWSING)
struct _CapScheduleBrowsingInterface {
  GTypeInterface parent;
  gboolean (*get_schedules)(CapScheduleBrowsing* self, GList** list);
};
gboolean cap_schedule_browsing_get_schedules(CapScheduleBrowsing* self, GList** list);

CI_DECLARE_CAP(ScheduleModification, schedule_modification, SCHEDULE_MODIFICATION)
struct _CapScheduleModificationInterface {
  GTypeInterface parent;
  gboolean (*add_schedule)(CapScheduleModification* self, guint* new_id, const gchar* title,
                           guint channel_id, gint program_id, time_t start, time_t end,
                           gboolean recurring);
  gboolean (*remove_schedule)(CapScheduleModification* self, guint id);
  gboolean (*add_exception)(CapScheduleModification* self, guint id, const gchar* title,
                            guint channel_id, gint program_id, time_t start, time_t end);
};
gboolean cap_schedule_modification_add_schedule(CapScheduleModification* self, guint* new_id,
                                                const gchar* title, guint channel_id,
                                                gint program_id, time_t start, time_t end,
                                                gboolean recurring);
gboolean cap_schedule_modification_remove_schedule(CapScheduleModification* self, guint id);
gboolean cap_schedule_modification_add_exception(CapScheduleModification* self, guint id,
                                                 const gchar* title, guint channel_id,
                                                 gint program_id, time_t start, time_t end);

CI_DECLARE_CAP(ContentBrowsing, content_browsing, CONTENT_BROWSING)
struct _CapContentBrowsingInterface {
  GTypeInterface parent;
  gint (*ls)(CapContentBrowsing* self, const gchar* dir, GList** list);
  guint (*get_thumbnail)(CapContentBrowsing* self, const CIFileDetails* details, guchar** data);
};
/* 1 and a CIFileDetails list of dir (NULL: the top); 0 on failure. */
gint cap_content_browsing_ls(CapContentBrowsing* self, const gchar* dir, GList** list);
/* Length of the image bytes put in *data (g_free), 0 when there are none. */
guint cap_content_browsing_get_thumbnail(CapContentBrowsing* self, const CIFileDetails* details,
                                         guchar** data);

CI_DECLARE_CAP(Download, download, DOWNLOAD)
struct _CapDownloadInterface {
  GTypeInterface parent;
  CapDownloadResult (*open)(CapDownload* self, const gchar* file_name, gint* id);
  CapDownloadResult (*support_seek)(CapDownload* self, gint id);
  CapDownloadResult (*seek)(CapDownload* self, gint id, guint64 offset);
  CapDownloadResult (*read)(CapDownload* self, gint id, gchar* buffer, guint64 size, guint64* read);
  void (*get_progress)(CapDownload* self, gint id, gint* percent);
  void (*close)(CapDownload* self, gint id);
};
CapDownloadResult cap_download_open(CapDownload* self, const gchar* file_name, gint* id);
CapDownloadResult cap_download_support_seek(CapDownload* self, gint id);
CapDownloadResult cap_download_seek(CapDownload* self, gint id, guint64 offset);
CapDownloadResult cap_download_read(CapDownload* self, gint id, gchar* buffer, guint64 size,
                                    guint64* read);
void cap_download_get_progress(CapDownload* self, gint id, gint* percent);
void cap_download_close(CapDownload* self, gint id);

CI_DECLARE_CAP(Discovery, discovery, DISCOVERY)
struct _CapDiscoveryInterface {
  GTypeInterface parent;
  GList* (*list_servers)(CapDiscovery* self, guint timeout_ms);
};
/* Servers of the plug-in's kind found on the network within timeout_ms, as
 * CIServiceInfo records: server_name, server_ip (host) and in details the
 * address a service's parameters can name (ci_service_info_list_free). */
GList* cap_discovery_list_servers(CapDiscovery* self, guint timeout_ms);
void ci_service_info_list_free(GList* list);

/* The symbol a plug-in library exports: registers its type in module and
 * returns it (0: none). */
#define CI_PLUGIN_REGISTER_SYMBOL "register_ci_plugin"
typedef GType (*CIPluginRegisterFunc)(GTypeModule* module);

G_END_DECLS

#endif
