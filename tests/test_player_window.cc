// cinerra's own player window as the MIME opener's last resort: a video the
// desktop has no application for plays in it on Xvfb, driven by real key
// presses; an unfinished video is offered to continue next time.
#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

#include <string>

#include "cnr_player.h"
#include "harness.h"
#include "media.h"
#include "playback_positions.h"
#include "player_test_util.h"
#include "player_window.h"
#include "talvik.h"
#include "test_env.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"
#include "ui_test_util.h"

namespace {

using cnrtest::pump;
using cnrtest::pump_until;

void key(GtkWidget* window, guint keyval) {
  gdk_test_simulate_key(window->window, -1, -1, keyval, static_cast<GdkModifierType>(0),
                        GDK_KEY_PRESS);
  gdk_test_simulate_key(window->window, -1, -1, keyval, static_cast<GdkModifierType>(0),
                        GDK_KEY_RELEASE);
  pump(100);
}

GtkWidget* find_button(GtkWidget* w, const std::string& label) {
  if (GTK_IS_BUTTON(w)) {
    const gchar* l = gtk_button_get_label(GTK_BUTTON(w));
    if (l != nullptr && label == l) return w;
  }
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  GtkWidget* found = nullptr;
  for (GList* l = kids; l != nullptr && found == nullptr; l = l->next)
    found = find_button(GTK_WIDGET(l->data), label);
  g_list_free(kids);
  return found;
}

// While a modal note runs (in its own loop), clicks its button labelled
// `label` with a real pointer click; records the note's text.
struct NoteAnswer {
  std::string label, text;
  bool done = false;
};

void answer_note_with(NoteAnswer* a) {
  gdk_threads_add_timeout(
      50,
      [](gpointer data) -> gboolean {
        auto* a = static_cast<NoteAnswer*>(data);
        GList* tops = gtk_window_list_toplevels();
        GtkWidget* note = nullptr;
        for (GList* l = tops; l != nullptr; l = l->next)
          if (TALVIK_IS_NOTE(l->data) && GTK_WIDGET_MAPPED(GTK_WIDGET(l->data)))
            note = GTK_WIDGET(l->data);
        g_list_free(tops);
        if (note == nullptr) return G_SOURCE_CONTINUE;
        GtkWidget* button = find_button(note, a->label);
        if (button == nullptr || !GTK_WIDGET_MAPPED(button)) return G_SOURCE_CONTINUE;
        a->text = talvik_note_get_description(TALVIK_NOTE(note));
        gdk_test_simulate_button(button->window,
                                 button->allocation.x + button->allocation.width / 2,
                                 button->allocation.y + button->allocation.height / 2, 1,
                                 static_cast<GdkModifierType>(0), GDK_BUTTON_PRESS);
        gdk_test_simulate_button(button->window,
                                 button->allocation.x + button->allocation.width / 2,
                                 button->allocation.y + button->allocation.height / 2, 1,
                                 static_cast<GdkModifierType>(0), GDK_BUTTON_RELEASE);
        a->done = true;
        return G_SOURCE_REMOVE;
      },
      a);
}

class PlayerWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cnrtest::ui_init());
    log_ = std::string(g_get_home_dir()) + "/messages.log";
    unlink(log_.c_str());
    g_setenv("TALVIK_MESSAGE_LOG", log_.c_str(), TRUE);
    talvik_set_image_lookup(ui_graphics_cache_get_pixbuf);
    main_ = talvik_window_new();
    gtk_window_set_default_size(GTK_WINDOW(main_), 800, 480);
    appdata.window = TALVIK_WINDOW(main_);
    gtk_widget_show_all(main_);
    pump(50);
    player_window_install();
  }
  void TearDown() override {
    player_window_close();
    talvik_mime_set_fallback(nullptr, nullptr);
    gtk_widget_destroy(main_);
    appdata.window = nullptr;
    pump(50);
    g_unsetenv("TALVIK_MESSAGE_LOG");
  }

  CnrPlayerState state() {
    CnrPlayer* p = cnr_player_get_instance();
    CnrPlayerState s = cnr_player_get_state(p);
    g_object_unref(p);
    return s;
  }
  long position() {
    CnrPlayer* p = cnr_player_get_instance();
    long t = cnr_player_get_time(p);
    g_object_unref(p);
    return t;
  }

  std::string log_;
  GtkWidget* main_ = nullptr;
};

TEST_F(PlayerWindowTest, PlaysAVideoWithoutHandlerAndOffersToContinueIt) {
  cnrtest::MediaFormat media_format;
  media_format.seconds = 30;
  auto media = cnrtest::shared_media(media_format);
  ASSERT_TRUE(media);
  std::string uri = "file://" + *media;
  playback_position_forget(uri.c_str());

  // What My Videos and Internet videos do to play: the MIME opener, which
  // has no application for video/webm on this desktop.
  ASSERT_EQ(talvik_mime_open_file(nullptr, media->c_str()), 0) << "taken by the fallback";
  GtkWidget* window = player_window_get();
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(pump_until([&] { return state() == CNR_PLAYER_STATE_PLAYING && position() >= 1; }));
  g_mkdir_with_parents("/tmp/cinerra-screenshots", 0755);
  cnrtest::BarShares shares;
  pump_until(
      [&] {
        GdkPixbuf* shot = cnrtest::grab(window, "/tmp/cinerra-screenshots/player-window.png");
        shares = cnrtest::bar_shares(shot);
        g_object_unref(shot);
        return shares.all_present();
      },
      5000);
  EXPECT_TRUE(shares.all_present()) << "the colour bars fill the video area";
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(window)), "Video");

  // Return pauses and plays; Right and Left move by 10 s.
  key(window, GDK_Return);
  EXPECT_EQ(state(), CNR_PLAYER_STATE_PAUSED);
  key(window, GDK_Return);
  EXPECT_EQ(state(), CNR_PLAYER_STATE_PLAYING);
  long before = position();
  key(window, GDK_Right);
  EXPECT_TRUE(pump_until([&] { return position() >= before + 9; }));
  key(window, GDK_Right);
  EXPECT_TRUE(pump_until([&] { return position() >= before + 19; }));
  key(window, GDK_Left);
  EXPECT_TRUE(pump_until([&] { return position() >= before + 9 && position() <= before + 13; }));

  // Escape closes it before the end: the position is kept.
  long left_at = position();
  key(window, GDK_Escape);
  EXPECT_EQ(player_window_get(), nullptr);
  EXPECT_EQ(state(), CNR_PLAYER_STATE_CLOSED);
  long kept = playback_position_lookup(uri.c_str());
  EXPECT_GE(kept, left_at - 1);
  EXPECT_LE(kept, left_at + 1);

  // Next time it offers to continue there.
  NoteAnswer a;
  a.label = "Continue";
  answer_note_with(&a);
  ASSERT_EQ(talvik_mime_open_file(nullptr, uri.c_str()), 0);
  ASSERT_TRUE(a.done);
  gchar* expected = g_strdup_printf("Continue from 0:%02ld?", kept);
  EXPECT_EQ(a.text, expected);
  g_free(expected);
  window = player_window_get();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(
      pump_until([&] { return state() == CNR_PLAYER_STATE_PLAYING && position() >= kept; }));

  // To the end: the window goes and nothing is kept.
  key(window, GDK_Right);
  key(window, GDK_Right);
  EXPECT_TRUE(pump_until([&] { return player_window_get() == nullptr; }, 15000));
  EXPECT_EQ(playback_position_lookup(uri.c_str()), 0);
}

// Not media: the desktop's refusal stands. Broken media: the player's
// reason shows on the main window and the player window goes.
TEST_F(PlayerWindowTest, TakesOnlyMediaAndReportsWhatCannotPlay) {
  EXPECT_NE(talvik_mime_open_file(nullptr, "http://127.0.0.1:1/page.html"), 0);
  EXPECT_EQ(player_window_get(), nullptr);

  cnrtest::TempDir dir;
  std::string junk(32 * 1024, '\0');
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 7919) % 251);
  ASSERT_TRUE(cnrtest::write_file(dir.file("broken.webm"), junk));
  ASSERT_EQ(talvik_mime_open_file(nullptr, dir.file("broken.webm").c_str()), 0);
  EXPECT_TRUE(pump_until([&] { return player_window_get() == nullptr; }));
  auto lines = cnrtest::lines_of(log_);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "banner: Invalid format of stream"), lines.end());
  EXPECT_EQ(playback_position_lookup(("file://" + dir.file("broken.webm")).c_str()), 0);
}

}  // namespace
