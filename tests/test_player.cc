// The player on real media made at test time, drawing into a real window on
// Xvfb: files, HTTP from nginx and a live RTSP stream; the state rules,
// suspension, seeking and the error texts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "cnr_player.h"
#include "cnr_player_gst.h"
#include "harness.h"
#include "media.h"
#include "player_test_util.h"
#include "test_env.h"

namespace {

using cnrtest::MediaFormat;
using cnrtest::MediaKind;
using cnrtest::pump;
using cnrtest::pump_until;

const std::string kShots = "/tmp/cinerra-screenshots";

enum class Source { kFile, kHttp, kRtsp };

struct PlayCase {
  const char* name;
  MediaKind kind;
  Source source;
  bool titled;  // the title tag reaches the player (WebM keeps it where a file is read, not a
                // stream)
};

class PlayerTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cnrtest::ui_init());
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "Player test");
    area_ = gtk_drawing_area_new();
    gtk_widget_set_size_request(area_, 480, 360);
    GdkColor black = {0, 0, 0, 0};
    gtk_widget_modify_bg(area_, GTK_STATE_NORMAL, &black);
    gtk_container_add(GTK_CONTAINER(window_), area_);
    gtk_widget_show_all(window_);
    pump(100);
    player_ = cnr_player_get_instance();
    ASSERT_NE(player_, nullptr);
    cnr_player_set_output_xid(player_, GDK_WINDOW_XID(area_->window));
    rec_.attach(player_);
  }

  void TearDown() override {
    if (player_ != nullptr) {
      cnr_player_resume(player_);
      cnr_player_close(player_);
      rec_.detach();
      g_object_unref(player_);
    }
    if (window_ != nullptr) gtk_widget_destroy(window_);
    pump(20);
  }

  static std::string media(MediaKind kind, int seconds = 5, const std::string& title = "") {
    MediaFormat media_format;
    media_format.kind = kind;
    media_format.seconds = seconds;
    media_format.title = title;
    auto path = cnrtest::shared_media(media_format);
    return path ? *path : "";
  }

  std::string file_uri(const std::string& path) { return "file://" + path; }

  // Served by nginx from a folder of its own.
  void start_http() {
    if (!http_) {
      www_ = std::make_unique<cnrtest::TempDir>("cnrwww");
      chmod(www_->path().c_str(), 0755);
      http_ = std::make_unique<cnrtest::HttpServer>();
      EXPECT_TRUE(http_->start(www_->path()));
    }
  }

  std::string http_uri(const std::string& path) {
    start_http();
    std::string name = path.substr(path.rfind('/') + 1);
    auto bytes = cnrtest::read_file(path);
    EXPECT_TRUE(bytes && cnrtest::write_file(www_->file(name), *bytes));
    chmod(www_->file(name).c_str(), 0644);
    return http_->url("/" + name);
  }

  bool wait_state(CnrPlayerState s, int ms = 10000) {
    return pump_until([&] { return cnr_player_get_state(player_) == s; }, ms);
  }

  void expect_bars_on_screen(const std::string& shot_name) {
    g_mkdir_with_parents(kShots.c_str(), 0755);
    cnrtest::BarShares shares;
    // Frames keep coming; give the sink a moment to draw one.
    pump_until(
        [&] {
          GdkPixbuf* shot = cnrtest::grab(area_, kShots + "/" + shot_name);
          shares = cnrtest::bar_shares(shot);
          g_object_unref(shot);
          return shares.all_present();
        },
        5000);
    EXPECT_TRUE(shares.all_present())
        << "yellow " << shares.yellow << " cyan " << shares.cyan << " blue " << shares.blue
        << " (see " << kShots << "/" << shot_name << ")";
  }

  GtkWidget* window_ = nullptr;
  GtkWidget* area_ = nullptr;
  CnrPlayer* player_ = nullptr;
  cnrtest::PlayerRecorder rec_;
  std::unique_ptr<cnrtest::TempDir> www_;
  std::unique_ptr<cnrtest::HttpServer> http_;
  cnrtest::RtspServer rtsp_;
};

class PlayerPlays : public PlayerTest, public testing::WithParamInterface<PlayCase> {};

// open -> opened, play -> playing with ticks and a duration, the picture in
// the window; the end of a file ends in "eos" and closed, a live stream
// plays on until it is closed.
TEST_P(PlayerPlays, OpensPlaysDrawsAndEnds) {
  const PlayCase& c = GetParam();
  std::string uri;
  if (c.source == Source::kRtsp) {
    if (!rtsp_.start()) GTEST_SKIP() << "no RTSP server (python3-gi with GstRtspServer)";
    uri = rtsp_.url();
  } else {
    if (!cnrtest::media_encoder_available(c.kind)) GTEST_SKIP() << "encoder not installed";
    std::string path = media(c.kind, 5, "ColourBars");
    ASSERT_FALSE(path.empty());
    uri = c.source == Source::kHttp ? http_uri(path) : file_uri(path);
  }

  ASSERT_TRUE(cnr_player_open(player_, uri.c_str()));
  EXPECT_EQ(cnr_player_get_state(player_), CNR_PLAYER_STATE_OPENED);
  EXPECT_TRUE(cnr_player_is_open(player_));
  gchar* current = cnr_player_get_uri(player_);
  EXPECT_STREQ(current, uri.c_str());
  g_free(current);

  ASSERT_TRUE(cnr_player_play(player_));
  EXPECT_EQ(cnr_player_get_state(player_), CNR_PLAYER_STATE_PLAYING);
  EXPECT_TRUE(cnr_player_play(player_)) << "play while playing is fine";
  EXPECT_TRUE(pump_until([&] { return !rec_.buffering.empty() && rec_.buffering.back() == 100; }));
  EXPECT_TRUE(pump_until([&] { return rec_.width == 320 && rec_.height == 240; }, 3000))
      << rec_.width << "x" << rec_.height;
  expect_bars_on_screen(std::string("player-") + c.name + ".png");
  if (c.titled) {
    EXPECT_NE(std::find(rec_.titles.begin(), rec_.titles.end(), "ColourBars"), rec_.titles.end())
        << "tags become metadata: " << testing::PrintToString(rec_.titles);
  }
  ASSERT_TRUE(pump_until([&] { return !rec_.ticks.empty(); }, 5000)) << "a tick every 3 s";
  if (c.source != Source::kRtsp) {
    EXPECT_GE(rec_.ticks.front(), 2);
  }

  if (c.source == Source::kRtsp) {
    EXPECT_EQ(cnr_player_get_duration(player_), -1);
    EXPECT_TRUE(cnr_player_close(player_));
    EXPECT_EQ(cnr_player_get_state(player_), CNR_PLAYER_STATE_CLOSED);
    EXPECT_EQ(rec_.eos, 0);
  } else {
    EXPECT_EQ(cnr_player_get_duration(player_), 5);
    ASSERT_FALSE(rec_.durations.empty());
    EXPECT_EQ(rec_.durations.back(), 5);
    EXPECT_TRUE(cnr_player_seek(player_, 4)) << "close to the end";
    EXPECT_TRUE(wait_state(CNR_PLAYER_STATE_CLOSED));
    EXPECT_EQ(rec_.eos, 1);
  }
  EXPECT_TRUE(rec_.errors.empty()) << rec_.errors.front();
  EXPECT_EQ(rec_.states, (std::vector<int>{CNR_PLAYER_STATE_OPENED, CNR_PLAYER_STATE_PLAYING,
                                           CNR_PLAYER_STATE_CLOSED}));
}

INSTANTIATE_TEST_SUITE_P(
    Media, PlayerPlays,
    testing::Values(PlayCase{"webm-file", MediaKind::kWebmVp8Vorbis, Source::kFile, true},
                    PlayCase{"ogg-theora-file", MediaKind::kOggTheora, Source::kFile, false},
                    PlayCase{"ts-h264-file", MediaKind::kTsH264, Source::kFile, false},
                    PlayCase{"webm-http", MediaKind::kWebmVp8Vorbis, Source::kHttp, false},
                    PlayCase{"rtsp-live", MediaKind::kWebmVp8Vorbis, Source::kRtsp, false}),
    [](const testing::TestParamInfo<PlayCase>& i) {
      std::string n = i.param.name;
      for (char& ch : n)
        if (ch == '-') ch = '_';
      return n;
    });

// Pause holds the position, seek moves it, suspend lets go of the output
// and resume continues from where it was; while suspended nothing else
// happens.
TEST_F(PlayerTest, PauseSeekSuspendAndResume) {
  std::string path = media(MediaKind::kWebmVp8Vorbis, 12);
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(cnr_player_open(player_, file_uri(path).c_str()));
  EXPECT_FALSE(cnr_player_open(player_, file_uri(path).c_str())) << "already open";
  EXPECT_EQ(cnr_player_get_state(player_), CNR_PLAYER_STATE_OPENED);
  ASSERT_TRUE(cnr_player_play(player_));
  ASSERT_TRUE(pump_until([&] { return cnr_player_seekable(player_) == TRUE; }));

  cnr_player_pause(player_);
  EXPECT_EQ(cnr_player_get_state(player_), CNR_PLAYER_STATE_PAUSED);
  ASSERT_TRUE(cnr_player_seek(player_, 8));
  EXPECT_TRUE(pump_until([&] { return cnr_player_get_time(player_) == 8; }));
  pump(400);
  EXPECT_EQ(cnr_player_get_time(player_), 8) << "paused: the position holds";

  // Suspended while paused: resume leaves it paused.
  cnr_player_suspend(player_);
  cnr_player_resume(player_);
  pump(400);
  EXPECT_EQ(cnr_player_get_state(player_), CNR_PLAYER_STATE_PAUSED);
  EXPECT_EQ(cnr_player_get_time(player_), 8);

  ASSERT_TRUE(cnr_player_seek(player_, 2));
  ASSERT_TRUE(cnr_player_play(player_));
  ASSERT_TRUE(pump_until([&] { return cnr_player_get_time(player_) >= 3; }));

  // Suspended while playing: the reported state stays, the stream stops and
  // everything but resume is refused; two suspends need one resume.
  cnr_player_suspend(player_);
  cnr_player_suspend(player_);
  long at = cnr_player_get_time(player_);
  EXPECT_GE(at, 3);
  EXPECT_EQ(cnr_player_get_state(player_), CNR_PLAYER_STATE_PLAYING);
  EXPECT_FALSE(cnr_player_close(player_));
  EXPECT_FALSE(cnr_player_play(player_));
  pump(1200);
  EXPECT_EQ(cnr_player_get_time(player_), at);
  cnr_player_resume(player_);
  EXPECT_TRUE(pump_until([&] { return cnr_player_get_time(player_) > at; }));
  EXPECT_LT(cnr_player_get_time(player_), at + 3) << "continues where it was, not from the start";
  expect_bars_on_screen("player-resumed.png");

  cnr_player_set_volume(player_, 0.25);
  EXPECT_DOUBLE_EQ(cnr_player_get_volume(player_), 0.25);
  cnr_player_set_volume(player_, 3.0);
  EXPECT_DOUBLE_EQ(cnr_player_get_volume(player_), 1.0);
  EXPECT_TRUE(cnr_player_close(player_));
  EXPECT_FALSE(cnr_player_seekable(player_));
  EXPECT_TRUE(rec_.errors.empty());
}

TEST_F(PlayerTest, OneInstanceForTheProcessAndTheSinkThisDisplayAllows) {
  CnrPlayer* again = cnr_player_get_instance();
  EXPECT_EQ(again, player_);
  g_object_unref(again);
  // Xvfb has no XVideo adaptors: the player falls back to ximagesink.
  EXPECT_STREQ(cnr_player_gst_video_sink_name(), "ximagesink");
  cnr_player_pause(player_);  // closed: refused with a warning, no change
  EXPECT_FALSE(cnr_player_play(player_));
  EXPECT_EQ(cnr_player_get_state(player_), CNR_PLAYER_STATE_CLOSED);
  EXPECT_TRUE(rec_.states.empty());
}

// The page's window going away under a playing video (its sink then draws
// into a window that no longer exists) does not end the process.
TEST_F(PlayerTest, WindowDestroyedUnderTheVideoIsSurvived) {
  std::string path = media(MediaKind::kWebmVp8Vorbis, 12);
  ASSERT_FALSE(path.empty());
  ASSERT_TRUE(cnr_player_open(player_, file_uri(path).c_str()));
  ASSERT_TRUE(cnr_player_play(player_));
  ASSERT_TRUE(pump_until([&] { return cnr_player_get_time(player_) >= 1; }));
  gtk_widget_destroy(window_);
  window_ = nullptr;
  pump(1500);
  long at = cnr_player_get_time(player_);
  EXPECT_GE(at, 2) << "still playing";
  EXPECT_TRUE(cnr_player_close(player_));
}

struct ErrorCase {
  const char* name;
  const char* message;
};

class PlayerErrors : public PlayerTest, public testing::WithParamInterface<ErrorCase> {};

// A stream that cannot be played is reported once with its text and ends
// closed, whether the open itself failed or the stream failed later.
TEST_P(PlayerErrors, ReportTheirTextAndClose) {
  const std::string which = GetParam().name;
  cnrtest::TempDir dir;
  std::string uri;
  if (which == "missing_file") {
    uri = "file://" + dir.file("gone.webm");
  } else if (which == "refusing_server") {
    cnrtest::HttpServer probe;  // a port that was free a moment ago, now closed
    ASSERT_TRUE(probe.start(dir.path()));
    uri = probe.url("/v.webm");
    probe.stop();
  } else if (which == "missing_on_server") {
    start_http();
    uri = http_->url("/not-there.webm");
  } else {
    std::string junk(64 * 1024, '\0');
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919) % 251);
    ASSERT_TRUE(cnrtest::write_file(dir.file("junk.webm"), junk));
    uri = "file://" + dir.file("junk.webm");
  }
  if (cnr_player_open(player_, uri.c_str())) cnr_player_play(player_);
  ASSERT_TRUE(pump_until([&] { return !rec_.errors.empty(); }));
  pump(300);
  EXPECT_EQ(rec_.errors, std::vector<std::string>{GetParam().message});
  EXPECT_EQ(cnr_player_get_state(player_), CNR_PLAYER_STATE_CLOSED);
  EXPECT_EQ(rec_.eos, 0);
  // The player is usable again afterwards.
  std::string good = media(MediaKind::kWebmVp8Vorbis);
  ASSERT_TRUE(cnr_player_open(player_, file_uri(good).c_str()));
  EXPECT_TRUE(cnr_player_close(player_));
}

INSTANTIATE_TEST_SUITE_P(
    Streams, PlayerErrors,
    testing::Values(ErrorCase{"missing_file", "Fail to connect with server"},
                    ErrorCase{"refusing_server", "Fail to connect with server"},
                    ErrorCase{"missing_on_server", "Fail to connect with server"},
                    ErrorCase{"not_media", "Invalid format of stream"}),
    [](const testing::TestParamInfo<ErrorCase>& i) { return std::string(i.param.name); });

}  // namespace
