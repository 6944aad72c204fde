// Banners and notes of talvik on a real display: where they appear, what
// they say, how they end and what their buttons answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "talvik.h"
#include "test_env.h"
#include "ui_test_util.h"

namespace {

using cnrtest::pump;

// The window is built anew for each test. GTK's complaints are compared after it is destroyed and
// events have run, so those raised while closing count too.
class TalvikMessages : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cnrtest::ui_init());
    window = talvik_window_new();
    gtk_widget_show_all(window);
    pump();
  }
  void TearDown() override {
    gtk_widget_destroy(window);
    pump();
    EXPECT_EQ(complaints.seen, std::vector<std::string>{});
  }
  cnrtest::GtkComplaints complaints;
  GtkWidget* window = nullptr;
};

TEST_F(TalvikMessages, BannerShowsOverTheWindowAndGoesAwayByItself) {
  std::string log = std::string(g_get_home_dir()) + "/messages.log";
  // The variable is set for this one call only, so the line read back below must come from a log
  // chosen while the banner was being made.
  g_setenv("TALVIK_MESSAGE_LOG", log.c_str(), TRUE);
  GtkWidget* banner = talvik_banner_show_information(window, nullptr, "Service added");
  g_unsetenv("TALVIK_MESSAGE_LOG");
  // GObject sets a weak pointer to null when its object goes. This is how the wait below learns
  // that the banner has ended without touching a dead widget.
  g_object_add_weak_pointer(G_OBJECT(banner), reinterpret_cast<gpointer*>(&banner));
  pump();
  ASSERT_TRUE(GTK_WIDGET_VISIBLE(banner));
  EXPECT_STREQ(talvik_banner_get_text(banner), "Service added");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(banner)), GTK_WINDOW(window));
  gint wx, wy, bx, by;
  // Both origins are in root window coordinates, so they can be compared although banner and
  // window are separate toplevels.
  gdk_window_get_origin(window->window, &wx, &wy);
  gdk_window_get_origin(banner->window, &bx, &by);
  EXPECT_GE(by, wy);
  EXPECT_LT(by, wy + 100) << "at the top of the window";
  EXPECT_EQ(cnrtest::read_file(log).value_or(""), "banner: Service added\n");
  // Nothing here destroys the banner. Each try runs the main loop, without which the banner's own
  // timer could not fire.
  EXPECT_TRUE(cnrtest::eventually(
      [&] {
        pump(20);
        return banner == nullptr;
      },
      6000));
  // The list belongs to the caller, and a null GList is the empty list, which g_list_free accepts.
  GList* left = talvik_banner_list_visible();
  EXPECT_EQ(left, nullptr);
  g_list_free(left);
}

TEST_F(TalvikMessages, BannersOverOneWindowStackAndGoWithTheirWindow) {
  // A plain GTK toplevel, not a talvik window: banners are expected to work over either.
  GtkWidget* dialog = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(dialog), 500, 300);
  gtk_widget_show(dialog);
  pump();
  GtkWidget* first = talvik_banner_show_information(dialog, nullptr, "Enter an address");
  GtkWidget* second = talvik_banner_show_information(dialog, nullptr, "Needs a password");
  g_object_add_weak_pointer(G_OBJECT(first), reinterpret_cast<gpointer*>(&first));
  g_object_add_weak_pointer(G_OBJECT(second), reinterpret_cast<gpointer*>(&second));
  pump();
  gint x1, y1, x2, y2, w1, h1;
  gdk_window_get_origin(first->window, &x1, &y1);
  gdk_drawable_get_size(first->window, &w1, &h1);
  gdk_window_get_origin(second->window, &x2, &y2);
  // With the first banner at y 100 and 40 high, the second must start at 140 or lower.
  EXPECT_GE(y2, y1 + h1) << "the second below the first, not over it";
  // Only the dialog is destroyed here. The weak pointers turn null only if both banners go with
  // it, well before they would time out.
  gtk_widget_destroy(dialog);
  pump();
  EXPECT_EQ(first, nullptr) << "gone with the window";
  EXPECT_EQ(second, nullptr);
}

// A banner's text wraps within the window it shows over, in at most three
// lines; a longer one ends at a word with an ellipsis.
struct BannerText {
  // Serves as test name and as part of the screenshot's file name, so it must be unique and hold
  // only letters, digits and underscores.
  const char* what;
  std::string text;
  int lines;   // lines shown
  bool whole;  // the text shown is the text given
};

// Has a fixture of its own because the expected line counts depend on the width of the window,
// which is fixed at 800 by 480.
class BannerWrap : public testing::TestWithParam<BannerText> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(cnrtest::ui_init());
    window = talvik_window_new();
    // The default size counts when the window is first shown, so it is set before that.
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 480);
    gtk_widget_show_all(window);
    pump();
  }
  void TearDown() override {
    gtk_widget_destroy(window);
    pump();
  }
  GtkWidget* window = nullptr;
};

// Returns the first label in depth-first order, which may be w itself, or null if there is none.
// The widget stays owned by its container.
GtkWidget* label_in(GtkWidget* w) {
  if (GTK_IS_LABEL(w)) return w;
  if (!GTK_IS_CONTAINER(w)) return nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  GtkWidget* found = nullptr;
  for (GList* l = kids; l != nullptr && found == nullptr; l = l->next)
    found = label_in(GTK_WIDGET(l->data));
  // gtk_container_get_children hands over the list but not the widgets in it, so only the list is
  // freed.
  g_list_free(kids);
  return found;
}

TEST_P(BannerWrap, StaysInsideTheWindowInAtMostThreeLines) {
  const BannerText& c = GetParam();
  GtkWidget* banner = talvik_banner_show_information(window, nullptr, c.text.c_str());
  pump(100);
  GtkWidget* label = label_in(banner);
  ASSERT_NE(label, nullptr);
  PangoLayout* layout = gtk_label_get_layout(GTK_LABEL(label));
  EXPECT_EQ(pango_layout_get_line_count(layout), c.lines);
  // This is the text the label holds. An ellipsis that Pango adds while drawing would not appear
  // in it, so the shortening must be in the text itself.
  std::string shown = gtk_label_get_text(GTK_LABEL(label));
  if (c.whole) {
    EXPECT_EQ(shown, c.text);
  } else {
    EXPECT_TRUE(g_str_has_suffix(shown.c_str(), "\u2026")) << shown;
    // The ellipsis takes three bytes in UTF-8. Without them the rest must be the start of the
    // given text: "Memory card" plus the ellipsis is 14 bytes, of which 11 are compared.
    EXPECT_EQ(c.text.compare(0, shown.size() - 3, shown, 0, shown.size() - 3), 0) << shown;
  }
  gint wx, wy, bx, by;
  gdk_window_get_origin(window->window, &wx, &wy);
  gdk_window_get_origin(banner->window, &bx, &by);
  EXPECT_GE(bx, wx);
  EXPECT_LE(bx + banner->allocation.width, wx + window->allocation.width);
  // Only the longest text leaves a picture, in the folder the environment names or else under
  // /tmp.
  if (c.lines == 3) {
    const char* chosen = g_getenv("CNR_SCREENSHOT_DIR");
    std::string dir = chosen != nullptr ? chosen : "/tmp/cinerra-screenshots";
    g_mkdir_with_parents(dir.c_str(), 0777);
    EXPECT_TRUE(cnrtest::save_screenshot(window, dir + "/banner-" + c.what + ".png"));
  }
  gtk_widget_destroy(banner);
}

// The closing space lets copies join as separate words. One copy is 73 characters, so "two_lines"
// has 161 and "too_long" 584, more than three lines can hold.
const std::string kSentence =
    "Memory card not inserted. Insert it or choose device memory in Settings. ";

INSTANTIATE_TEST_SUITE_P(
    Texts, BannerWrap,
    testing::Values(BannerText{"short", "Service added", 1, true},
                    BannerText{"two_lines", kSentence + kSentence + "Then try again.", 2, true},
                    BannerText{"too_long",
                               kSentence + kSentence + kSentence + kSentence + kSentence +
                                   kSentence + kSentence + kSentence,
                               3, false}),
    [](const testing::TestParamInfo<BannerText>& info) { return std::string(info.param.what); });

// Passed by address to a timeout, so it must outlive the callback. It can live on the test's stack
// because gtk_dialog_run returns only after the answer.
struct Answer {
  GtkWidget* note;
  gint response;
};

gboolean answer(gpointer data) {
  auto* a = static_cast<Answer*>(data);
  // The response is emitted on the dialog itself, with no button pressed, and ends the
  // gtk_dialog_run that is waiting for it.
  gtk_dialog_response(GTK_DIALOG(a->note), a->response);
  // FALSE removes the timeout, so it fires once and does not reach for a note destroyed later.
  return FALSE;
}

TEST_F(TalvikMessages, NotesAnswerWithTheResponsesOfTheirButtons) {
  GtkWidget* question = talvik_note_new_confirmation(GTK_WINDOW(window), "Remove the service?");
  EXPECT_STREQ(talvik_note_get_description(TALVIK_NOTE(question)), "Remove the service?");
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(question)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(question)), GTK_WINDOW(window));
  gtk_widget_show(question);
  EXPECT_TRUE(cnrtest::save_screenshot(question, cnrtest::build_dir() + "/note-screenshot.png"));
  Answer a{question, GTK_RESPONSE_OK};
  // Must be queued before gtk_dialog_run, which blocks in a main loop of its own where the timeout
  // then fires.
  gdk_threads_add_timeout(50, answer, &a);
  EXPECT_EQ(gtk_dialog_run(GTK_DIALOG(question)), GTK_RESPONSE_OK);
  // gtk_dialog_run leaves the dialog alive after a response, so the test destroys it.
  gtk_widget_destroy(question);

  // Labels and responses come in pairs, and the null ends the list. Exactly two buttons are
  // expected, so no standard ones are added to those given.
  GtkWidget* choice = talvik_note_new_confirmation_add_buttons(
      GTK_WINDOW(window), "Guide is out of date", "Yes", GTK_RESPONSE_ACCEPT, "Not now",
      GTK_RESPONSE_REJECT, nullptr);
  GList* buttons = gtk_container_get_children(GTK_CONTAINER(GTK_DIALOG(choice)->action_area));
  EXPECT_EQ(g_list_length(buttons), 2u);
  g_list_free(buttons);
  Answer b{choice, GTK_RESPONSE_REJECT};
  gdk_threads_add_timeout(50, answer, &b);
  EXPECT_EQ(gtk_dialog_run(GTK_DIALOG(choice)), GTK_RESPONSE_REJECT);
  gtk_widget_destroy(choice);
}

// Rewrites the text while the note is running, then destroys it. A second call would use a dead
// widget, hence the FALSE.
gboolean cancel_note(gpointer data) {
  g_object_set(data, "description", "Moving video 2 of 3", nullptr);
  gtk_widget_destroy(GTK_WIDGET(data));
  return FALSE;
}

TEST_F(TalvikMessages, ProgressNoteRewritesItsTextAndEndsWhenDestroyed) {
  GtkWidget* bar = gtk_progress_bar_new();
  GtkWidget* note = talvik_note_new_cancel_with_progress_bar(GTK_WINDOW(window), "Moving video",
                                                             GTK_PROGRESS_BAR(bar));
  // The bar may sit at any depth inside the note, so ancestry is checked and not the direct
  // parent.
  EXPECT_TRUE(gtk_widget_is_ancestor(bar, note));
  GtkWidget* area = gtk_dialog_get_action_area(GTK_DIALOG(note));
  GList* buttons = gtk_container_get_children(GTK_CONTAINER(area));
  ASSERT_EQ(g_list_length(buttons), 1u);
  g_list_free(buttons);
  gchar* text = nullptr;
  // g_object_get gives the caller a copy of the string, to be released with g_free.
  g_object_get(note, "description", &text, nullptr);
  EXPECT_STREQ(text, "Moving video");
  g_free(text);
  gdk_threads_add_timeout(50, cancel_note, note);
  // GTK_RESPONSE_NONE is what gtk_dialog_run returns when its dialog is destroyed while it runs.
  // The note is already gone, so no destroy follows.
  EXPECT_EQ(gtk_dialog_run(GTK_DIALOG(note)), GTK_RESPONSE_NONE);
}

// Every kind of note, shown: each of its buttons fits a finger.
struct NoteKind {
  const char* what;
  // A plain function pointer, which the lambdas below can fill because they capture nothing. The
  // caller shows the note and destroys it.
  GtkWidget* (*make)(GtkWindow* parent);
};
// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// beside the one from TalvikMessages.
class NoteButtons : public TalvikMessages, public testing::WithParamInterface<NoteKind> {};

TEST_P(NoteButtons, FitAFinger) {
  GtkWidget* note = GetParam().make(GTK_WINDOW(window));
  gtk_widget_show_all(note);
  pump();
  GList* buttons = gtk_container_get_children(GTK_CONTAINER(GTK_DIALOG(note)->action_area));
  // An empty list would skip the loop and pass without checking any button.
  ASSERT_NE(buttons, nullptr);
  for (GList* l = buttons; l != nullptr; l = l->next) {
    EXPECT_GE(GTK_WIDGET(l->data)->allocation.height, 40);
    EXPECT_GE(GTK_WIDGET(l->data)->allocation.width, 40);
  }
  g_list_free(buttons);
  gtk_widget_destroy(note);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NoteButtons,
    testing::Values(NoteKind{"question",
                             [](GtkWindow* p) {
                               return talvik_note_new_confirmation(p, "Remove it?");
                             }},
                    NoteKind{"chosen_buttons",
                             [](GtkWindow* p) {
                               return talvik_note_new_confirmation_add_buttons(
                                   p, "Out of date", "Yes", GTK_RESPONSE_ACCEPT, "Not now",
                                   GTK_RESPONSE_REJECT, nullptr);
                             }},
                    NoteKind{"progress",
                             [](GtkWindow* p) {
                               return talvik_note_new_cancel_with_progress_bar(
                                   p, "Moving video", GTK_PROGRESS_BAR(gtk_progress_bar_new()));
                             }}),
    [](const testing::TestParamInfo<NoteKind>& info) { return std::string(info.param.what); });

// Widgets found in a container, depth first.
template <typename Pred>
void collect(GtkWidget* w, Pred pred, std::vector<GtkWidget*>* out) {
  // A widget is tested before its children, and children in container order. Callers rely on this
  // order when they pick a result by index or join texts.
  if (pred(w)) out->push_back(w);
  if (!GTK_IS_CONTAINER(w)) return;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
  for (GList* l = kids; l != nullptr; l = l->next) collect(GTK_WIDGET(l->data), pred, out);
  g_list_free(kids);
}

// Visible itself and in every container up to the window.
bool shown(GtkWidget* w) {
  // GTK_WIDGET_VISIBLE reads only the widget's own flag, so a label in a hidden box would still
  // count. The climb ends at the toplevel, whose parent is null.
  for (; w != nullptr; w = gtk_widget_get_parent(w))
    if (!GTK_WIDGET_VISIBLE(w)) return false;
  return true;
}

// Joins the visible labels in tree order, so hidden seconds add nothing: "1:00", not "1:00:00".
std::string shown_text(GtkWidget* editor) {
  std::vector<GtkWidget*> labels;
  collect(
      editor, [](GtkWidget* w) { return GTK_IS_LABEL(w) && shown(w); }, &labels);
  std::string text;
  for (GtkWidget* l : labels) text += gtk_label_get_text(GTK_LABEL(l));
  return text;
}

TEST_F(TalvikMessages, TimeEditorReadsAsAClockAndItsArrowsFitAFinger) {
  GtkWidget* editor = talvik_time_editor_new();
  talvik_time_editor_set_duration_mode(editor, TRUE);
  talvik_time_editor_set_seconds_shown(editor, FALSE);
  gtk_container_add(GTK_CONTAINER(window), editor);
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window)), editor) << "the window's own child";
  // Showing everything must not bring back the seconds switched off above, which the text check
  // below would reveal.
  gtk_widget_show_all(window);
  talvik_time_editor_set_time(editor, 1, 0, 0);
  pump();
  EXPECT_EQ(shown_text(editor), "1:00");
  talvik_time_editor_set_seconds_shown(editor, TRUE);
  // Minutes and seconds are padded to two digits: 5 and 7 read "05" and "07".
  talvik_time_editor_set_time(editor, 12, 5, 7);
  EXPECT_EQ(shown_text(editor), "12:05:07");
  talvik_time_editor_set_seconds_shown(editor, FALSE);
  // Lets the layout without seconds settle before the arrows are gathered and measured.
  pump();

  std::vector<GtkWidget*> arrows;
  collect(
      editor, [](GtkWidget* w) { return GTK_IS_BUTTON(w) && shown(w); }, &arrows);
  // Stops the test on any other count, since the minutes' up arrow is taken as the third.
  ASSERT_EQ(arrows.size(), 4u) << "up and down for hours and minutes";
  for (GtkWidget* b : arrows) {
    EXPECT_GE(b->allocation.width, 40);
    EXPECT_GE(b->allocation.height, 40);
  }
  // A real tap on the minutes' up arrow, and round past the top.
  talvik_time_editor_set_time(editor, 0, 59, 0);
  GtkWidget* minutes_up = arrows[2];
  // A click needs both press and release. A button has no visible window of its own, so its offset
  // within the parent's window is added, and 20 more lands inside a face at least 40 wide and
  // high.
  for (GdkEventType t : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE})
    gdk_test_simulate_button(minutes_up->window, minutes_up->allocation.x + 20,
                             minutes_up->allocation.y + 20, 1, static_cast<GdkModifierType>(0), t);
  pump();
  // The 9s are wrong on purpose: a minute value left unwritten would fail the check.
  guint h = 9, m = 9, sec = 9;
  talvik_time_editor_get_time(editor, &h, &m, &sec);
  EXPECT_EQ(m, 0u);
  // The minutes go from 59 to 0 without a carry: the hour stays 0, not 1.
  EXPECT_EQ(shown_text(editor), "0:00");
  // Taken out as from any window, the editor goes and the title strip stays.
  g_object_ref(editor);
  // Removal drops the window's reference. The one taken just above keeps the editor alive for the
  // checks and the destroy that follow.
  gtk_container_remove(GTK_CONTAINER(window), editor);
  EXPECT_EQ(gtk_widget_get_parent(editor), nullptr);
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window)), nullptr);
  gtk_widget_destroy(editor);
  g_object_unref(editor);
}

// Callback for gtk_container_forall, which also visits internal children. The title strip is one,
// so gtk_container_get_children would not serve here.
void collect_internal(GtkWidget* w, gpointer out) {
  static_cast<std::vector<GtkWidget*>*>(out)->push_back(w);
}

// The title strip across the top, the child in all the rest below it; a
// child put in place of another takes the same room.
TEST_F(TalvikMessages, TitleStripAboveTheChildThatFillsTheRest) {
  g_set_application_name("Cinerra");
  gtk_window_set_title(GTK_WINDOW(window), "Guide");
  GtkWidget* first = gtk_label_new("first");
  gtk_container_add(GTK_CONTAINER(window), first);
  gtk_widget_show_all(window);
  pump();
  std::vector<GtkWidget*> parts;
  gtk_container_forall(GTK_CONTAINER(window), collect_internal, &parts);
  ASSERT_EQ(parts.size(), 2u) << "the strip and the child";
  // The order in which forall visits the two is not relied on.
  GtkWidget* strip = parts[0] == first ? parts[1] : parts[0];
  std::vector<GtkWidget*> labels;
  collect(
      strip, [](GtkWidget* w) { return GTK_IS_LABEL(w); }, &labels);
  ASSERT_FALSE(labels.empty());
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(labels[0])), "Cinerra - Guide");
  EXPECT_TRUE(GTK_WIDGET_MAPPED(strip));
  EXPECT_EQ(strip->allocation.y, 0);
  EXPECT_GT(strip->allocation.height, 0);
  EXPECT_EQ(first->allocation.y, strip->allocation.height);
  // Strip and child must share the height without gap or overlap: in a window 480 high, a strip of
  // 50 leaves the child 430, starting at y 50.
  EXPECT_EQ(first->allocation.height, window->allocation.height - strip->allocation.height);
  EXPECT_EQ(first->allocation.width, window->allocation.width);

  // The window held the only reference, so the first label dies here. The strip stays, and its
  // pointer is used again below.
  gtk_container_remove(GTK_CONTAINER(window), first);
  GtkWidget* second = gtk_label_new("second");
  gtk_container_add(GTK_CONTAINER(window), second);
  gtk_widget_show(second);
  pump();
  EXPECT_EQ(second->allocation.y, strip->allocation.height);
  EXPECT_EQ(second->allocation.height, window->allocation.height - strip->allocation.height);
}

}  // namespace
