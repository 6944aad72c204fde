// The reminder note of the schedule daemon on the virtual display: a
// reminder added through the store fires through the alarm service, the note
// is answered with real key presses, and the cinerra stand-in records what
// the daemon tells it.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cnrsd_fixture.h"

using namespace cnrsdtest;

namespace {

TEST(CinerraStandIn, Serve) { serve_as_standin(); }

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class NoteTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { prepare_services(); }
  void SetUp() override {
    config = store_config();
    ASSERT_TRUE(scm_initialize(config));
    cnrtest::give_to_test_user(home_file("cinerra"));
    clear_schedule();
    cnrtest::write_file(standin_log(), "");
    g_remove(sound_file().c_str());
  }
  void TearDown() override {
    reset_daemons();
    check_daemon_log(HasFailure());
    scm_deinitialize();
    iptv_free_config(config);
  }

  // Adds a reminder through the store and tells the daemon, as the program
  // guide does; returns its schedule id.
  gint add_reminder(gint program_id, time_t start, gint service_type, const char* title) {
    ScheduleItem* item = reminder(program_id, start, service_type, title);
    EXPECT_TRUE(scm_add_item(item));
    gint id = item->schedule_id;
    scm_free_schedule_item(item);
    scm_refresh_daemon();
    return id;
  }

  iptv_application_config_t* config = nullptr;
  const time_t now = time(nullptr);
};

std::string shot_path(const std::string& name) {
  return cnrtest::build_dir() + "/tests/" + name + ".png";
}

bool row_gone(gint program_id) {
  return cnrtest::eventually([&] {
    ScheduleItem* row = row_of(program_id);
    scm_free_schedule_item(row);
    return row == nullptr;
  });
}

std::string alarm_action(int response, gint program_id, const std::string& title) {
  return "alarm_action (" + std::to_string(response) + ", " + std::to_string(program_id) +
         ", 12, 13, 4, '" + title + "', 'Headlines')";
}

TEST_F(NoteTest, WatchOnARunningCinerraSendsPreActionPostActionAndTheProgram) {
  cnrtest::Process cinerra;
  ASSERT_TRUE(start_standin(cinerra));
  add_reminder(21, now + 120, 4, "Evening News");

  // The update registers the reminder with the alarm service.
  EXPECT_TRUE(cnrtest::eventually([] {
    ScheduleItem* row = row_of(21);
    bool registered = row != nullptr && row->alarm_id != 0;
    scm_free_schedule_item(row);
    return registered;
  }));
  std::string note = wait_for_note();
  ASSERT_FALSE(note.empty()) << "no note";
  EXPECT_TRUE(screenshot(note, shot_path("cnrsd-note-watch")));
  EXPECT_TRUE(cnrtest::eventually([] { return standin_calls().size() == 1; }));
  EXPECT_EQ(standin_calls(), std::vector<std::string>{"alarm_pre_action ()"});

  press_keys(note, {"Tab", "Return"});  // the second button: Watch
  ASSERT_TRUE(cnrtest::eventually([] { return standin_calls().size() >= 3; }));
  EXPECT_EQ(standin_calls(),
            (std::vector<std::string>{"alarm_pre_action ()", "alarm_post_action ()",
                                      alarm_action(2, 21, "Evening News")}));
  EXPECT_EQ(note_window(), "");
  // Shown, so the update that follows removes the row.
  EXPECT_TRUE(row_gone(21));
  // The shipped sound went through the configured sink.
  struct stat st {};
  EXPECT_TRUE(cnrtest::eventually(
      [] {
        struct stat s {};
        return stat(sound_file().c_str(), &s) == 0 && s.st_size > 20000;
      },
      5000));
  stat(sound_file().c_str(), &st);
  EXPECT_GT(st.st_size, 20000);
}

struct Answer {
  const char* what;
  bool running;
  std::vector<std::string> keys;
  std::vector<std::string> expected;
  bool starts_cinerra;
};

class NoteAnswer : public NoteTest, public testing::WithParamInterface<Answer> {};

TEST_P(NoteAnswer, TellsCinerraWhatTheUserChose) {
  const Answer& a = GetParam();
  cnrtest::write_file(standin_log(), "");
  cnrtest::Process cinerra;
  if (a.running) {
    ASSERT_TRUE(start_standin(cinerra));
  }
  add_reminder(31, time(nullptr) + 200, 4, "Film");
  std::string note = wait_for_note();
  ASSERT_FALSE(note.empty()) << "no note";
  if (a.running) {
    ASSERT_TRUE(cnrtest::eventually([] { return !standin_calls().empty(); }));
  }
  press_keys(note, a.keys);
  ASSERT_TRUE(x_eventually([] { return note_window().empty(); }));
  ASSERT_TRUE(row_gone(31));  // the daemon is done with this reminder
  if (a.expected.size() > 0) {
    EXPECT_TRUE(cnrtest::eventually([&] { return standin_calls().size() >= a.expected.size(); }));
  } else {
    sleep_ms(500);
  }
  EXPECT_EQ(standin_calls(), a.expected);
  EXPECT_EQ(owned("com.corvane.cinerra"), a.running || a.starts_cinerra);
  if (!a.running && owned("com.corvane.cinerra")) end_owner("com.corvane.cinerra");
}

INSTANTIATE_TEST_SUITE_P(
    EachAnswer, NoteAnswer,
    testing::Values(Answer{"close, running",
                           true,
                           {"Return"},
                           {"alarm_pre_action ()", "alarm_post_action ()"},
                           false},
                    Answer{"close, not running", false, {"Return"}, {}, false},
                    Answer{"watch, not running",
                           false,
                           {"Tab", "Return"},
                           {"top_application ()", alarm_action(2, 31, "Film")},
                           true},
                    Answer{"closed another way, running",
                           true,
                           {"Escape"},
                           {"alarm_pre_action ()", "alarm_post_action ()",
                            alarm_action(-4, 31, "Film")},
                           false},
                    Answer{"closed another way, not running", false, {"Escape"}, {}, false}),
    [](const testing::TestParamInfo<Answer>& i) { return cnrtest::case_name(i.param.what); });

TEST_F(NoteTest, ProgramGuideReminderOffersOnlyClose) {
  cnrtest::Process cinerra;
  ASSERT_TRUE(start_standin(cinerra));
  add_reminder(41, now + 120, 7, "Guide Show");
  std::string note = wait_for_note();
  ASSERT_FALSE(note.empty()) << "no note";
  EXPECT_TRUE(screenshot(note, shot_path("cnrsd-note-guide")));
  // The keys that press Watch on a video-remote note find only Close here.
  press_keys(note, {"Tab", "Return"});
  ASSERT_TRUE(x_eventually([] { return note_window().empty(); }));
  EXPECT_TRUE(cnrtest::eventually([] { return standin_calls().size() >= 2; }));
  sleep_ms(300);
  EXPECT_EQ(standin_calls(),
            (std::vector<std::string>{"alarm_pre_action ()", "alarm_post_action ()"}));
}

std::vector<std::string> visible_notes() {
  std::istringstream in(x_run({"xdotool", "search", "--onlyvisible", "--name", "^Reminder$"}));
  std::vector<unsigned long> ids;
  for (unsigned long id; in >> id;) ids.push_back(id);
  std::sort(ids.begin(), ids.end());  // in the order they were made
  std::vector<std::string> out;
  for (unsigned long id : ids) out.push_back(std::to_string(id));
  return out;
}

int window_width(const std::string& window) {
  std::string out = x_run({"xdotool", "getwindowgeometry", "--shell", window});
  size_t at = out.find("WIDTH=");
  return at == std::string::npos ? 0 : atoi(out.c_str() + at + 6);
}

// Clicks Watch, the right one of two buttons at the bottom of the note.
void click_watch(const std::string& window) {
  std::string out = x_run({"xdotool", "getwindowgeometry", "--shell", window});
  size_t w = out.find("WIDTH="), h = out.find("HEIGHT=");
  ASSERT_TRUE(w != std::string::npos && h != std::string::npos);
  int width = atoi(out.c_str() + w + 6), height = atoi(out.c_str() + h + 7);
  x_run({"xdotool", "mousemove", "--window", window, std::to_string(width * 3 / 4),
         std::to_string(height - 16), "click", "1"});
}

TEST_F(NoteTest, TwoDueRemindersGiveTwoNotesInStartOrder) {
  cnrtest::Process cinerra;
  ASSERT_TRUE(start_standin(cinerra));
  // Both in the file before the daemon looks; the later one's longer title
  // makes a wider note.
  insert_row(52, now + 150, 0, 0, 4, "Second, with a much longer title than the first");
  insert_row(51, now + 100, 0, 0, 4, "First");
  scm_refresh_daemon();
  // The second note opens on top of the first while that is still open.
  std::vector<std::string> notes;
  ASSERT_TRUE(x_eventually([&] { return (notes = visible_notes()).size() == 2; }, 15000));
  EXPECT_LT(window_width(notes[0]), window_width(notes[1]));  // the earlier start came first
  auto actions = [] {
    std::vector<std::string> found;
    for (const std::string& c : standin_calls())
      if (c.rfind("alarm_action", 0) == 0) found.push_back(c);
    return found;
  };
  sleep_ms(500);
  click_watch(notes[1]);  // the note on top holds the input
  ASSERT_TRUE(cnrtest::eventually([&] { return actions().size() == 1; }));
  click_watch(notes[0]);
  ASSERT_TRUE(cnrtest::eventually([&] { return actions().size() == 2; }));
  EXPECT_EQ(actions(), (std::vector<std::string>{
                           alarm_action(2, 52, "Second, with a much longer title than the first"),
                           alarm_action(2, 51, "First")}));
  EXPECT_TRUE(row_gone(51));
  EXPECT_TRUE(row_gone(52));
  sleep_ms(1000);  // and no reminder is noted twice
  EXPECT_TRUE(visible_notes().empty());
  EXPECT_EQ(actions().size(), 2u);
}

TEST_F(NoteTest, DaemonStaysWhileANoteIsOpen) {
  add_reminder(61, now + 60, 7, "Long Note");
  std::string note = wait_for_note();
  ASSERT_FALSE(note.empty()) << "no note";
  // Well past the idle exit, the note and its daemon are still there.
  sleep_ms(8000);
  EXPECT_EQ(note_window(), note);
  EXPECT_TRUE(owned("com.corvane.cnrsd"));
  press_keys(note, {"Return"});
  auto closed = std::chrono::steady_clock::now();
  ASSERT_TRUE(cnrtest::eventually([] { return !owned("com.corvane.cnrsd"); }, 8000));
  EXPECT_LT(std::chrono::steady_clock::now() - closed, std::chrono::milliseconds(6000));
}

TEST_F(NoteTest, WithoutAWorkingSoundTheNoteStillShows) {
  cnrtest::SessionBus& bus = cnrtest::env().bus();
  ASSERT_TRUE(cnrtest::gconf_set(bus, home(), "string", "/apps/cinerra/alarm_audio_sink",
                                 "no_such_audio_sink"));
  add_reminder(71, now + 100, 7, "Silent");
  std::string note = wait_for_note();
  EXPECT_FALSE(note.empty()) << "no note";
  if (!note.empty()) press_keys(note, {"Return"});
  EXPECT_TRUE(x_eventually([] { return note_window().empty(); }));
  EXPECT_TRUE(row_gone(71));
  EXPECT_NE(cnrtest::read_file(cnrsd_log()).value_or("").find("Fail to buil pipeline"),
            std::string::npos);
  ASSERT_TRUE(cnrtest::gconf_set(bus, home(), "string", "/apps/cinerra/alarm_audio_sink",
                                 "wavenc ! filesink location=" + sound_file()));
}

}  // namespace
