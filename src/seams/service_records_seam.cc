/* Stand-in for the record frees of the metadata store and the engine. */
#include "service_records_seam.h"

void UIC_free_service(service_data_t* service) {
  if (service == nullptr) return;
  g_free(service->serviceLocalID);
  g_free(service->serviceURI);
  g_free(service->iconURI);
  g_free(service->username);
  g_free(service->password);
  g_free(service->serviceAccountURI);
  g_free(service->IAP);
  g_free(service);
}

void mm_free_service_details(service_details_t* details) {
  if (details == nullptr) return;
  g_free(details->serviceLanguage);
  g_free(details->title);
  g_free(details->description);
  g_free(details);
}
