/* Service catalogues: import the catalogue, then fetch the feed of each
 * service it added. */
#include "engine-download.h"
#include "iptv_app.h"

gboolean cnr_engine_add_service_provider(gchar* xml_file, GArray* service_ids,
                                         UIC_service_callback cb) {
  return cnr_engine_add_service_provider_with_data(xml_file, service_ids, cb, nullptr);
}

gboolean cnr_engine_add_service_provider_with_data(gchar* xml_file, GArray* service_ids,
                                                   UIC_service_callback cb, gpointer user_data) {
  g_return_val_if_fail(xml_file != nullptr && service_ids != nullptr, FALSE);
  if (mm_add_service_provider(xml_file, service_ids) != METADATA_MANAGER_OK) return FALSE;
  for (guint i = 0; i < service_ids->len; i++) {
    gint id = g_array_index(service_ids, gint, i);
    if (id == -1) continue; /* already stored */
    service_data_t* service = nullptr;
    service_details_t* details = nullptr;
    /* A browser page or a media server has no feed to fetch. */
    if (mm_get_service_provider_details(id, &service, &details) == METADATA_MANAGER_OK &&
        service != nullptr && service->s_type != SERVICE_TYPE_BROWSER &&
        service->s_type != SERVICE_TYPE_VIDEOREMOTE) {
      auto* channel = g_new0(channel_data_t, 1);
      channel->serviceRef = static_cast<guint>(id);
      channel->link = g_strdup(service->serviceURI);
      channel->username = g_strdup(service->username);
      channel->password = g_strdup(service->password);
      /* Imported as what the service is: a guide needs the guide store. */
      GError* error = nullptr;
      if (!cnr_engine_download_channel_xml(channel, service->s_type, CNR_ACTION_CATALOGUE_CHANNEL,
                                           cb, user_data, &error)) {
        /* Said for this feed, so that a catalogue never loses one quietly. */
        g_warning("catalogue feed %s not requested: %s", service->serviceURI,
                  error != nullptr ? error->message : "download refused");
        g_clear_error(&error);
        if (cb != nullptr) cb(id, UIC_SERVICE_OTHER_ERROR, user_data);
      }
    }
    mm_free_service_data(service);
    mm_free_service_details_data(details);
  }
  return TRUE;
}
