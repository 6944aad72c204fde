/* Where the content list keeps things on the device: the local copy of a
 * remote file (finished or partial) and the cached thumbnails of a
 * service's files. Any thread. */
#ifndef CNR_VR_CONTENT_FILES_H
#define CNR_VR_CONTENT_FILES_H

#include <glib.h>

#include "iptv_config.h"

G_BEGIN_DECLS

/* The extensions of a finished download and of its partial file. */
#define VR_CONTENT_EXT_DONE "avi"
#define VR_CONTENT_EXT_PART "avi.part"

/* The name under which the server file uri is (or will be) stored: the My
 * Videos row of a copy made from it, else "<folder>/[.]<stem>.<ext>" in the
 * folder that holds it already, else in the folder new downloads go to.
 * Only the last component of uri is used, so a server's name never leads
 * outside the download folders. *mmc_id (may be NULL): the memory the
 * folders were picked for. New string, NULL when no folder is configured. */
gchar* vr_content_local_filename(const iptv_application_config_t* config, const gchar* uri,
                                 const gchar* ext, gboolean hidden, guint32* mmc_id);
/* The size of the finished local copy, 0 when there is none. */
gint64 vr_content_local_size(const iptv_application_config_t* config, const gchar* uri);
/* Whether the hidden partial file of a download of uri exists. */
gboolean vr_content_partial_exists(const iptv_application_config_t* config, const gchar* uri);

/* The name up to its last "." (the whole name without one); new string. */
gchar* vr_content_name_stem(const gchar* name);
/* The thumbnail cache files of a service's file name: the full image and
 * the small one the list shows. Files of different services never share a
 * cache file. New strings. */
gchar* vr_content_thumbnail_path(gint service_id, const gchar* name);
gchar* vr_content_small_thumbnail_path(gint service_id, const gchar* name);

G_END_DECLS

#endif
