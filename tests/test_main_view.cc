// The main view in a real window on Xvfb, with small views of the test's own
// plugged in through FullviewPage records, driven by real key events.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browser-service.h"
#include "harness.h"
#include "main_view.h"
#include "main_window_util.h"
#include "preview_pane.h"
#include "talvik.h"
#include "test_env.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"
#include "ui_test_util.h"

namespace {

using cnrtest::press_key;
using cnrtest::pump;

// A view of the test: a pane whose title bar opens its full view.
struct TestView {
  MainView* mainview = nullptr;
  // Allocated in add_view and handed to the main view. The tests read it through this pointer but
  // do not free it themselves.
  FullviewPage* page = nullptr;
  guint id = 0;
  std::string title;
  // When set, view_activate still counts the call but answers FALSE, which is how a test plays a
  // view that will not open.
  bool refuse = false;
  int activations = 0, deactivations = 0;
  // Key values passed to view_key, in order of arrival. It stays empty for a view added without
  // hard keys.
  std::vector<guint> keys;
};

// The count goes up before the refusal is looked at, so a refused attempt is still visible to the
// test as one activation.
gboolean view_activate(FullviewPage* page) {
  auto* v = static_cast<TestView*>(page->user_data);
  ++v->activations;
  if (v->refuse) return FALSE;
  // A view whose full view takes typing gives it the keyboard, as My
  // Videos and the guide do.
  if (GTK_WIDGET_CAN_FOCUS(page->fullview)) gtk_widget_grab_focus(page->fullview);
  return TRUE;
}

gboolean view_deactivate(FullviewPage* page) {
  ++static_cast<TestView*>(page->user_data)->deactivations;
  return TRUE;
}

// The data here is the TestView itself, not the page as in the two callbacks above. Returning TRUE
// claims each key, so an open view with this handler leaves nothing for the overview.
gboolean view_key(guint keyval, gpointer data) {
  static_cast<TestView*>(data)->keys.push_back(keyval);
  return TRUE;
}

// Runs for a tap on the title bar and also when the main view triggers the focused pane's
// callback. The result of opening is dropped, so tests judge success by current_view and the
// activation count.
void view_title_clicked(gpointer data) {
  auto* v = static_cast<TestView*>(data);
  main_view_open_view(v->mainview, v->id);
}

// The record is zero-filled, so fields not set here are 0 or null. The URI is a heap copy because
// the record is later released as a whole with mm_free_service_data.
service_data_t* service(guint id, service_type type, gint status) {
  service_data_t* s = g_new0(service_data_t, 1);
  s->serviceID = id;
  s->s_type = type;
  s->status = status;
  s->serviceURI = g_strdup("https://example.org/");
  return s;
}

// serviceRef is what ties these details to the service with the same serviceID. Release with
// mm_free_service_details_data.
service_details_t* details(guint id, const char* title) {
  service_details_t* d = g_new0(service_details_t, 1);
  d->serviceRef = id;
  d->title = g_strdup(title);
  return d;
}

// Each test gets a fresh window and main view. The window is destroyed in TearDown, before the
// views member goes, so the TestViews outlive the widgets whose callbacks point at them.
class MainViewTest : public testing::Test {
 protected:
  void SetUp() override {
    // If this fails, SetUp returns at once and the test body is skipped, but TearDown still runs.
    // That is why window starts as null and is checked there.
    ASSERT_TRUE(cnrtest::ui_init());
    cnrtest::open_main_window(&window, &widget, &mv);
    // appdata is shared by the tests in this process, so a full-screen state left by an earlier
    // test has to be cleared here.
    appdata.fullscreen = FALSE;
    gtk_widget_show_all(window);
    pump(100);
  }

  void TearDown() override {
    if (window != nullptr) gtk_widget_destroy(window);
    pump();
  }

  // A view with a pane, a full view and (unless told otherwise) hard keys.
  TestView* add_view(guint id, const std::string& title, bool hardkeys = true, bool fullview = true,
                     GtkWidget* full = nullptr) {
    // The TestView lives on the heap because the page and the pane callback keep its raw address.
    // Growing the views vector then moves only the owning pointer, not the object.
    auto v = std::make_unique<TestView>();
    v->mainview = mv;
    v->id = id;
    v->title = title;
    FullviewPage* page = g_new0(FullviewPage, 1);
    page->service_id = id;
    // A type whose removal calls no view module: these views are the test's own.
    page->service_type = SERVICE_TYPE_VOD;
    page->activate = view_activate;
    page->deactivate = view_deactivate;
    // A null handler is a case of its own: FullViewWithoutHardKeysLetsKeysThrough relies on it to
    // show that keys are then not claimed.
    page->hardkey_press = hardkeys ? view_key : nullptr;
    page->user_data = v.get();
    if (fullview)
      page->fullview = full != nullptr ? full : gtk_label_new(("Full view of " + title).c_str());
    GtkWidget* pane = preview_pane_new();
    preview_pane_set_header_text(PREVIEW_PANE(pane), title.c_str());
    preview_pane_set_header_callback(PREVIEW_PANE(pane), view_title_clicked, v.get());
    GtkWidget* label = gtk_label_new(("Latest from " + title).c_str());
    gtk_misc_set_alignment(GTK_MISC(label), 0.05f, 0.2f);
    preview_pane_set_content_height(PREVIEW_PANE(pane), 90);
    preview_pane_set_content_widget(PREVIEW_PANE(pane), label);
    page->paneview = pane;
    // Set before the page is handed over, so the record is complete if adding it leads to a
    // callback.
    v->page = page;
    main_view_add_fullview_page(mv, page);
    views.push_back(std::move(v));
    pump();
    // The fixture keeps ownership. The returned pointer stays valid to the end of the test, even
    // after the view's service has been removed from the main view.
    return views.back().get();
  }

  // Takes a list whose items are preview panes, either one of the main view's own lists or the
  // children of a column box. It only reads, so freeing the list stays with the caller.
  std::vector<std::string> titles(GList* column) {
    std::vector<std::string> out;
    for (GList* l = column; l != nullptr; l = l->next)
      out.push_back(PANE_HEADER(PREVIEW_PANE(l->data)->header)->title);
    return out;
  }

  // Gives an empty string when no pane is active, so a comparison with a title fails cleanly
  // rather than reading through null.
  std::string focused() {
    return mv->active_pane != nullptr ? PANE_HEADER(mv->active_pane->header)->title : "";
  }

  // Calls the key handler directly instead of sending a real key, because only then is its TRUE or
  // FALSE visible. Only the type and key value are filled in; the event's other fields are zero.
  gboolean key_result(guint keyval) {
    GdkEventKey event = {};
    event.type = GDK_KEY_PRESS;
    event.keyval = keyval;
    return main_view_key_press_cb(window, &event, mv);
  }

  // View number n has service id n and sits at views[n - 1], so View 4 is views[3]. The tests
  // below use both numbers side by side.
  void add_five() {
    for (guint i = 1; i <= 5; ++i) add_view(i, "View " + std::to_string(i));
  }

  GtkWidget* window = nullptr;
  GtkWidget* widget = nullptr;
  MainView* mv = nullptr;
  std::vector<std::unique_ptr<TestView>> views;
};

// Menu rows are a finger high in the program's look, and dialogs take the
// panes' background rather than the stock grey.
TEST_F(MainViewTest, MenuRowsAreFortyPixelsHighAndDialogsUseThePaneBackground) {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* item = gtk_menu_item_new_with_label("Refresh");
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  gtk_widget_show_all(menu);
  // The row has no real height until the menu is sized for display, so it has to be popped up and
  // the events run before the allocation is read.
  gtk_menu_popup(GTK_MENU(menu), nullptr, nullptr, nullptr, nullptr, 0, GDK_CURRENT_TIME);
  pump();
  EXPECT_GE(item->allocation.height, 40);
  gtk_menu_popdown(GTK_MENU(menu));
  gtk_widget_destroy(menu);

  GtkWidget* dialog = gtk_dialog_new();
  gtk_widget_show(dialog);
  pump();
  GdkColor pane;
  // Parsing fills in only red, green and blue. That is enough, since gdk_color_equal compares
  // those and ignores the pixel value.
  gdk_color_parse(CNR_PANE_BG, &pane);
  EXPECT_TRUE(gdk_color_equal(&dialog->style->bg[GTK_STATE_NORMAL], &pane));
  gtk_widget_destroy(dialog);
}

// One case: how many panes are added, and the titles then expected in each column from top to
// bottom.
struct Columns {
  int panes;
  std::vector<std::string> right, left;
};

class PaneColumns : public MainViewTest, public testing::WithParamInterface<Columns> {};

// Odd-numbered panes go right and even ones left. With three panes, View 1 goes right, View 2 left
// and View 3 right again, below View 1.
TEST_P(PaneColumns, AlternateStartingOnTheRight) {
  const Columns& c = GetParam();
  for (int i = 1; i <= c.panes; ++i) add_view(i, "View " + std::to_string(i));
  EXPECT_EQ(titles(mv->paneview_list_right), c.right);
  EXPECT_EQ(titles(mv->paneview_list_left), c.left);
  // Checks that the box on screen has the same order as the main view's list. This list is a new
  // one made by GTK and must be freed, unlike the lists held by the main view.
  GList* boxed = gtk_container_get_children(GTK_CONTAINER(mv->hori_right));
  EXPECT_EQ(titles(boxed), c.right);
  g_list_free(boxed);
  EXPECT_EQ(focused(), "View 1") << "the first pane keeps the focus";
}

INSTANTIATE_TEST_SUITE_P(
    Panes, PaneColumns,
    testing::Values(Columns{1, {"View 1"}, {}}, Columns{2, {"View 1"}, {"View 2"}},
                    Columns{3, {"View 1", "View 3"}, {"View 2"}},
                    Columns{4, {"View 1", "View 3"}, {"View 2", "View 4"}},
                    Columns{5, {"View 1", "View 3", "View 5"}, {"View 2", "View 4"}}),
    [](const testing::TestParamInfo<Columns>& info) {
      // Test names may hold only letters, digits and underscores, so the case with three panes
      // becomes "3panes".
      return std::to_string(info.param.panes) + "panes";
    });

TEST_F(MainViewTest, ColumnsShareTheWidthSideBySide) {
  add_five();
  GtkAllocation l = mv->hori_left->allocation, r = mv->hori_right->allocation;
  EXPECT_EQ(l.width, r.width);
  EXPECT_LT(l.x, r.x);
  // Five full views plus the overview, which is page 0.
  EXPECT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(mv)), 6);
}

TEST_F(MainViewTest, ArrowKeysMoveTheFocusBetweenPanes) {
  add_five();  // right: 1 3 5, left: 2 4
  struct Step {
    guint key;
    const char* focus;
  };
  // Starts on View 1. Left and Right keep the row, so View 3 leads to View 4. Up on View 2 and
  // Down on View 5 stay put at the column's end. Left from View 5, in the third row, lands on View
  // 4 because the left column has only two.
  const Step steps[] = {{GDK_Down, "View 3"}, {GDK_Left, "View 4"},  {GDK_Up, "View 2"},
                        {GDK_Up, "View 2"},   {GDK_Right, "View 1"}, {GDK_Down, "View 3"},
                        {GDK_Down, "View 5"}, {GDK_Down, "View 5"},  {GDK_Left, "View 4"},
                        {GDK_Right, "View 3"}};
  for (const Step& s : steps) {
    press_key(window, s.key);
    EXPECT_EQ(focused(), s.focus) << "after " << gdk_keyval_name(s.key);
  }
  EXPECT_TRUE(PANE_HEADER(mv->active_pane->header)->focused);
  // Counts the flag over all headers, since moving the focus must also clear it on the pane that
  // was left.
  int focused_headers = 0;
  for (auto& v : views)
    focused_headers += PANE_HEADER(PREVIEW_PANE(v->page->paneview)->header)->focused;
  EXPECT_EQ(focused_headers, 1);
}

// The focused pane's bar is drawn from the focused (blue) images, the others
// from the normal (grey) ones.
TEST_F(MainViewTest, FocusedHeaderIsDrawnBlueAndTheOthersGrey) {
  add_view(1, "View 1");
  add_view(2, "View 2");
  press_key(window, GDK_Left);
  pump(100);
  // Samples 40 pixels in from the right edge, where these short titles do not reach, so the colour
  // read is the bar and not the text.
  auto colour = [](TestView* v) {
    GtkWidget* header = PREVIEW_PANE(v->page->paneview)->header;
    return cnrtest::pixel_at(header->window, header->allocation.width - 40, 20);
  };
  // Blue is the lowest byte and red the third. The margin of 40 keeps grey out: 0x808080 compares
  // 128 with 168 and fails, while 0x406080 compares 128 with 104 and passes.
  auto bluish = [](guint32 c) { return (c & 0xff) > ((c >> 16) & 0xff) + 40; };
  EXPECT_TRUE(bluish(colour(views[1].get()))) << std::hex << colour(views[1].get());
  EXPECT_FALSE(bluish(colour(views[0].get()))) << std::hex << colour(views[0].get());
}

TEST_F(MainViewTest, FeedsAreRowsOfTheInternetVideosViewNotPanes) {
  TestView* iv = add_view(INTERNETVIDEOS_VIEW_ID, "Internet videos");
  // add_view gives its views the VOD type, so this one is changed to the type its feeds have.
  // Removing feed 77 must then match on the id as well, or it would take this pane.
  iv->page->service_type = SERVICE_TYPE_VODCAST;
  add_view(5, "Guide");
  service_data_t* feed = service(77, SERVICE_TYPE_VODCAST, 1);
  service_details_t* d = details(77, "A feed");
  // FALSE means no pane was made for the feed. Both lengths below stay at 2, the Internet videos
  // view and the guide.
  EXPECT_FALSE(main_view_add_service(mv, feed, d));
  EXPECT_EQ(g_list_length(mv->fullview_list), 2u);
  // TRUE here although no page leaves the list, so the result does not tell whether a pane went
  // away.
  EXPECT_TRUE(main_view_remove_service(mv, 77, SERVICE_TYPE_VODCAST));
  EXPECT_EQ(g_list_length(mv->fullview_list), 2u) << "the Internet videos pane stays";
  EXPECT_EQ(titles(mv->paneview_list_right), (std::vector<std::string>{"Internet videos"}));
  mm_free_service_data(feed);
  mm_free_service_details_data(d);
}

TEST_F(MainViewTest, SideKeysPickTheLastPaneOfAShorterColumnAndNothingInAnEmptyOne) {
  add_five();
  // Leaves only View 1 on the right against Views 2 and 4 on the left. View 4 is in the second
  // row, which the right column no longer has.
  main_view_remove_service(mv, 3, SERVICE_TYPE_VOD);
  main_view_remove_service(mv, 5, SERVICE_TYPE_VOD);
  main_view_select_preview_pane(mv, PREVIEW_PANE(views[3]->page->paneview));  // View 4
  press_key(window, GDK_Right);
  EXPECT_EQ(focused(), "View 1");
  main_view_remove_service(mv, 1, SERVICE_TYPE_VOD);
  // View 1 had the focus when it was removed, which leaves no active pane, so one has to be chosen
  // again before the next key.
  main_view_select_preview_pane(mv, PREVIEW_PANE(views[1]->page->paneview));  // View 2
  press_key(window, GDK_Right);
  EXPECT_EQ(focused(), "View 2");
  // The key counts as handled even when there is nowhere to go.
  EXPECT_TRUE(key_result(GDK_Right));
}

TEST_F(MainViewTest, KeyTableResults) {
  EXPECT_TRUE(key_result(GDK_Up)) << "no pane focused yet";
  EXPECT_TRUE(key_result(GDK_Return));
  add_five();
  const guint handled[] = {GDK_Right, GDK_Left, GDK_Up, GDK_Down, GDK_Escape, GDK_F7, GDK_F8};
  for (guint key : handled) EXPECT_TRUE(key_result(key)) << gdk_keyval_name(key);
  const guint ignored[] = {GDK_a, GDK_space, GDK_F4, GDK_BackSpace};
  for (guint key : ignored) EXPECT_FALSE(key_result(key)) << gdk_keyval_name(key);
  // None of the keys sent after the panes were added opens a view. Return was tried only while
  // there was no pane to open.
  for (auto& v : views) EXPECT_EQ(v->activations, 0);
}

TEST_F(MainViewTest, FullScreenKeyTogglesAndTwiceRestores) {
  add_view(1, "View 1");
  press_key(window, GDK_F6);
  EXPECT_TRUE(appdata.fullscreen);
  press_key(window, GDK_F6);
  EXPECT_FALSE(appdata.fullscreen);
}

TEST_F(MainViewTest, ReturnOpensTheFocusedViewWhichThenGetsEveryKey) {
  add_five();
  press_key(window, GDK_Left);  // View 2
  press_key(window, GDK_Return);
  TestView* v2 = views[1].get();
  EXPECT_EQ(v2->activations, 1);
  // A fatal check, since the keys that follow would go to the overview if View 2 were not open.
  ASSERT_EQ(mv->current_view, v2->page);
  EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(mv)),
            gtk_notebook_page_num(GTK_NOTEBOOK(mv), v2->page->fullview));
  EXPECT_EQ(main_view_get_current_view_id(mv), 2);

  // In the overview these two keys would move the focus and toggle full screen. Here they must
  // only turn up in the view's own list.
  press_key(window, GDK_Down);
  press_key(window, GDK_F6);
  EXPECT_EQ(v2->keys, (std::vector<guint>{GDK_Down, GDK_F6}));
  EXPECT_EQ(focused(), "View 2");
  EXPECT_FALSE(appdata.fullscreen);
  EXPECT_FALSE(main_view_open_view(mv, 3)) << "only one full view at a time";

  EXPECT_TRUE(main_view_close_view(mv, 2));
  EXPECT_EQ(v2->deactivations, 1);
  EXPECT_EQ(mv->current_view, nullptr);
  EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(mv)), 0);
  EXPECT_FALSE(main_view_close_view(mv, 2)) << "nothing is open";
}

// A view opened from elsewhere (a reminder's Watch) while services come
// and go behind it: the pane that becomes the chosen one is only marked,
// the keys keep reaching the open view, and the overview gets the
// keyboard back when the view closes.
TEST_F(MainViewTest, AnOpenViewKeepsTheKeyboardWhilePanesComeAndGoBehindIt) {
  cnrtest::GtkComplaints complaints;
  add_view(1, "View 1");
  // An entry can take the focus, so view_activate gives it the keyboard. Without hard keys, typed
  // letters reach the entry and its text serves as the record of what arrived.
  GtkWidget* typing = gtk_entry_new();
  add_view(2, "Typing", /*hardkeys=*/false, /*fullview=*/true, typing);
  ASSERT_EQ(focused(), "View 1");
  // Opened by id while the focus is on the other pane, so the open view and the chosen pane differ
  // from here on.
  ASSERT_TRUE(main_view_open_view(mv, 2));
  pump();
  press_key(window, GDK_a);
  // Takes away the active pane, so the next pane added becomes the active one while the entry
  // still has the keyboard.
  EXPECT_TRUE(main_view_remove_service(mv, 1, SERVICE_TYPE_VOD));
  add_view(3, "View 3");
  EXPECT_EQ(focused(), "View 3") << "marked as the chosen pane";
  press_key(window, GDK_b);
  press_key(window, GDK_Down);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(typing)), "ab") << "every key went to the open view";
  EXPECT_EQ(gtk_window_get_focus(GTK_WINDOW(window)), typing);

  EXPECT_TRUE(main_view_close_view(mv, 2));
  pump();
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(window));
  ASSERT_NE(focus, nullptr);
  // The keyboard focus may be on the pane itself or on a widget inside it, so both count.
  EXPECT_TRUE(focus == GTK_WIDGET(mv->active_pane) ||
              gtk_widget_is_ancestor(focus, GTK_WIDGET(mv->active_pane)))
      << G_OBJECT_TYPE_NAME(focus);
  press_key(window, GDK_Down);
  press_key(window, GDK_c);
  EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(typing)), "ab") << "the hidden view gets no keys";
  EXPECT_EQ(complaints.seen, std::vector<std::string>{});
}

TEST_F(MainViewTest, OpenWithIdZeroRunsTheFocusedPanesCallback) {
  add_view(1, "View 1");
  add_view(2, "View 2");
  // The answer is FALSE even though a view opens: the pane's callback makes a second call with the
  // real id, 1, and that inner call does the opening.
  EXPECT_FALSE(main_view_open_view(mv, 0));
  EXPECT_EQ(mv->current_view, views[0]->page);
  EXPECT_EQ(views[0]->activations, 1);
}

TEST_F(MainViewTest, FullViewWithoutHardKeysLetsKeysThrough) {
  add_view(7, "Quiet", /*hardkeys=*/false);
  ASSERT_TRUE(main_view_open_view(mv, 7));
  EXPECT_FALSE(key_result(GDK_Down));
  EXPECT_FALSE(key_result(GDK_F6));
  EXPECT_FALSE(appdata.fullscreen);
}

TEST_F(MainViewTest, ARefusedOpenLeavesTheOverviewUsable) {
  TestView* a = add_view(1, "Refuses");
  add_view(2, "Opens");
  a->refuse = true;
  // The view is asked once and says no, so the notebook has to stay on page 0 with no current
  // view. The arrow key and second Return then prove the overview still works.
  press_key(window, GDK_Return);
  EXPECT_EQ(a->activations, 1);
  EXPECT_EQ(mv->current_view, nullptr);
  EXPECT_EQ(gtk_notebook_get_current_page(GTK_NOTEBOOK(mv)), 0);
  press_key(window, GDK_Left);
  EXPECT_EQ(focused(), "Opens");
  press_key(window, GDK_Return);
  EXPECT_EQ(mv->current_view, views[1]->page);
}

TEST_F(MainViewTest, TappingAPaneSelectsItAndOpensItsView) {
  add_view(1, "View 1");
  add_view(2, "View 2");
  GtkWidget* header = PREVIEW_PANE(views[1]->page->paneview)->header;
  pump(100);
  // A tap is a press and a release at the same spot, given relative to the header's own window.
  // The events are run beforehand so that this window is on screen.
  gdk_test_simulate_button(header->window, 30, 10, 1, static_cast<GdkModifierType>(0),
                           GDK_BUTTON_PRESS);
  gdk_test_simulate_button(header->window, 30, 10, 1, static_cast<GdkModifierType>(0),
                           GDK_BUTTON_RELEASE);
  pump();
  EXPECT_EQ(focused(), "View 2");
  EXPECT_EQ(mv->current_view, views[1]->page);
}

TEST_F(MainViewTest, RemovingTheFocusedPaneLeavesNoneFocusedUntilTheNextIsAdded) {
  add_five();
  GtkWidget* full = views[0]->page->fullview;
  // GLib sets full to null when the widget is finalized, so the later check proves that the page
  // was destroyed and not merely taken out of the notebook.
  g_object_add_weak_pointer(G_OBJECT(full), reinterpret_cast<gpointer*>(&full));
  EXPECT_TRUE(main_view_remove_service(mv, 1, SERVICE_TYPE_VOD));
  EXPECT_EQ(mv->active_pane, nullptr);
  EXPECT_EQ(titles(mv->paneview_list_right), (std::vector<std::string>{"View 3", "View 5"}));
  EXPECT_EQ(full, nullptr) << "the full view's page went with it";
  EXPECT_EQ(gtk_notebook_get_n_pages(GTK_NOTEBOOK(mv)), 5);
  // The same id a second time finds nothing to remove.
  EXPECT_FALSE(main_view_remove_service(mv, 1, SERVICE_TYPE_VOD));
  press_key(window, GDK_Down);
  EXPECT_EQ(mv->active_pane, nullptr);
  add_view(6, "View 6");
  EXPECT_EQ(focused(), "View 6");
  // Pages added before a removed one keep working: the page is looked up.
  EXPECT_TRUE(main_view_open_view(mv, 5));
  EXPECT_EQ(
      gtk_notebook_get_nth_page(GTK_NOTEBOOK(mv), gtk_notebook_get_current_page(GTK_NOTEBOOK(mv))),
      views[4]->page->fullview);
}

// One case: a service type and status, and whether adding it should give a pane. The same flag is
// compared with the return value and decides the expected list length, 1 or 0.
struct ServicePane {
  service_type type;
  gint status;
  gboolean added;
};

class ServicePanes : public MainViewTest, public testing::WithParamInterface<ServicePane> {};

TEST_P(ServicePanes, ByTypeAndState) {
  const ServicePane& c = GetParam();
  service_data_t* s = service(41, c.type, c.status);
  service_details_t* d = details(41, "x");
  EXPECT_EQ(main_view_add_service(mv, s, d), c.added);
  EXPECT_EQ(g_list_length(mv->fullview_list), c.added ? 1u : 0u);
  mm_free_service_data(s);
  mm_free_service_details_data(d);
}

// The two browser cases show that status 0 keeps a service out. The others have status 1, so there
// it is the type alone that refuses the pane.
INSTANTIATE_TEST_SUITE_P(Services, ServicePanes,
                         testing::Values(ServicePane{SERVICE_TYPE_BROWSER, 1, TRUE},
                                         ServicePane{SERVICE_TYPE_BROWSER, 0, FALSE},
                                         ServicePane{SERVICE_TYPE_VODCAST, 1, FALSE},
                                         ServicePane{SERVICE_TYPE_UNKNOWN, 1, FALSE},
                                         ServicePane{SERVICE_TYPE_PODCAST, 1, FALSE},
                                         ServicePane{SERVICE_TYPE_SPF, 1, FALSE}),
                         [](const testing::TestParamInfo<ServicePane>& info) {
                           return "type" + std::to_string(info.param.type) + "_status" +
                                  std::to_string(info.param.status);
                         });

TEST_F(MainViewTest, CatalogueServiceGetsItsPaneAndLosesIt) {
  service_data_t* s = service(41, SERVICE_TYPE_BROWSER, 1);
  service_details_t* d = details(41, "x");
  ASSERT_TRUE(main_view_add_service(mv, s, d));
  // Both records are freed while the pane is still up, so the pane and its page must work without
  // them.
  mm_free_service_data(s);
  mm_free_service_details_data(d);
  PaneHeader* header = PANE_HEADER(mv->active_pane->header);
  EXPECT_NE(header->content_active, nullptr) << "the catalogue picture";
  EXPECT_EQ(header->title_icon, nullptr);
  EXPECT_FALSE(main_view_add_service(mv, nullptr, nullptr));
  EXPECT_TRUE(main_view_remove_service(mv, 41, SERVICE_TYPE_BROWSER));
  // An empty GList is a null pointer, so these two checks mean that no page and no pane is left.
  EXPECT_EQ(mv->fullview_list, nullptr);
  EXPECT_EQ(mv->paneview_list_right, nullptr);
}

TEST_F(MainViewTest, ServiceListsPairRecordsByServiceAndSkipThoseWithoutDetails) {
  GList* services = nullptr;
  GList* dets = nullptr;
  services = g_list_append(services, service(11, SERVICE_TYPE_BROWSER, 1));
  services = g_list_append(services, service(12, SERVICE_TYPE_BROWSER, 1));
  services = g_list_append(services, service(13, SERVICE_TYPE_BROWSER, 1));
  // The details come in the opposite order and none exist for 12. Pairing by position would give
  // service 11 the details of 13, while pairing by id adds 11 and 13 and passes over 12.
  dets = g_list_append(dets, details(13, "c"));
  dets = g_list_append(dets, details(11, "a"));
  // TRUE although one of the three services was skipped.
  EXPECT_TRUE(main_view_add_services(mv, services, dets));
  std::vector<guint> ids;
  for (GList* l = mv->fullview_list; l != nullptr; l = l->next)
    ids.push_back(static_cast<FullviewPage*>(l->data)->service_id);
  EXPECT_EQ(ids, (std::vector<guint>{11, 13}));

  GList* removals = g_list_append(nullptr, service(11, SERVICE_TYPE_BROWSER, 1));
  removals = g_list_append(removals, service(13, SERVICE_TYPE_BROWSER, 1));
  EXPECT_TRUE(main_view_remove_services(mv, removals, nullptr));
  EXPECT_EQ(mv->fullview_list, nullptr);
  g_list_free_full(removals, reinterpret_cast<GDestroyNotify>(mm_free_service_data));
}

// Collects the texts of the banners now on screen. The list is freed here but the banner widgets
// are not, as they stay in use.
std::vector<std::string> banner_texts() {
  std::vector<std::string> out;
  GList* banners = talvik_banner_list_visible();
  for (GList* l = banners; l != nullptr; l = l->next)
    out.push_back(talvik_banner_get_text(GTK_WIDGET(l->data)));
  g_list_free(banners);
  return out;
}

TEST_F(MainViewTest, CatalogueOpensOnlyWebAddresses) {
  // A browser of the test's own, registered for https the way desktops do.
  std::string home = g_get_home_dir();
  std::string opened = home + "/opened-url";
  // The shell receives the address as $0 and printf writes it without a line end, so the file
  // holds exactly the address and can be compared as a whole.
  ASSERT_TRUE(cnrtest::write_file(home + "/.local/share/applications/cnr-test-browser.desktop",
                                  "[Desktop Entry]\nType=Application\nName=Test browser\n"
                                  "Exec=/bin/sh -c 'printf %s \"$0\" > " +
                                      opened + "' %u\nMimeType=x-scheme-handler/https;\n"));
  ASSERT_TRUE(cnrtest::write_file(
      home + "/.config/mimeapps.list",
      "[Default Applications]\nx-scheme-handler/https=cnr-test-browser.desktop\n"));

  // The last two are near misses: one scheme merely begins like http, and the other address has no
  // scheme at all.
  const char* refused[] = {"ftp://example.org/list", "javascript:alert(1)", "mailto:a@b.c",
                           "httpx://example.org/", "example.org"};
  for (const char* url : refused) {
    browser_service_open_url(const_cast<char*>(url));
    std::vector<std::string> texts = banner_texts();
    // A fatal check because front() must not be called on an empty vector. The front entry is
    // expected to be the banner for the address just refused.
    ASSERT_FALSE(texts.empty()) << url;
    EXPECT_EQ(texts.front(), std::string("Invalid service URI: ") + url);
  }
  // Banners from the refused addresses may still be showing, so the test compares counts instead
  // of expecting none.
  size_t banners = banner_texts().size();
  // The capitals check that the scheme is matched without regard to case and that the address
  // reaches the browser unchanged.
  browser_service_open_url(const_cast<char*>("HTTPS://example.org/catalogue"));
  EXPECT_EQ(banner_texts().size(), banners) << "no complaint for a web address";
  // The browser is a separate process, so the file may be absent or incomplete at first. The check
  // is repeated until the text matches or the time runs out.
  EXPECT_TRUE(cnrtest::eventually(
      [&] {
        auto text = cnrtest::read_file(opened);
        return text && *text == "HTTPS://example.org/catalogue";
      },
      5000));
}

TEST_F(MainViewTest, LongHeaderTitlesEndInAnEllipsisThatTheClockMovesLeft) {
  add_view(1, "Short");
  TestView* v = add_view(
      2,
      std::string(
          "A rather long programme guide title that cannot possibly fit into the title bar of one pane"));
  auto* shorter = PANE_HEADER(PREVIEW_PANE(views[0]->page->paneview)->header);
  auto* longer = PANE_HEADER(PREVIEW_PANE(v->page->paneview)->header);
  PangoLayout* a = pane_header_create_title_layout(shorter, nullptr);
  gint x = 0;
  PangoLayout* b = pane_header_create_title_layout(longer, &x);
  EXPECT_FALSE(pango_layout_is_ellipsized(a));
  EXPECT_TRUE(pango_layout_is_ellipsized(b));
  EXPECT_EQ(x, 20);
  // Pango measures in units of 1/1024 pixel. A header 300 pixels wide leaves 280 for the title,
  // which is a layout width of 286720.
  EXPECT_EQ(pango_layout_get_width(b), (GTK_WIDGET(longer)->allocation.width - 20) * PANGO_SCALE);
  EXPECT_EQ(pango_layout_get_line_count(b), 1);
  int width_without_clock = pango_layout_get_width(b);
  g_object_unref(a);
  g_object_unref(b);

  GdkPixbuf* icon = ui_graphics_cache_get_pixbuf("qgn_cnr_icon_clockgrey");
  pane_header_set_clock_icon(longer, icon);
  pane_header_show_clock(longer, TRUE);
  PangoLayout* c = pane_header_create_title_layout(longer, nullptr);
  EXPECT_TRUE(pango_layout_is_ellipsized(c));
  // The title must give up more than the icon's own width, so the clock takes further room beside
  // its icon.
  EXPECT_LT(pango_layout_get_width(c),
            width_without_clock - gdk_pixbuf_get_width(icon) * PANGO_SCALE);
  g_object_unref(c);
  g_object_unref(icon);
  EXPECT_EQ(GTK_WIDGET(longer)->allocation.height, 40) << "as tall as its images";
  EXPECT_EQ(GTK_WIDGET(longer)->allocation.width, mv->hori_left->allocation.width)
      << "the column decides the width";
}

TEST_F(MainViewTest, OneClockTimerPerHeaderAndNoneAfterItIsGone) {
  TestView* v = add_view(1, "Clock");
  auto* header = PANE_HEADER(PREVIEW_PANE(v->page->paneview)->header);
  pane_header_show_clock(header, TRUE);
  // A source id of 0 would mean that no timer is running.
  guint first = header->clock_source;
  ASSERT_NE(first, 0u);
  pane_header_show_clock(header, TRUE);
  // Showing the clock again must replace the timer. The first source is looked up in the default
  // main context and must be gone, while the second is alive.
  guint second = header->clock_source;
  EXPECT_EQ(g_main_context_find_source_by_id(nullptr, first), nullptr);
  ASSERT_NE(g_main_context_find_source_by_id(nullptr, second), nullptr);
  main_view_remove_service(mv, 1, SERVICE_TYPE_VOD);
  pump();
  // A timer that outlived its header would call back with a pointer to a destroyed widget.
  EXPECT_EQ(g_main_context_find_source_by_id(nullptr, second), nullptr);
}

// The overview as a user sees it, saved for people to look at.
TEST_F(MainViewTest, Screenshot) {
  gtk_window_set_title(GTK_WINDOW(window), "");
  add_view(1, "Programme guide");
  add_view(2, "Internet TV");
  service_data_t* s = service(3, SERVICE_TYPE_BROWSER, 1);
  service_details_t* d = details(3, "Catalogue");
  main_view_add_service(mv, s, d);
  mm_free_service_data(s);
  mm_free_service_details_data(d);
  TestView* clock = add_view(4, "Video remote");
  GdkPixbuf* icon = ui_graphics_cache_get_pixbuf("qgn_cnr_icon_remoteepg");
  preview_pane_set_header_icon(PREVIEW_PANE(views[0]->page->paneview), icon);
  // The test drops its own reference as soon as the pane has been given the icon, then reuses the
  // variable for the next picture.
  g_object_unref(icon);
  icon = ui_graphics_cache_get_pixbuf("qgn_cnr_icon_clockgrey");
  preview_pane_set_clock_icon(PREVIEW_PANE(clock->page->paneview), icon);
  g_object_unref(icon);
  preview_pane_show_clock(PREVIEW_PANE(clock->page->paneview), TRUE);
  talvik_banner_show_information(window, "qgn_ind_cnr_remind", "Reminder set for The News");
  std::string path = cnrtest::build_dir() + "/main-view-screenshot.png";
  EXPECT_TRUE(cnrtest::save_screenshot(window, path));
  EXPECT_TRUE(cnrtest::file_exists(path));
}

}  // namespace
