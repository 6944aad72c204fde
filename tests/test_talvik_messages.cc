// Banners and notes of talvik on a real display: where they appear, what
// they say, how they end and what their buttons answer.
#include <gtest/gtest.h>

#include <string>

#include "talvik.h"
#include "test_env.h"
#include "ui_test_util.h"

namespace {

using cnrtest::pump;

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
  }
  GtkWidget* window = nullptr;
};

TEST_F(TalvikMessages, BannerShowsOverTheWindowAndGoesAwayByItself) {
  std::string log = std::string(g_get_home_dir()) + "/messages.log";
  g_setenv("TALVIK_MESSAGE_LOG", log.c_str(), TRUE);
  GtkWidget* banner = talvik_banner_show_information(window, nullptr, "Service added");
  g_unsetenv("TALVIK_MESSAGE_LOG");
  g_object_add_weak_pointer(G_OBJECT(banner), reinterpret_cast<gpointer*>(&banner));
  pump();
  ASSERT_TRUE(GTK_WIDGET_VISIBLE(banner));
  EXPECT_STREQ(talvik_banner_get_text(banner), "Service added");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(banner)), GTK_WINDOW(window));
  gint wx, wy, bx, by;
  gdk_window_get_origin(window->window, &wx, &wy);
  gdk_window_get_origin(banner->window, &bx, &by);
  EXPECT_GE(by, wy);
  EXPECT_LT(by, wy + 100) << "at the top of the window";
  EXPECT_EQ(cnrtest::read_file(log).value_or(""), "banner: Service added\n");
  EXPECT_TRUE(cnrtest::eventually([&] {
    pump(20);
    return banner == nullptr;
  }, 6000));
  GList* left = talvik_banner_list_visible();
  EXPECT_EQ(left, nullptr);
  g_list_free(left);
}

struct Answer {
  GtkWidget* note;
  gint response;
};

gboolean answer(gpointer data) {
  auto* a = static_cast<Answer*>(data);
  gtk_dialog_response(GTK_DIALOG(a->note), a->response);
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
  gdk_threads_add_timeout(50, answer, &a);
  EXPECT_EQ(gtk_dialog_run(GTK_DIALOG(question)), GTK_RESPONSE_OK);
  gtk_widget_destroy(question);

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

gboolean cancel_note(gpointer data) {
  g_object_set(data, "description", "Moving video 2 of 3", nullptr);
  gtk_widget_destroy(GTK_WIDGET(data));
  return FALSE;
}

TEST_F(TalvikMessages, ProgressNoteRewritesItsTextAndEndsWhenDestroyed) {
  GtkWidget* bar = gtk_progress_bar_new();
  GtkWidget* note = talvik_note_new_cancel_with_progress_bar(GTK_WINDOW(window), "Moving video",
                                                             GTK_PROGRESS_BAR(bar));
  EXPECT_TRUE(gtk_widget_is_ancestor(bar, note));
  GtkWidget* area = gtk_dialog_get_action_area(GTK_DIALOG(note));
  GList* buttons = gtk_container_get_children(GTK_CONTAINER(area));
  ASSERT_EQ(g_list_length(buttons), 1u);
  g_list_free(buttons);
  gchar* text = nullptr;
  g_object_get(note, "description", &text, nullptr);
  EXPECT_STREQ(text, "Moving video");
  g_free(text);
  gdk_threads_add_timeout(50, cancel_note, note);
  EXPECT_EQ(gtk_dialog_run(GTK_DIALOG(note)), GTK_RESPONSE_NONE);
}

}  // namespace
