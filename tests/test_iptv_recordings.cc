// Recordings made by the IPTV plug-in's recorder service: set through the
// engine as the guide pages set them, started by the alarm service at their
// time (also with cinerra closed), and found in My Videos as playable files
// of the programme's length. The recorder and the alarm service are started
// by the test's private bus as the device's bus starts them; the streams
// are live test signals on loopback.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gst/gst.h>

#include <atomic>
#include <iostream>
#include <filesystem>
#include <map>
#include <mutex>

#include "ci_fixture.h"
#include "cnrsd_fixture.h"
#include "engine_if.h"
#include "iptv_fixture.h"
#include "iptv_recorder_bus.h"
#include "mmc.h"
#include "myvideos_manager.h"
#include "plugin.h"
#include "schedule_manager.h"

namespace {

namespace fs = std::filesystem;
using cnrtest::LiveKind;

struct Suite {
  cnrtest::TempDir root{"cnriptvrec"};
  cnrtest::TempDir library{"cnriptvlib"};  // the videos folder's parent, the test user's
  cnrtest::HttpServer http;
  std::map<LiveKind, std::unique_ptr<cnrtest::LiveStream>> streams;
  // The device memory's videos folder, as the configuration makes it.
  std::string videos() const { return library.file("cinerra/videos"); }
  // The suite's stream of a kind, started at its first use; null when it
  // does not start.
  cnrtest::LiveStream* stream(LiveKind kind) {
    auto& s = streams[kind];
    if (s == nullptr) s = std::make_unique<cnrtest::LiveStream>(kind);
    if (!s->running() && !s->start()) return nullptr;
    return s.get();
  }
};
// One for the whole program, whichever test suite comes first: the recorder
// outlives a test suite (it leaves a few seconds after its last call) and
// keeps the device memory it read at its start, so the memory must not
// change under it.
Suite* suite = nullptr;

class SuiteEnd : public testing::Environment {
 public:
  void TearDown() override {
    delete suite;
    suite = nullptr;
  }
};
[[maybe_unused]] testing::Environment* const suite_end = testing::AddGlobalTestEnvironment(
    new SuiteEnd);

bool recorder_runs() { return cnrsdtest::owned(IPTV_RECORDER_NAME); }

// One decoded pass over a recorded file: its length and its pictures.
struct Playback {
  double seconds = 0;
  int frames = 0;
  std::string error;
};

void count_frame(GstElement*, GstBuffer*, GstPad*, gpointer n) {
  ++*static_cast<std::atomic<int>*>(n);
}

Playback play_file(const std::string& path) {
  Playback out;
  GstElement* play = gst_element_factory_make("playbin", nullptr);
  GstElement* video = gst_element_factory_make("fakesink", nullptr);
  std::atomic<int> frames{0};
  g_object_set(video, "signal-handoffs", TRUE, "sync", FALSE, nullptr);
  g_signal_connect(video, "handoff", G_CALLBACK(count_frame), &frames);
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  GstElement* audio = gst_element_factory_make("fakesink", nullptr);
  g_object_set(audio, "sync", FALSE, nullptr);
  g_object_set(play, "uri", uri, "video-sink", video, "audio-sink", audio, nullptr);
  g_free(uri);
  GstBus* bus = gst_element_get_bus(play);
  gst_element_set_state(play, GST_STATE_PAUSED);
  GstMessage* m = gst_bus_timed_pop_filtered(
      bus, 20 * GST_SECOND,
      static_cast<GstMessageType>(GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR));
  gint64 duration = 0;
  if (m != nullptr && GST_MESSAGE_TYPE(m) == GST_MESSAGE_ASYNC_DONE &&
      gst_element_query_duration(play, GST_FORMAT_TIME, &duration))
    out.seconds = static_cast<double>(duration) / GST_SECOND;
  if (m != nullptr) gst_message_unref(m);
  gst_element_set_state(play, GST_STATE_PLAYING);
  m = gst_bus_timed_pop_filtered(bus, 60 * GST_SECOND,
                                 static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  if (m == nullptr) {
    out.error = "no end of the file within 60 s";
  } else if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
    GError* e = nullptr;
    gst_message_parse_error(m, &e, nullptr);
    out.error = e->message;
    g_error_free(e);
  }
  // The demuxer may not know the length yet when the file is prerolled.
  if (out.seconds == 0 && gst_element_query_duration(play, GST_FORMAT_TIME, &duration))
    out.seconds = static_cast<double>(duration) / GST_SECOND;
  if (m != nullptr) gst_message_unref(m);
  gst_object_unref(bus);
  gst_element_set_state(play, GST_STATE_NULL);
  gst_object_unref(play);
  out.frames = frames;
  return out;
}

class Recordings : public citest::ControllerBase {
 protected:
  static void SetUpTestSuite() {
    if (suite != nullptr) return;
    gst_init(nullptr, nullptr);
    std::string description = std::string(CNR_CI_DESCDIR) + "/iptv.gconf.xml";
    citest::unload_descriptions();
    ASSERT_TRUE(citest::load_description_file(description));
    ASSERT_TRUE(init_plugins());
    suite = new Suite();
    suite->streams[LiveKind::kHttpTs] = std::make_unique<cnrtest::LiveStream>(LiveKind::kHttpTs);
    ASSERT_TRUE(suite->streams[LiveKind::kHttpTs]->start());
    ASSERT_TRUE(suite->http.start(suite->root.path()));
    // The device memory is a folder of the test user's, who runs the
    // recorder; the My Videos store stays in the home.
    cnrtest::SessionBus& bus = cnrtest::env().bus();
    std::string home = cnrtest::env().home();
    ASSERT_TRUE(cnrtest::gconf_set(bus, home, "string", "/apps/cinerra/internal_mmc_path",
                                   suite->library.path()));
    cnrsdtest::prepare_services();
    ASSERT_TRUE(bus.add_service(
        IPTV_RECORDER_NAME,
        cnrsdtest::service_exec(cnrtest::staged("bin/cnr-iptv-recorder"), cnrsdtest::cnrsd_log())));
  }
  void SetUp() override {
    ControllerBase::SetUp();
    config_ = iptv_get_application_config(kesto_);
    ASSERT_TRUE(scm_initialize(config_));
    ASSERT_TRUE(uic_vr_init());
  }
  void TearDown() override {
    // What the recorder and the alarm service said, for a failed case.
    if (HasFailure()) std::cerr << cnrtest::read_file(cnrsdtest::cnrsd_log()).value_or("") << "\n";
    close_cinerra();
    if (config_ != nullptr) iptv_free_config(config_);
  }
  // What of cinerra runs in this process goes: the controller with the
  // plug-in, the engine's parts and the stores.
  void close_cinerra() {
    if (closed_) return;
    closed_ = true;
    ControllerBase::TearDown();
    scm_deinitialize();
  }

  struct Programme {
    LiveKind channel;  // kHttpTs: the list's first entry; any other: its second
    std::string title;
    gint64 start, end;  // from now, in seconds
  };

  // A service over a list of the streams of the suite (channel 1: HTTP-TS,
  // 2: the second stream given, else HTTP-TS again; or the own stream as
  // channel 1) whose guide holds the
  // programmes; returns its id.
  gint add_service_with(const std::vector<Programme>& programmes,
                        cnrtest::LiveStream* own = nullptr, cnrtest::LiveStream* second = nullptr) {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::string list = "#EXTM3U\n";
    if (own != nullptr) {
      list += iptvtest::entry("tvg-id=\"own\"", "Own Channel", own->url());
    } else {
      list += iptvtest::entry("tvg-id=\"ts\" tvg-logo=\"ts.png\"", "TS Channel",
                              suite->streams[LiveKind::kHttpTs]->url());
      list += iptvtest::entry(
          "tvg-id=\"hls\"", "Second Channel",
          second != nullptr ? second->url() : suite->streams[LiveKind::kHttpTs]->url());
    }
    time_t now = guide_now_ = time(nullptr);
    std::string guide = "<?xml version=\"1.0\"?>\n<tv>\n";
    for (const auto& p : programmes) {
      std::string id = own != nullptr ? "own" : p.channel == LiveKind::kHttpTs ? "ts" : "hls";
      guide += iptvtest::programme(id, now + p.start, now + p.end, p.title);
    }
    guide += "</tv>\n";
    EXPECT_TRUE(cnrtest::write_file(suite->root.file(name + ".m3u"), list));
    EXPECT_TRUE(cnrtest::write_file(suite->root.file(name + ".xml"), guide));
    GList* p = citest::params(
        {{"playlist_url", suite->http.url("/" + name + ".m3u"), SERVICE_PARAMETER_STRING, true},
         {"guide_url", suite->http.url("/" + name + ".xml")}});
    auto added = add_service(name, "IPTV", p);
    service_parameter_list_free(p);
    EXPECT_EQ(added.status, UIC_SERVICE_OK);
    owners()[added.id] = suite->http.url("/" + name + ".m3u");
    return added.id;
  }

  // The engine's program of that title.
  static gint program_id(gint service, const std::string& title) {
    GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
    UIC_get_channel_ids(service, FALSE, ids, nullptr);
    gint found = -1;
    for (guint i = 0; i < ids->len && found < 0; ++i) {
      GList* programs = nullptr;
      UIC_get_program(service, g_array_index(ids, gint, i), -1, -1, -1, 0, &programs, nullptr);
      for (GList* l = programs; l != nullptr; l = l->next) {
        auto* p = static_cast<program_data_t*>(l->data);
        if (p->title != nullptr && title == p->title) found = static_cast<gint>(p->programID);
      }
      g_list_free_full(programs, reinterpret_cast<GDestroyNotify>(UIC_free_program_data));
    }
    g_array_free(ids, TRUE);
    return found;
  }

  // Sets the recording of the programme; returns false when that failed.
  bool record(gint service, const std::string& title) {
    bool ok = set_recording(service, title);
    set_at_[title] = time(nullptr);
    return ok;
  }

  static bool set_recording(gint service, const std::string& title) {
    gint id = program_id(service, title);
    EXPECT_GT(id, 0) << title;
    CIPlugin* plugin = uic_vr_get_plugin(service);
    std::string said;
    gulong h = g_signal_connect(plugin, "error", G_CALLBACK(+[](CIPlugin*, GError* e, gpointer p) {
                                  *static_cast<std::string*>(p) += e->message;
                                }),
                                &said);
    bool ok = UIC_add_schedule_item(service, id, SCM_TYPE_RECORD, FALSE, nullptr) != FALSE;
    g_signal_handler_disconnect(plugin, h);
    g_object_unref(plugin);
    EXPECT_TRUE(ok) << title << ": " << said;
    return ok;
  }

  // The recorder's recordings of the service still to come or running.
  static std::map<gint, std::string>& owners() {
    static std::map<gint, std::string> o;
    return o;
  }
  static std::string pending(gint service) {
    std::string owner = owners()[service];
    return cnrsdtest::call(IPTV_RECORDER_NAME, IPTV_RECORDER_PATH, IPTV_RECORDER_INTERFACE, "list",
                           g_variant_new("(s)", owner.c_str()));
  }

  struct Video {
    std::string file, description, url;
    gint size = 0;
    bool downloaded = false;
  };
  // My Videos by title, read once the recorder is done with the service.
  std::map<std::string, Video> my_videos() {
    std::map<std::string, Video> out;
    // The store reaches a memory the monitor reports.
    cnr_mmc_initialize();
    if (mv_initialize(config_) != MYVIDEOS_MANAGER_OK) return out;
    mv_folder_t* root = nullptr;
    if (mv_get_video_list(MYVIDEOS_MEMORY_DEVICE, &root, TRUE) == MYVIDEOS_MANAGER_OK &&
        root != nullptr) {
      for (GList* l = root->items; l != nullptr; l = l->next) {
        auto* i = static_cast<mv_item_t*>(l->data);
        if (i->video_id <= 0) continue;
        out[i->title] = {std::string(i->path) + "/" + i->filename,
                         i->description != nullptr ? i->description : "", i->video_url, i->size,
                         i->downloaded != FALSE};
      }
    }
    if (root != nullptr) mv_folder_free(root);
    mv_deinitialize();
    cnr_mmc_deinitialize();
    // The store's files stay the recorder's (it runs as the test user).
    cnrtest::give_to_test_user(suite->library.path());
    cnrtest::give_to_test_user(cnrsdtest::home_file("cinerra"));
    return out;
  }

  // Waits until the recorder holds nothing more for the service.
  static bool recorder_done(gint service, int timeout_s) {
    return cnrtest::eventually([&] { return pending(service) == "([],)"; }, timeout_s * 1000);
  }

  // A recorded file plays: its length lies in [shortest, longest] and it
  // decodes to its end, 25 pictures a second.
  static void expect_playable(const Video& v, double shortest, double longest) {
    Playback p = play_file(v.file);
    EXPECT_EQ(p.error, "") << v.file;
    EXPECT_GE(p.seconds, shortest) << v.file;
    EXPECT_LE(p.seconds, longest) << v.file;
    EXPECT_GE(p.frames, static_cast<int>(shortest * 25 * 0.9)) << v.file;
  }

  // The shortest file the recording of a programme from `start` to `end`
  // seconds after the guide's now may give: its length, less a second and
  // a half for the stream's start and the whole seconds of the times.
  // Counted from when the recording was set if that was after the start: a
  // loaded machine may take longer than the lead the guide gives to add the
  // service and set the recording, and the recorder can only begin then.
  double shortest(const std::string& title, gint64 start, gint64 end) {
    gint64 from = std::max<gint64>(guide_now_ + start, set_at_[title]);
    return static_cast<double>(guide_now_ + end - from) - 1.5;
  }

  iptv_application_config_t* config_ = nullptr;
  bool closed_ = false;
  time_t guide_now_ = 0;                  // the now of the last guide made
  std::map<std::string, time_t> set_at_;  // when each programme's recording was set
};

// The 10 s recording of each kind of stream, with cinerra running. A
// playlist stream (HLS) starts some segments behind the live edge and its
// demuxer fetches those at once; the recorder still cuts every stream it
// muxes again (HLS, RTSP) at the programme's length.
class StreamRecordings : public Recordings, public testing::WithParamInterface<LiveKind> {};

TEST_P(StreamRecordings, TenSecondsRecordedWhileCinerraRuns) {
  cnrtest::LiveStream* stream = suite->stream(GetParam());
  ASSERT_NE(stream, nullptr);
  // My Videos keeps the recordings of the cases before.
  const std::string title = std::string("Running ") + cnrtest::live_kind_name(GetParam());
  gint service = add_service_with({{LiveKind::kHttpTs, title, 4, 14}}, stream);
  ASSERT_TRUE(record(service, title));
  // The plug-in lists what its recorder will record.
  CIPlugin* plugin = uic_vr_get_plugin(service);
  GList* schedules = nullptr;
  ASSERT_TRUE(cap_schedule_browsing_get_schedules(CI_CAP_SCHEDULE_BROWSING(plugin), &schedules));
  ASSERT_EQ(g_list_length(schedules), 1u);
  auto* s = static_cast<CISchedule*>(schedules->data);
  EXPECT_EQ(s->title, title);
  EXPECT_EQ(s->channel_id, 1u);
  EXPECT_EQ(s->end_time - s->start_time, 10);
  ci_schedule_list_free(schedules);
  g_object_unref(plugin);
  ASSERT_TRUE(recorder_done(service, 40));
  auto videos = my_videos();
  ASSERT_EQ(videos.count(title), 1u);
  const Video& v = videos[title];
  EXPECT_TRUE(v.downloaded);
  EXPECT_GT(v.size, 0);
  EXPECT_EQ(v.url, stream->url());
  expect_playable(v, shortest(title, 4, 14), 11);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StreamRecordings,
                         testing::Values(LiveKind::kHttpTs, LiveKind::kHls, LiveKind::kRtsp),
                         [](const testing::TestParamInfo<LiveKind>& info) {
                           return std::string(cnrtest::live_kind_name(info.param));
                         });

TEST_F(Recordings, TenSecondsRecordedAfterCinerraWasClosed) {
  // Far enough ahead that the recorder leaves (some seconds after its last
  // call) before the alarm service wakes it, a few seconds before the start.
  gint service = add_service_with({{LiveKind::kHttpTs, "Closed Show", 14, 24}});
  ASSERT_TRUE(record(service, "Closed Show"));
  close_cinerra();
  // Nothing of ours runs when the recording is due: the alarm service
  // starts the recorder.
  ASSERT_TRUE(cnrtest::eventually([] { return !recorder_runs(); }, 8000));
  ASSERT_LT(time(nullptr), guide_now_ + 14);
  ASSERT_TRUE(cnrtest::eventually(recorder_runs, 20000));
  ASSERT_TRUE(recorder_done(service, 40));
  auto videos = my_videos();
  ASSERT_EQ(videos.count("Closed Show"), 1u);
  // Woken ahead of the start, the recorder records all of it.
  expect_playable(videos["Closed Show"], shortest("Closed Show", 14, 24), 11);
}

TEST_F(Recordings, TwoOverlappingRecordingsBothLand) {
  // Two channels of the same kind: one list entry each, one stream each.
  cnrtest::LiveStream second(LiveKind::kHttpTs);
  ASSERT_TRUE(second.start());
  gint service = add_service_with(
      {{LiveKind::kHttpTs, "First Overlap", 4, 14}, {LiveKind::kHls, "Second Overlap", 8, 18}},
      nullptr, &second);
  ASSERT_TRUE(record(service, "First Overlap"));
  ASSERT_TRUE(record(service, "Second Overlap"));
  ASSERT_TRUE(recorder_done(service, 45));
  auto videos = my_videos();
  ASSERT_EQ(videos.count("First Overlap"), 1u);
  ASSERT_EQ(videos.count("Second Overlap"), 1u);
  expect_playable(videos["First Overlap"], shortest("First Overlap", 4, 14), 11);
  expect_playable(videos["Second Overlap"], shortest("Second Overlap", 8, 18), 11);
}

TEST_F(Recordings, RecordingRemovedBeforeItsTimeRecordsNothing) {
  gint service = add_service_with({{LiveKind::kHttpTs, "Removed Show", 5, 15}});
  ASSERT_TRUE(record(service, "Removed Show"));
  gint program = program_id(service, "Removed Show");
  ASSERT_TRUE(
      UIC_remove_schedule_item(service, program, SCM_TYPE_RECORD, FALSE, FALSE, nullptr, nullptr));
  EXPECT_EQ(pending(service), "([],)");
  // Past its start, nothing began and nothing landed.
  time_t past = time(nullptr) + 8;
  cnrtest::eventually([&] { return time(nullptr) >= past; }, 10000);
  EXPECT_EQ(pending(service), "([],)");
  EXPECT_EQ(my_videos().count("Removed Show"), 0u);
  EXPECT_TRUE(!fs::exists(suite->library.file("cinerra/.recordings")) ||
              fs::is_empty(suite->library.file("cinerra/.recordings")));
}

// A stream that stops in the middle: what came is kept in My Videos and the
// user is told through the plug-in's error, shown as a banner.
std::mutex told_mutex;
std::vector<std::string> told;

void on_error(CIPlugin*, GError* error, gpointer) {
  std::lock_guard<std::mutex> lock(told_mutex);
  told.push_back(error->message);
}

TEST_F(Recordings, FailingStreamKeepsThePartAndTellsTheUser) {
  cnrtest::LiveStream failing(LiveKind::kHttpTs);
  ASSERT_TRUE(failing.start());
  gint service = add_service_with({{LiveKind::kHttpTs, "Failing Show", 3, 23}}, &failing);
  CIPlugin* plugin = uic_vr_get_plugin(service);
  g_signal_connect(plugin, "error", G_CALLBACK(on_error), nullptr);
  ASSERT_TRUE(record(service, "Failing Show"));
  // Some seconds in, the stream ends for good.
  time_t cut = time(nullptr) + 9;
  cnrtest::eventually([&] { return time(nullptr) >= cut; }, 12000);
  failing.stop();
  ASSERT_TRUE(recorder_done(service, 30));
  ASSERT_TRUE(citest::pump_until(
      [] {
        std::lock_guard<std::mutex> lock(told_mutex);
        return !told.empty();
      },
      10000));
  {
    std::lock_guard<std::mutex> lock(told_mutex);
    EXPECT_NE(told[0].find("Failing Show"), std::string::npos) << told[0];
  }
  g_object_unref(plugin);
  auto videos = my_videos();
  ASSERT_EQ(videos.count("Failing Show"), 1u);
  const Video& v = videos["Failing Show"];
  EXPECT_NE(v.description.find("stopped"), std::string::npos) << v.description;
  Playback p = play_file(v.file);
  EXPECT_EQ(p.error, "");
  EXPECT_GT(p.seconds, 2);
  EXPECT_LT(p.seconds, 15);
}

}  // namespace
