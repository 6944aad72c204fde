/* Engine downloads: what only engine-download.cc and its tests use, the
 * download manager's handlers of the engine's requests and the pieces they
 * are made of. */
#ifndef CNR_ENGINE_DOWNLOAD_PRIVATE_H
#define CNR_ENGINE_DOWNLOAD_PRIVATE_H

#include <glib.h>

#include "download-manager.h"
#include "engine-download.h"

G_BEGIN_DECLS

/* Finish handler of feed, guide and catalogue requests: frees info and
 * error. */
void cnr_xml_download_finished(CNRDownloadInfo* info, GError* error);
/* Finish handlers of the icon requests: free info and error. */
void cnr_icon_download_finished(CNRDownloadInfo* info, GError* error);
void cnr_service_icon_download_finished(CNRDownloadInfo* info, GError* error);
/* Status handler of content downloads: tells the requester. */
void cnr_content_download_progress(CNRDownloadInfo* info, gint now, gint total);
/* Finish handler of content downloads: finishes the My Videos item (or
 * removes it when stopped by the user), stores the program's state, tells
 * the requester, frees info and error. */
void cnr_content_download_finished(CNRDownloadInfo* info, GError* error);

/* The reverse of cnr_engine_join_validators: the entity tag and the
 * Last-Modified seconds (0 none) of a stored etag column; *etag is new, the
 * caller's (NULL when none). */
void cnr_engine_split_validators(const gchar* stored, gchar** etag, gint64* last_modified);

/* "user:password" for a request to url when both credentials are set and
 * url has the origin (scheme, host, port) of origin_url; else NULL. A new
 * string, the caller's. */
gchar* cnr_engine_credentials_for(const gchar* url, const gchar* origin_url, const gchar* username,
                                  const gchar* password);

G_END_DECLS

#endif
