/* Stand-in for the metadata store's shared service records and their free
 * functions until the store lands; the store's header replaces this one. */
#ifndef CNR_SERVICE_RECORDS_SEAM_H
#define CNR_SERVICE_RECORDS_SEAM_H

#include <glib.h>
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

typedef struct {
  guint serviceID;
  gchar* serviceLocalID;
  gchar* serviceURI;
  service_type s_type;
  gint p_type;
  gint c_type;
  gchar* iconURI;
  gchar* username;
  gchar* password;
  gchar* serviceAccountURI;
  gchar* IAP;
  gint status;
  time_t timeEnter;
} service_data_t;

typedef struct {
  guint serviceDetailsID;
  guint serviceRef;
  gchar* serviceLanguage;
  gchar* title;
  gchar* description;
} service_details_t;

/* Free the strings and the record. */
void UIC_free_service(service_data_t* service);
void mm_free_service_details(service_details_t* details);

G_END_DECLS

#endif
