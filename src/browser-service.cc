/*
 * Builds the main-view entry of a web catalogue and opens its page in the browser. The initialiser
 * picks the catalogue address from the settings or the built-in default, ties the string to a new
 * pane, and registers browser_service_open_url as the pane's header callback with that same
 * string. When the callback runs, it checks the scheme before passing the address to the desktop,
 * and problems appear as a banner.
 */
#include "browser-service.h"

#include "app_config.h"
#include "talvik.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"

namespace {

// Returns a newly allocated string that the caller frees. Before the configuration is initialised
// the setting is not read, so the default is used.
gchar* catalogue_url() {
  gchar* url = nullptr;
  if (cnr_config_is_initialized(nullptr))
    url = cnr_config_get_string_value(CNR_CATALOGUE_URL_KEY, nullptr);
  // An empty setting counts as unset. g_free accepts NULL, so both cases share this branch.
  if (url == nullptr || *url == '\0') {
    g_free(url);
    url = g_strdup(CNR_DEFAULT_CATALOGUE_URL);
  }
  return url;
}

/* Only web addresses go to the browser: an ordering test of the text would
 * let "javascript:", "mailto:" and the like through. */
gboolean is_web_address(const gchar* url) {
  // A text without a scheme gives NULL and is refused. The comparison ignores case, so "HTTPS:"
  // passes as well as "https:".
  gchar* scheme = g_uri_parse_scheme(url);
  gboolean ok = scheme != nullptr && (g_ascii_strcasecmp(scheme, "http") == 0 ||
                                      g_ascii_strcasecmp(scheme, "https") == 0);
  g_free(scheme);
  return ok;
}

void set_header_images(PreviewPane* pane) {
  const struct {
    gint key;
    const gchar* name;
  } images[] = {
      {1, "qgn_cnr_catalog_button_center_over"}, {2, "qgn_cnr_catalog_button_content_over"},
      {0, "qgn_cnr_catalog_button_left_over"},   {3, "qgn_cnr_catalog_button_right_over"},
      {5, "qgn_cnr_catalog_button_center"},      {6, "qgn_cnr_catalog_button_content"},
      {4, "qgn_cnr_catalog_button_left"},        {7, "qgn_cnr_catalog_button_right"}};
  for (const auto& image : images) {
    GdkPixbuf* p = ui_graphics_cache_get_pixbuf(image.name);
    pane_header_set_pixbufs(PANE_HEADER(pane->header), image.key, p, -1);
    g_object_unref(p);
  }
}

}  // namespace

FullviewPage* browser_service_initialize(MainView* mainview, service_data_t* service,
                                         service_details_t*) {
  g_return_val_if_fail(service != nullptr, nullptr);
  GtkWidget* pane = preview_pane_new();
  preview_pane_set_mainview(PREVIEW_PANE(pane), mainview);
  gchar* url = catalogue_url();
  // The pane owns the address and frees it when it is destroyed, while the callback borrows the
  // same pointer. Replacing this data on a living pane would free the string that the callback
  // still uses.
  g_object_set_data_full(G_OBJECT(pane), "catalogue-url", url, g_free);
  preview_pane_set_header_callback(PREVIEW_PANE(pane), browser_service_open_url, url);
  preview_pane_set_header_icon(PREVIEW_PANE(pane), nullptr);
  set_header_images(PREVIEW_PANE(pane));

  FullviewPage* page = g_new0(FullviewPage, 1);
  page->service_id = service->serviceID;
  page->service_type = SERVICE_TYPE_BROWSER;
  page->paneview = pane;
  return page;
}

void browser_service_deinitialize(gpointer) {}

void browser_service_open_url(gpointer data) {
  const gchar* url = static_cast<const gchar*>(data);
  g_return_if_fail(url != nullptr);
  GtkWidget* window = appdata.window != nullptr ? GTK_WIDGET(appdata.window) : nullptr;
  if (!is_web_address(url)) {
    gchar* text = g_strdup_printf("Invalid service URI: %s", url);
    talvik_banner_show_information(window, nullptr, text);
    g_free(text);
    return;
  }
  // A result other than 0 is taken as failure.
  if (talvik_mime_open_file(nullptr, url) != 0)
    talvik_banner_show_information(window, nullptr, "Unable to open link in browser");
}
