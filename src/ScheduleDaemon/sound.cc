/* One pipeline per process, built on first use: the shipped alarm sound,
 * decoded and played once through the configured audio sink. */
#include "sound.h"

#include <gconf/gconf-client.h>
#include <gst/gst.h>

#include "cnr_paths.h"
#include "globals.h"

namespace {

// Stays NULL when a build fails, so the next sound_play_sound tries again; after a success the
// same pipeline is reused for every later sound.
GstElement* pipeline = nullptr;

constexpr const char* kSoundFile = CNR_SOUNDDIR "/ui-clock_alarm.mp3";
constexpr const char* kDefaultSink = "autoaudiosink";

gchar* configured_sink() {
  GConfClient* client = gconf_client_get_default();
  gchar* sink = gconf_client_get_string(client, CNRSD_SOUND_SINK_KEY, nullptr);
  g_object_unref(client);
  // An unset key and an empty value both fall back to the default. The result is a new string
  // either way, so the caller can free it.
  if (sink == nullptr || *sink == '\0') {
    g_free(sink);
    sink = g_strdup(kDefaultSink);
  }
  return sink;
}

gboolean on_bus_message(GstBus*, GstMessage* message, gpointer) {
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
    GError* error = nullptr;
    gst_message_parse_error(message, &error, nullptr);
    CNRSD_LOG("Alarm sound failed: %s\n", error != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    // Leaves the failed run behind so that the next sound_play_sound can start from READY.
    gst_element_set_state(pipeline, GST_STATE_READY);
  }
  // TRUE keeps the watch installed for later messages.
  return TRUE;
}

/* The sink is a bin of its own so that a configured description cannot
 * reach the source: the file played is always ours. */
GstElement* build_pipeline() {
  GError* error = nullptr;
  GstElement* p = gst_parse_launch(
      "giosrc name=src ! decodebin ! audioconvert ! audioresample ! volume name=volume", &error);
  // gst_parse_launch can return an element and still report an error, so both are checked and a
  // partial pipeline is dropped.
  if (p == nullptr || error != nullptr) {
    if (error != nullptr) g_error_free(error);
    if (p != nullptr) gst_object_unref(p);
    return nullptr;
  }
  gchar* description = configured_sink();
  // TRUE gives the bin ghost pads for its unlinked pads, which lets it be linked like a single
  // element.
  GstElement* sink = gst_parse_bin_from_description(description, TRUE, &error);
  g_free(description);
  if (sink == nullptr) {
    if (error != nullptr) g_error_free(error);
    gst_object_unref(p);
    return nullptr;
  }
  gst_element_set_name(sink, "sink");
  // The pipeline takes over the sink here, so from now on releasing p releases both.
  gst_bin_add(GST_BIN(p), sink);
  GstElement* volume = gst_bin_get_by_name(GST_BIN(p), "volume");
  GstElement* src = gst_bin_get_by_name(GST_BIN(p), "src");
  gboolean linked = gst_element_link(volume, sink);
  gchar* uri = g_filename_to_uri(kSoundFile, nullptr, nullptr);
  /* The platform sink's full scale 65535 is this element's 1.0. */
  g_object_set(volume, "volume", 1.0, nullptr);
  g_object_set(src, "location", uri, nullptr);
  g_free(uri);
  gst_object_unref(volume);
  gst_object_unref(src);
  if (!linked) {
    gst_object_unref(p);
    return nullptr;
  }
  GstBus* bus = gst_element_get_bus(p);
  gst_bus_add_watch(bus, on_bus_message, nullptr);
  gst_object_unref(bus);
  return p;
}

}  // namespace

gboolean sound_play_sound(void) {
  if (pipeline == nullptr) {
    pipeline = build_pipeline();
    if (pipeline == nullptr) {
      g_warning("Fail to buil pipeline");
      return FALSE;
    }
  } else {
    // Going down to READY drops the playing position, so the sound starts from its beginning
    // again.
    sound_stop_playing();
  }
  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) return FALSE;
  GstState state = GST_STATE_NULL;
  // The change to PLAYING may finish asynchronously; this waits for it, but at most one second.
  GstStateChangeReturn ret = gst_element_get_state(pipeline, &state, nullptr, GST_SECOND);
  return ret != GST_STATE_CHANGE_FAILURE && state == GST_STATE_PLAYING;
}

void sound_stop_playing(void) {
  if (pipeline != nullptr) gst_element_set_state(pipeline, GST_STATE_READY);
}
