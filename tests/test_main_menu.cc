// The main menu and its dialogs in a real window on Xvfb over the real
// engine: the menu opened with the menu key and its items tapped, the
// settings stored in GConf on the test's bus, services added through the
// wizard from feeds served by nginx on loopback (one behind HTTP auth),
// disabled and removed. Screenshots of the menu and every dialog and wizard
// page land in the build folder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gconf/gconf-client.h>

#include "card_mounts.h"
#include "contrast_check.h"
#include "engine_if.h"
#include "epg.h"
#include "harness.h"
#include "main_menu.h"
#include "main_view.h"
#include "metadata_manager.h"
#include "services_wizard.h"
#include "talvik.h"
#include "test_env.h"
#include "ui-graphics-cache.h"
#include "ui-main.h"
#include "ui_engine_fixture.h"
#include "ui_test_util.h"
#include "video_remote_view.h"
#include "vod.h"
#include "vod_private.h"
#include "vr_livetv.h"
#include "vr_livetv_private.h"

namespace {

using cnrlook::unreadable_texts;
using cnrtest::lines_of;
using cnrtest::pump;
using cnrtest::pump_until;

// A real press and release in the middle of a widget. The pointer comes
// in from outside first: a button takes a release as a click only once the
// pointer has entered it, and a pointer left on the same spot by a window
// that has just closed enters nothing.
void tap(GtkWidget* w) {
  // A fatal assertion here only leaves tap(), so the calling step carries on. The null check also
  // serves callers that pass the result of labelled() straight in.
  ASSERT_NE(w, nullptr);
  GdkWindow* win = w->window;
  // A widget without a window of its own draws in its parent's window, and its allocation is
  // measured there. A button at x 100 that is 80 wide is hit at 140.
  gint x = w->allocation.x + w->allocation.width / 2,
       y = w->allocation.y + w->allocation.height / 2;
  // With a window of its own, the widget's coordinates start at its own corner, so the
  // allocation's offset must be left out. The same 80 wide widget is then hit at 40.
  if (!GTK_WIDGET_NO_WINDOW(w)) x = w->allocation.width / 2, y = w->allocation.height / 2;
  gdk_display_warp_pointer(gdk_display_get_default(), gdk_screen_get_default(), 0, 0);
  // The press and release are only sent here. Their handlers run once the main loop turns again,
  // so a dialog opened by the tap does not start inside tap().
  EXPECT_TRUE(
      gdk_test_simulate_button(win, x, y, 1, static_cast<GdkModifierType>(0), GDK_BUTTON_PRESS))
      << G_OBJECT_TYPE_NAME(w) << " is not on the screen";
  gdk_test_simulate_button(win, x, y, 1, static_cast<GdkModifierType>(0), GDK_BUTTON_RELEASE);
}

// Searches depth first, testing root before its children, and returns the first widget the
// predicate accepts, or null. A predicate that returns false throughout turns the search into a
// visit of the whole tree, which address_entries() relies on.
GtkWidget* find_child(GtkWidget* root, const std::function<bool(GtkWidget*)>& match) {
  if (match(root)) return root;
  if (!GTK_IS_CONTAINER(root)) return nullptr;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  for (GList* l = kids; l != nullptr && found == nullptr; l = l->next)
    found = find_child(GTK_WIDGET(l->data), match);
  // GTK hands over the list but not the widgets in it, so only the list is freed and the found
  // widget stays valid as long as its container keeps it.
  g_list_free(kids);
  return found;
}

// The address page's entries of a wizard: address, user name, password.
std::vector<GtkWidget*> address_entries(GtkWidget* wizard) {
  // Page 0 of the wizard holds the type and name, page 1 the address and login.
  GtkNotebook* nb = talvik_wizard_dialog_get_notebook(TALVIK_WIZARD_DIALOG(wizard));
  std::vector<GtkWidget*> entries;
  find_child(gtk_notebook_get_nth_page(nb, 1), [&](GtkWidget* c) {
    // Collects each entry and refuses it as a match, so the search goes on through the whole page.
    // The result follows the order of the children; callers check for three entries before
    // indexing.
    if (GTK_IS_ENTRY(c)) entries.push_back(c);
    return false;
  });
  return entries;
}

// The mapped button (or menu item) with that label inside root.
GtkWidget* labelled(GtkWidget* root, const std::string& text) {
  // Unmapped widgets are passed over because a notebook keeps the children of its hidden pages,
  // where a button with the same text could sit. The text must match exactly, and null comes back
  // when nothing does.
  return find_child(root, [&](GtkWidget* w) {
    if (!GTK_WIDGET_MAPPED(w) || !(GTK_IS_BUTTON(w) || GTK_IS_MENU_ITEM(w))) return false;
    // Looks for the label below the button, as the text is held by a child and not by the button
    // itself. Only the first label found is compared.
    GtkWidget* label = find_child(w, [](GtkWidget* c) { return GTK_IS_LABEL(c); });
    return label != nullptr && text == gtk_label_get_text(GTK_LABEL(label));
  });
}

// The newest mapped top-level window that matches.
GtkWidget* top_window(const std::function<bool(GtkWidget*)>& match) {
  // The loop runs to the end of the list instead of stopping at a match, so the last matching
  // window wins over those before it.
  GList* tops = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* l = tops; l != nullptr; l = l->next)
    if (GTK_WIDGET_MAPPED(GTK_WIDGET(l->data)) && match(GTK_WIDGET(l->data)))
      found = GTK_WIDGET(l->data);
  g_list_free(tops);
  return found;
}

// The dialog whose loop runs innermost: the one holding the grab, else the
// newest shown one.
GtkWidget* innermost_dialog() {
  // A dialog run modally takes the grab, which tells nested dialogs apart. An open popup menu can
  // hold the grab too, but its top-level is no dialog, so the search below takes over.
  if (GtkWidget* grab = gtk_grab_get_current()) {
    GtkWidget* top = gtk_widget_get_toplevel(grab);
    if (GTK_IS_DIALOG(top) && GTK_WIDGET_MAPPED(top)) return top;
  }
  return top_window([](GtkWidget* w) { return GTK_IS_DIALOG(w); });
}

// Finds a window by its exact title. Windows without a title give null here and must be skipped
// before the comparison.
GtkWidget* titled(const std::string& title) {
  return top_window([&](GtkWidget* w) {
    const gchar* t = gtk_window_get_title(GTK_WINDOW(w));
    return t != nullptr && title == t;
  });
}

// This and note() return null until their window is mapped, so steps can pass them as they are for
// wait_for.
GtkWidget* wizard() {
  return top_window([](GtkWidget* w) { return TALVIK_IS_WIZARD_DIALOG(w); });
}
GtkWidget* note() {
  return top_window([](GtkWidget* w) { return TALVIK_IS_NOTE(w); });
}

// Steps run one after the other from the main loop, each once its window
// is there; nested dialog loops keep them going. The script ends when the
// last step ran and its dialogs have closed: the test waits under their
// loops, so one left open would hold it for good.
class Script {
 public:
  // One step of a script: wait_for is polled at each tick until it returns a widget, then act runs
  // once with that widget. The text in what appears only in failure messages.
  struct Step {
    std::string what;
    std::function<GtkWidget*()> wait_for;
    // A tap that opens or closes a dialog has to come last in act. GLib does not dispatch a source
    // again while it is being dispatched, so a dialog loop entered from a pump inside act would
    // keep tick() from running the next step.
    std::function<void(GtkWidget*)> act;
  };
  // Resets the state, stamps the time for the first step's limit and installs the tick. The
  // timeout holds a bare pointer to this object, which therefore must not move or die while the
  // source is alive.
  void start(std::vector<Step> steps) {
    steps_ = std::move(steps);
    next_ = 0;
    closed_ = false;
    failed_.clear();
    started_ = g_get_monotonic_time();
    source_ = gdk_threads_add_timeout(60, tick, this);
  }
  // A failed script counts as done only when its timeout has ended, which happens after the open
  // dialogs have been closed. Testing failed_ alone would report the end while dialog loops are
  // still running.
  bool done() const { return closed_ || (!failed_.empty() && source_ == 0); }
  std::string failed() const { return failed_; }
  // Removes a timeout still pending, for instance when run_menu() gave up waiting. Without this
  // the next tick would use a destroyed object.
  ~Script() {
    if (source_ != 0) g_source_remove(source_);
  }

 private:
  // Runs every 60 ms and does at most one thing: close a dialog after a failure, finish, or carry
  // out a single step. Returning TRUE keeps the timeout, FALSE ends it.
  static gboolean tick(gpointer data) {
    auto* s = static_cast<Script*>(data);
    if (!s->failed_.empty()) {
      // A failed step leaves its dialogs open, and the test waits under
      // their loops: they go, innermost first, one each tick, so the test
      // gets control back.
      if (GtkWidget* d = innermost_dialog()) {
        // The delete response makes the dialog's loop end, but control gets back to the code under
        // it only after this tick returns. That is why the next dialog has to wait for the next
        // tick.
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT);
        return TRUE;
      }
      // Returning FALSE destroys the source, so its id is cleared first. The destructor would
      // otherwise remove a source that no longer exists, and done() would stay false.
      s->source_ = 0;
      return FALSE;
    }
    // The limit of 20 seconds counts for each step and not for the script, since started_ is set
    // anew whenever a step begins. After the last step the same limit covers the closing of its
    // dialogs.
    bool timed_out = g_get_monotonic_time() - s->started_ > 20 * G_USEC_PER_SEC;
    if (s->next_ >= s->steps_.size()) {
      if (innermost_dialog() == nullptr) {
        s->closed_ = true;
        s->source_ = 0;
        return FALSE;
      }
      // Setting failed_ does not end the script yet: the next tick takes the branch at the top and
      // starts closing what is open.
      if (timed_out) s->failed_ = "a dialog stayed open after the last step";
      return TRUE;
    }
    Step& step = s->steps_[s->next_];
    // Called again at each tick until it gives a widget, so it has to return at once and must not
    // depend on being called a fixed number of times.
    GtkWidget* w = step.wait_for();
    if (w == nullptr) {
      if (timed_out) s->failed_ = "waited in vain for: " + step.what;
      return TRUE;
    }
    // Stamped before act, so the time act spends counts towards the next step. A step that pumps
    // for 200 ms leaves the next one 19.8 seconds.
    s->started_ = g_get_monotonic_time();
    // Advanced before act, so a step runs once even when an assertion makes act return early. The
    // script then goes on to the next step, which fails by timeout if its window never appears.
    s->next_ += 1;
    step.act(w);
    return TRUE;
  }
  std::vector<Step> steps_;
  // Index of the step being waited for; equal to the number of steps once the last one has run.
  size_t next_ = 0;
  // The reason for failure, with the empty string meaning none so far. The first reason is kept,
  // since tick() sets no other once this is filled.
  std::string failed_;
  gint64 started_ = 0;
  // Id of the running timeout, 0 when there is none. The destructor and done() both depend on it
  // being cleared when tick() ends the source.
  guint source_ = 0;
  bool closed_ = false;
};

// Gives each test a started engine with no services, nginx serving one open feed and one behind a
// login, and the main window. Tests drive it through run_menu() and then check the engine's
// services, GConf or the view's rows.
class MainMenu : public cnrtest::UiEngineFixture {
 protected:
  void SetUp() override {
    CARDS_OR_SKIP();
    // An assertion inside start_ui() would leave only that function. The wrapper makes SetUp()
    // stop as well.
    ASSERT_NO_FATAL_FAILURE(start_ui("menu-messages.log"));
    // A first start with an empty catalogue: the services are the test's.
    ASSERT_TRUE(cnrtest::write_file(
        www_.file("service.xml"),
        "<?xml version=\"1.0\"?><opml version=\"2.0\"><head/><body/></opml>\n"));
    // The catalogue's path is stored before start_engine(), so it is in place when the engine
    // makes its first start. TearDown() takes the key out again.
    GConfClient* gconf = gconf_client_get_default();
    gconf_client_set_string(gconf, "/apps/cinerra/first_start_catalogue",
                            www_.file("service.xml").c_str(), nullptr);
    g_object_unref(gconf);
    start_engine();
    // start_engine() is called bare, so a fatal failure in it has to be looked for here before the
    // rest is set up.
    if (HasFatalFailure()) return;
    ASSERT_TRUE(cnrtest::write_file(www_.file("public/feed.rss"), rss("Public films")));
    ASSERT_TRUE(cnrtest::write_file(www_.file("private/feed.rss"), rss("Members' films")));
    // The {PLAIN} prefix tells nginx that the password in the file is in clear text, which spares
    // the test from hashing one.
    ASSERT_TRUE(cnrtest::write_file(www_.file("htpasswd"), "viewer:{PLAIN}secret\n"));
    // Lets other users read and enter the folder, as nginx's workers may run under another account
    // than the test.
    chmod(www_.path().c_str(), 0755);
    // Only paths below /private/ ask for a login; the feeds under /public/ and the files tests add
    // elsewhere are served to anyone.
    ASSERT_TRUE(nginx_.start(www_.path(),
                             "location /private/ { auth_basic \"films\"; auth_basic_user_file " +
                                 www_.file("htpasswd") + "; }\n"));

    // The global appdata is filled and the image lookup installed before build_window(), so the
    // widgets find them while they are being built. The window pointer is set by build_window()
    // itself.
    appdata.program = talvik_program_get_instance();
    appdata.config = config_;
    appdata.kesto_context = kesto_;
    talvik_set_image_lookup(ui_graphics_cache_get_pixbuf);
    build_window();
  }

  // The window with its main view, as the program builds it at start.
  void build_window() {
    // Makes the window and everything in it from nothing. SetUp() uses it for the first start, and
    // the theme test calls it a second time to play a restart.
    window_ = talvik_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 480);
    appdata.window = TALVIK_WINDOW(window_);
    mainview_ = main_view_new();
    gtk_container_add(GTK_CONTAINER(window_), mainview_);
    // Keys are taken at the window and handed on with the main view as data. This is how the F4
    // press that opens the menu gets to the view.
    g_signal_connect(window_, "key_press_event", G_CALLBACK(main_view_key_press_cb), mainview_);
    ASSERT_TRUE(main_view_add_internetvideos(MAIN_VIEW(mainview_)));
    ASSERT_TRUE(ui_main_add_services(mainview_));
    gtk_widget_show_all(window_);
    // Gives the window time to be mapped and laid out. Taps and menu keys are aimed with
    // allocations, which mean nothing before that.
    pump(200);
  }

  void TearDown() override {
    // TearDown() also runs when SetUp() failed or skipped, and then there may be no window. The
    // widgets go first, before the image cache and the engine they use.
    if (window_ != nullptr) gtk_widget_destroy(window_);
    pump();
    GConfClient* client = gconf_client_get_default();
    // Removes the theme a test may have stored, or later tests would start with it.
    gconf_client_unset(client, "/apps/cinerra/current-theme", nullptr);
    g_object_unref(client);
    ui_graphics_cache_free();
    stop_engine();
    // Keeps the global from pointing at this test's configuration and window after they are gone.
    appdata.config = nullptr;
    appdata.window = nullptr;
    g_unsetenv("TALVIK_MESSAGE_LOG");
    GConfClient* gconf = gconf_client_get_default();
    gconf_client_unset(gconf, "/apps/cinerra/first_start_catalogue", nullptr);
    g_object_unref(gconf);
  }

  static std::string rss(const std::string& title) {
    // A feed with a single video. The title goes into the XML as it is, so it must not hold
    // characters that need escaping, such as an ampersand.
    return "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title +
           "</title><link>http://example.org/</link><description>About " + title +
           "</description><item><title>one</title><guid>one</guid>"
           "<enclosure url=\"http://example.org/one.webm\" length=\"1\" type=\"video/webm\"/></item>"
           "</channel></rss>\n";
  }

  // The whole screen: a dialog with the window under it, or a menu that
  // pops out past the window's edge.
  void shot(GtkWidget*, const std::string& name) {
    // Lets pending drawing finish first, since the picture is taken from the screen and not from
    // the widget. The widget passed in is not used.
    pump(200);
    GdkWindow* root = gdk_get_default_root_window();
    gint w = 0, h = 0;
    gdk_drawable_get_size(root, &w, &h);
    GdkPixbuf* p = gdk_pixbuf_get_from_drawable(nullptr, root, nullptr, 0, 0, 0, 0, w, h);
    ASSERT_NE(p, nullptr) << name;
    // The test user cannot write the build tree: the pictures go to a
    // shared folder in /tmp.
    const char* chosen = g_getenv("CNR_SCREENSHOT_DIR");
    // The folder comes from CNR_SCREENSHOT_DIR if that is set. A name such as \"about\" ends up as
    // menu-about.png, so two pictures with one name overwrite each other.
    std::string dir = chosen != nullptr ? chosen : "/tmp/cinerra-screenshots";
    g_mkdir_with_parents(dir.c_str(), 0777);
    EXPECT_TRUE(
        gdk_pixbuf_save(p, (dir + "/menu-" + name + ".png").c_str(), "png", nullptr, nullptr))
        << name;
    g_object_unref(p);
  }

  // Opens the main menu with the menu key and walks to the item with the
  // arrow keys (the menu holds the keyboard), as on the device's keypad;
  // Return runs the item's command, which runs its dialog in a nested loop.
  void open_menu_item(const std::vector<std::string>& path) {
    // The keys leave the pointer in the window's far corner, off the menus.
    const gint x = window_->allocation.width - 1, y = window_->allocation.height - 1;
    // Each key is sent with the same pointer position. A pointer over a menu would select the item
    // under it and upset the walk with the arrow keys.
    cnrtest::press_key(window_, GDK_F4, x, y);
    GtkWidget* menu = main_menu_get_widget();
    ASSERT_TRUE(pump_until([&] { return GTK_WIDGET_MAPPED(menu); }, 5000));
    // Walks one menu for each path element. For \"Tools\" and \"Settings...\" the first round
    // selects Tools and opens its submenu, the second selects the command in that submenu.
    for (size_t level = 0; level < path.size(); ++level) {
      // Serves only as a found flag: -1 for no match, 0 for a match. It is no position in the
      // menu.
      int index = -1;
      GtkWidget* found = nullptr;
      GList* kids = gtk_container_get_children(GTK_CONTAINER(menu));
      for (GList* l = kids; l != nullptr; l = l->next) {
        if (GTK_IS_SEPARATOR_MENU_ITEM(l->data)) continue;
        GtkWidget* label = find_child(GTK_WIDGET(l->data),
                                      [](GtkWidget* c) { return GTK_IS_LABEL(c); });
        if (label != nullptr && path[level] == gtk_label_get_text(GTK_LABEL(label)))
          index = 0, found = GTK_WIDGET(l->data);
      }
      g_list_free(kids);
      ASSERT_GE(index, 0) << path[level];
      // Presses Down until the wanted item is active. The limit of 12 ends the loop when the item
      // cannot be selected, and the assertion below then names it.
      for (int i = 0; i < 12 && GTK_MENU_SHELL(menu)->active_menu_item != found; ++i)
        cnrtest::press_key(window_, GDK_Down, x, y);
      ASSERT_EQ(GTK_MENU_SHELL(menu)->active_menu_item, found) << path[level];
      if (level + 1 < path.size()) {
        // Right opens the submenu of the active item. The next round must search that submenu, so
        // menu is switched to it and has to be mapped before keys are sent.
        cnrtest::press_key(window_, GDK_Right, x, y);
        menu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(found));
        ASSERT_TRUE(pump_until([&] { return GTK_WIDGET_MAPPED(menu); }, 5000)) << path[level];
      }
    }
    // The Return is only queued here. The command and its nested dialog loop run later from the
    // main loop, where the script is already ticking.
    gdk_test_simulate_key(window_->window, x, y, GDK_Return, static_cast<GdkModifierType>(0),
                          GDK_KEY_PRESS);
    gdk_test_simulate_key(window_->window, x, y, GDK_Return, static_cast<GdkModifierType>(0),
                          GDK_KEY_RELEASE);
  }

  // Runs script steps started by a menu command until all ran.
  void run_menu(const std::vector<std::string>& path, std::vector<Script::Step> steps) {
    // Steps may capture the test's locals by reference: the script is destroyed before run_menu()
    // returns, so none of them can run after that.
    Script script;
    // The script must be running before the menu opens. The command does not give control back
    // until its dialogs have closed, so nothing started after it could answer them.
    script.start(std::move(steps));
    open_menu_item(path);
    // While a dialog loop is running this wait is held beneath it, and its condition is checked
    // again only when the loops have unwound. The script's own limits are what end a stuck dialog.
    EXPECT_TRUE(pump_until([&] { return script.done(); }, 60000)) << "script did not finish";
    EXPECT_EQ(script.failed(), "");
    // Whatever a failed script left open goes, so later tests start clean.
    for (int i = 0; i < 5; ++i)
      if (GtkWidget* d = top_window(
              [](GtkWidget* w) { return GTK_IS_DIALOG(w) && GTK_WIDGET_MAPPED(w); }))
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_DELETE_EVENT), pump(100);
  }

  bool logged(const std::string& text) {
    // Searches the log from its beginning, so a message counts even if it came before the step
    // that waits for it. A step waiting for a text that has already been logged goes on at once.
    auto lines = lines_of(log_);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  // Titles of the engine's services, sorted so that tests need not know the engine's order. A
  // service whose status is not 1 gets a mark, as in \"Public films (off)\".
  std::vector<std::string> service_titles() {
    std::vector<std::string> out;
    GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
    UIC_get_service_ids(SERVICE_TYPE_UNKNOWN, ids, nullptr);
    for (guint i = 0; i < ids->len; ++i) {
      service_data_t* s = nullptr;
      service_details_t* d = nullptr;
      // The title belongs to the engine's structures, so it is copied into a string before they
      // are freed below.
      if (UIC_get_service_details(g_array_index(ids, gint, i), &s, &d, nullptr) && d != nullptr)
        out.push_back(std::string(d->title ? d->title : "") + (s->status == 1 ? "" : " (off)"));
      UIC_free_service(s, d);
      g_free(s);
      g_free(d);
    }
    g_array_free(ids, TRUE);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::vector<std::string> feed_rows() {
    std::vector<std::string> out;
    // Without an Internet videos view there are no rows, and the empty list stands for that.
    if (vodcast == nullptr) return out;
    GtkTreeModel* m = vodcast->treeModel;
    GtkTreeIter it;
    // Steps through the top level only, which holds the feeds. Their videos are children of these
    // rows and are not listed.
    for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok;
         ok = gtk_tree_model_iter_next(m, &it)) {
      gchar* t = nullptr;
      gtk_tree_model_get(m, &it, VOD_COL_TITLE, &t, -1);
      out.push_back(t != nullptr ? t : "");
      g_free(t);
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // Steps that fill the wizard's address page and finish.
  static std::vector<Script::Step> wizard_address(const std::string& url, const std::string& user,
                                                  const std::string& pass,
                                                  const std::string& shot_name, MainMenu* self) {
    // Leaves the type and name page as it comes and goes on to the address page. The lambdas
    // capture by copy, so the strings outlive this call although they came in as references.
    return {{"the wizard", wizard,
             [=](GtkWidget* w) {
               // An empty shot_name means that no pictures are taken, which lets a test go through
               // the wizard again without overwriting the earlier ones.
               if (!shot_name.empty()) self->shot(w, shot_name + "-type");
               tap(labelled(w, "Next"));
             }},
            address_page(url, user, pass, shot_name, self)};
  }

  // Steps that choose the type of service from the wizard's list as a
  // finger and the keypad do (a tap opens the list, the arrows walk it,
  // Return takes the row), name it and go on to the address page.
  static std::vector<Script::Step> wizard_type(gint item, const std::string& name,
                                               const std::string& shot_name, MainMenu* self) {
    auto types = [](GtkWidget* w) {
      // The first mapped combo box on page 0 is the type list.
      GtkNotebook* nb = talvik_wizard_dialog_get_notebook(TALVIK_WIZARD_DIALOG(w));
      return GTK_COMBO_BOX(find_child(gtk_notebook_get_nth_page(nb, 0), [](GtkWidget* c) {
        return GTK_IS_COMBO_BOX(c) && GTK_WIDGET_MAPPED(c);
      }));
    };
    // Finds the popup of exactly this combo box: a top-level whose child is a menu attached to it.
    // Null means the list is closed, which a later step uses as its sign to go on.
    auto list = [=]() -> GtkWidget* {
      GtkWidget* w = wizard();
      if (w == nullptr) return nullptr;
      GtkWidget* combo = GTK_WIDGET(types(w));
      return top_window([&](GtkWidget* t) {
        GtkWidget* menu = gtk_bin_get_child(GTK_BIN(t));
        return menu != nullptr && GTK_IS_MENU(menu) &&
               gtk_menu_get_attach_widget(GTK_MENU(menu)) == combo;
      });
    };
    return {
        {"the wizard's type list", wizard, [=](GtkWidget* w) { tap(GTK_WIDGET(types(w))); }},
        {"the list open", list,
         [=](GtkWidget* popup) {
           GtkWidget* menu = gtk_bin_get_child(GTK_BIN(popup));
           GList* rows = gtk_container_get_children(GTK_CONTAINER(menu));
           // Null when the list has fewer rows than item + 1, in which case the assertion fails
           // instead of the walk below running on a missing row.
           auto* row = static_cast<GtkWidget*>(g_list_nth_data(rows, item));
           g_list_free(rows);
           ASSERT_NE(row, nullptr) << "type " << item << " offered";
           self->shot(popup, shot_name + "-types");
           // The list may open with another row active, so the number of presses is not fixed. Six
           // is the limit at which the check below fails.
           for (int i = 0; i < 6 && GTK_MENU_SHELL(menu)->active_menu_item != row; ++i)
             cnrtest::press_key(popup, GDK_Down);
           ASSERT_EQ(GTK_MENU_SHELL(menu)->active_menu_item, row);
           cnrtest::press_key(popup, GDK_Return);
         }},
        {"the type chosen",
         [=]() -> GtkWidget* {
           // Goes on only once the popup has gone and the combo box reports the chosen row. The
           // wizard is mapped all along, so its presence alone says nothing about the choice.
           GtkWidget* w = list() == nullptr ? wizard() : nullptr;
           return w != nullptr && gtk_combo_box_get_active(types(w)) == item ? w : nullptr;
         },
         [=](GtkWidget* w) {
           GtkNotebook* nb = talvik_wizard_dialog_get_notebook(TALVIK_WIZARD_DIALOG(w));
           // Looked up only now, as the entry to fill is the one mapped for the type just chosen.
           GtkWidget* entry = find_child(gtk_notebook_get_nth_page(nb, 0), [](GtkWidget* c) {
             return GTK_IS_ENTRY(c) && GTK_WIDGET_MAPPED(c);
           });
           ASSERT_NE(entry, nullptr) << "a name to give";
           gtk_entry_set_text(GTK_ENTRY(entry), name.c_str());
           self->shot(w, shot_name + "-type");
           // Comparing with an empty list, instead of testing for emptiness, makes a failure print
           // the texts that cannot be read.
           EXPECT_EQ(unreadable_texts(w), std::vector<std::string>{});
           tap(labelled(w, "Next"));
         }},
    };
  }

  static Script::Step address_page(const std::string& url, const std::string& user,
                                   const std::string& pass, const std::string& shot_name,
                                   MainMenu* self) {
    // Waits for the wizard's current page and not just for the wizard, which is already there
    // while the first page shows. The entries are filled by position: address, user, password.
    return {"the address page",
            [] {
              GtkWidget* w = wizard();
              return w != nullptr &&
                             gtk_notebook_get_current_page(
                                 talvik_wizard_dialog_get_notebook(TALVIK_WIZARD_DIALOG(w))) == 1
                         ? w
                         : nullptr;
            },
            [=](GtkWidget* w) {
              std::vector<GtkWidget*> entries = address_entries(w);
              ASSERT_EQ(entries.size(), 3u);
              gtk_entry_set_text(GTK_ENTRY(entries[0]), url.c_str());
              gtk_entry_set_text(GTK_ENTRY(entries[1]), user.c_str());
              gtk_entry_set_text(GTK_ENTRY(entries[2]), pass.c_str());
              if (!shot_name.empty()) self->shot(w, shot_name + "-address");
              EXPECT_EQ(unreadable_texts(w), std::vector<std::string>{});
              // Says nothing about the outcome: the step that follows has to wait for a refusal, a
              // failed login or the closed wizard.
              tap(labelled(w, "Finish"));
            }};
  }

  // Declared before nginx_, so it is destroyed after it and the served folder outlives the server.
  cnrtest::TempDir www_{"cnrmenuwww"};
  cnrtest::HttpServer nginx_;
  // Null whenever no window exists, which TearDown() checks before destroying it.
  GtkWidget* window_ = nullptr;
  // Belongs to window_ and dies with it, so it is valid only until the window is destroyed or
  // built again.
  GtkWidget* mainview_ = nullptr;
};

std::vector<Script::Step> operator+(std::vector<Script::Step> a,
                                    const std::vector<Script::Step>& b) {
  // The first list is taken by value and extended, so neither operand changes. Lists of steps can
  // thus be chained in the order in which they run.
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Waits for `then` once `gone` has closed: a window under a closing one is
// there all along, and a tap on it is lost until the one on top has gone.
std::function<GtkWidget*()> after(std::function<GtkWidget*()> gone,
                                  std::function<GtkWidget*()> then) {
  // Copies both functions into the result, which the script keeps and calls long after this call
  // has returned.
  return [=]() { return gone() == nullptr ? then() : nullptr; };
}

// Makes the common step that taps one button. The optional before runs first, to check, fill or
// photograph the window.
Script::Step press(const std::string& what, std::function<GtkWidget*()> wait_for,
                   const std::string& button, std::function<void(GtkWidget*)> before = nullptr) {
  return {what, std::move(wait_for), [=](GtkWidget* w) {
            if (before) before(w);
            // Looked up after before has run, since that may pump the main loop and change what is
            // mapped. The tap stays the last action, as a step requires.
            GtkWidget* b = labelled(w, button);
            ASSERT_NE(b, nullptr) << button << " in " << what;
            tap(b);
          }};
}

TEST_F(MainMenu, MenuHoldsItsCommandsAndAboutShowsTheVersion) {
  // The menu is opened by hand here because its items are to be inspected, not run.
  cnrtest::press_key(window_, GDK_F4);
  GtkWidget* menu = main_menu_get_widget();
  ASSERT_TRUE(pump_until([&] { return GTK_WIDGET_MAPPED(menu); }, 5000));
  std::vector<std::string> labels;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* l = kids; l != nullptr; l = l->next) {
    GtkWidget* label = find_child(GTK_WIDGET(l->data),
                                  [](GtkWidget* c) { return GTK_IS_LABEL(c); });
    if (label != nullptr) labels.push_back(gtk_label_get_text(GTK_LABEL(label)));
    // Separators are left out of the height check, which asks for items at least 40 pixels high so
    // that a finger can hit them.
    if (!GTK_IS_SEPARATOR_MENU_ITEM(l->data)) {
      EXPECT_GE(GTK_WIDGET(l->data)->allocation.height, 40);
    }
  }
  g_list_free(kids);
  EXPECT_EQ(labels, (std::vector<std::string>{"Open", "View", "Tools", "Close"}));
  // It drops from the window's title strip, not from where the pointer is.
  gint wx = 0, wy = 0, mx = 0, my = 0;
  // Both origins are in screen coordinates and so can be compared. With the window's top at 0, the
  // menu has to start at 1 to 59.
  gdk_window_get_origin(window_->window, &wx, &wy);
  gdk_window_get_origin(GTK_MENU(menu)->toplevel->window, &mx, &my);
  EXPECT_EQ(mx, wx);
  EXPECT_GT(my, wy);
  EXPECT_LT(my, wy + 60);
  shot(GTK_MENU(menu)->toplevel, "main");
  // Closed again so that run_menu() below finds no open menu when it sends its own F4.
  gtk_menu_popdown(GTK_MENU(menu));
  pump();

  // The expected version is read from the staged file, so the test need not change with each
  // release.
  auto version = cnrtest::read_file(cnrtest::staged("share/cinerra/version.txt"));
  ASSERT_TRUE(version.has_value());
  run_menu({"Tools", "About..."},
           {{"the about dialog", [] { return titled("About Cinerra"); },
             [&](GtkWidget* d) {
               auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), "label"));
               std::string text = gtk_label_get_text(GTK_LABEL(label));
               // Searching backwards from position 0 is a test for a prefix. At most the first 80
               // characters of the version file are compared, so a longer text may be cut in the
               // dialog.
               EXPECT_EQ(text.rfind("Cinerra version: " + version->substr(0, 80), 0), 0u) << text;
               shot(d, "about");
               EXPECT_EQ(unreadable_texts(d), std::vector<std::string>{});
               tap(labelled(d, "Close"));
             }}});
}

TEST_F(MainMenu, SettingsStoreMemoryAndPlayerAndAskForAMissingCard) {
  // No card is in: choosing the card asks; Cancel returns to the dialog,
  // OK keeps the card.
  config_->memory_type = 1;
  // For memory_type 1 is the device and 0 the card; for player_type 1 is the external player. Both
  // start on the value that the dialog is to change.
  config_->player_type = 0;
  auto settings = [] { return titled("Settings"); };
  run_menu({"Tools", "Settings..."},
           {{"the settings", settings,
             [&](GtkWidget* d) {
               shot(d, "settings-memory");
               // The dialog keeps its widgets as named object data, which finds the radio button
               // without depending on its label or place.
               tap(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), "card")));
               tap(labelled(d, "Save"));
             }},
            press("the missing-memory question", note, "Cancel",
                  [&](GtkWidget* n) { shot(n, "settings-question"); }),
            {"the settings again", after(note, settings),
             [&](GtkWidget* d) {
               EXPECT_EQ(config_->memory_type, 1) << "the old choice is back in force";
               auto* nb = GTK_NOTEBOOK(g_object_get_data(G_OBJECT(d), "notebook"));
               gtk_notebook_set_current_page(nb, 1);
               auto* external = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), "external"));
               // The radio button is mapped only when its page has been switched to. The pump
               // after this lets the page settle, so that the tap uses the right position.
               pump_until([&] { return GTK_WIDGET_MAPPED(external); }, 3000);
               pump(200);
               tap(external);
               pump(200);
               auto* command = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), "command"));
               // Choosing the external player has to make its command entry usable; this is
               // checked before the text is set.
               EXPECT_TRUE(GTK_WIDGET_SENSITIVE(command));
               gtk_entry_set_text(GTK_ENTRY(command), "/usr/local/bin/recorder --play");
               shot(d, "settings-player");
               gtk_notebook_set_current_page(nb, 2);
               pump(100);
               shot(d, "settings-theme");
               EXPECT_EQ(unreadable_texts(d), std::vector<std::string>{});
               auto* themes = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), "themes"));
               gchar* active = gtk_combo_box_get_active_text(GTK_COMBO_BOX(themes));
               EXPECT_STREQ(active, "default");
               g_free(active);
               // The card is still the choice in the dialog, so saving asks a second time. Now the
               // answer is OK, and the values below show that card and player were both stored.
               tap(labelled(d, "Save"));
             }},
            press("the question again", note, "OK")});
  EXPECT_EQ(config_->memory_type, 0);
  EXPECT_EQ(config_->player_type, 1);
  GConfClient* gconf = gconf_client_get_default();
  // The values are read from GConf too, since the running configuration alone would not show that
  // they survive a restart.
  EXPECT_EQ(gconf_client_get_int(gconf, "/apps/cinerra/memory_type", nullptr), 0);
  EXPECT_EQ(gconf_client_get_int(gconf, "/apps/cinerra/player_type", nullptr), 1);
  gchar* cmd = gconf_client_get_string(gconf, "/apps/cinerra/player_path", nullptr);
  EXPECT_STREQ(cmd, "/usr/local/bin/recorder --play");
  g_free(cmd);
  g_object_unref(gconf);
}

// Picks the memory in the settings dialog and saves; answers OK to the
// question a missing memory asks.
std::vector<Script::Step> choose_memory(const char* radio, bool asks) {
  // Here radio is the key of the button in the dialog's object data, \"card\" or \"device\". The
  // step keeps the pointer itself, so it has to be a literal or outlive the script.
  std::vector<Script::Step> steps = {
      {"the settings", [] { return titled("Settings"); },
       [=](GtkWidget* d) {
         tap(static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), radio)));
         pump(100);
         tap(labelled(d, "Save"));
       }}};
  // The flag must fit the choice. A step for a question that is never asked fails the script after
  // 20 seconds, and a question without its step would leave a dialog open.
  if (asks) steps.push_back(press("the missing-memory question", note, "OK"));
  return steps;
}

TEST_F(MainMenu, ChosenMemoryIsWhereTheNextDownloadGoes) {
  // Makes 65536 bytes, the length the enclosure below announces. The content is no real video: it
  // is only compared byte by byte after the download.
  std::string video(64 * 1024, 'v');
  ASSERT_TRUE(cnrtest::write_file(www_.file("dl/one.webm"), video));
  ASSERT_TRUE(cnrtest::write_file(
      www_.file("dl/feed.rss"),
      "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Downloads</title>"
      "<link>http://example.org/</link><description>d</description><item><title>one</title>"
      "<guid>one</guid><enclosure url=\"" +
          nginx_.url("/dl/one.webm") +
          "\" length=\"65536\" type=\"video/webm\"/></item>"
          "</channel></rss>\n"));
  // Counted and read with atomic operations, so it does not matter on which thread the engine
  // calls back. The callback takes no captures, as it becomes a plain C function, and gets the
  // counter as its user data.
  int added = 0;
  ASSERT_TRUE(UIC_add_service_from_file(
      SERVICE_TYPE_VODCAST, nginx_.url("/dl/feed.rss").c_str(), nullptr, nullptr,
      [](gint, UIC_service_status_t, gpointer d) { g_atomic_int_inc(static_cast<int*>(d)); },
      &added, const_cast<char*>("Downloads"), nullptr));
  ASSERT_TRUE(pump_until([&] { return g_atomic_int_get(&added) == 1; }));
  GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
  UIC_get_service_ids(SERVICE_TYPE_UNKNOWN, ids, nullptr);
  // The engine started with an empty catalogue, so the service just added must be the only one and
  // index 0 is certain to be it.
  ASSERT_EQ(ids->len, 1u);
  gint service = g_array_index(ids, gint, 0);
  // Emptied before it is used again, so that index 0 holds the channel and not the service's id.
  g_array_set_size(ids, 0);
  UIC_get_channel_ids(service, FALSE, ids, nullptr);
  ASSERT_EQ(ids->len, 1u);
  gint channel = g_array_index(ids, gint, 0);
  g_array_free(ids, TRUE);
  GList* programs = nullptr;
  ASSERT_TRUE(UIC_get_program(service, channel, -1, -1, -1, 0, &programs, nullptr));
  ASSERT_EQ(g_list_length(programs), 1u);
  // The id is copied out first, because the programme it comes from is freed with the list.
  gint program = static_cast<gint>(static_cast<program_data_t*>(programs->data)->programID);
  g_list_free_full(programs,
                   [](gpointer p) { UIC_free_program_data(static_cast<program_data_t*>(p)); });

  int finished = 0;
  // Counts only the report that the programme's content is complete; other states pass unnoticed.
  auto on_download = [](program_data_t*, UIC_download_status_t st, gint, gint, gint, gpointer d) {
    if (st == UIC_DOWNLOAD_STATUS_FINISHED_PROGRAM_CONTENT) g_atomic_int_inc(static_cast<int*>(d));
  };
  // The card, which is not in: the engine now looks for it.
  config_->memory_type = 1;
  run_menu({"Tools", "Settings..."}, choose_memory("card", true));
  ASSERT_EQ(config_->memory_type, 0);
  GError* error = nullptr;
  // The missing card must be reported by the start itself, through its return value and the error.
  // No download is under way after this.
  EXPECT_FALSE(UIC_download_start(service, channel, program, TRUE, on_download, &finished, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->code, CNR_ENGINE_ERROR_MEMORY_NOT_PRESENT);
  g_clear_error(&error);
  // The device memory: the download lands there.
  run_menu({"Tools", "Settings..."}, choose_memory("device", false));
  ASSERT_EQ(config_->memory_type, 1);
  ASSERT_TRUE(UIC_download_start(service, channel, program, TRUE, on_download, &finished, nullptr));
  // Exactly one finish is expected, which also shows that the refused start did not report one.
  ASSERT_TRUE(pump_until([&] { return g_atomic_int_get(&finished) == 1; }, 20000));
  std::vector<std::string> landed;
  // A lambda that calls itself needs a name to call, hence the std::function captured by
  // reference.
  std::function<void(const std::string&)> walk = [&](const std::string& dir) {
    GDir* d = g_dir_open(dir.c_str(), 0, nullptr);
    if (d == nullptr) return;
    while (const gchar* n = g_dir_read_name(d)) {
      std::string path = dir + "/" + n;
      if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR))
        walk(path);
      else if (n[0] != '.' && cnrtest::read_file(path).value_or("") == video)
        landed.push_back(path);
    }
    g_dir_close(d);
  };
  walk(config_->local_download_path);
  EXPECT_EQ(landed.size(), 1u) << "the video in the device memory";
}

TEST_F(MainMenu, ExternalPlayerChosenInTheSettingsPlaysTheNextVideo) {
  // A player that records what it was given.
  std::string played = home_ + "/played";
  std::string player = home_ + "/recording-player";
  ASSERT_TRUE(cnrtest::write_file(player, "#!/bin/sh\nprintf '%s' \"$1\" > " + played + "\n"));
  chmod(player.c_str(), 0755);
  // Starts on the other player, so that the check after the dialog proves the choice was made
  // there.
  config_->player_type = 0;
  run_menu({"Tools", "Settings..."},
           {{"the settings", [] { return titled("Settings"); },
             [&](GtkWidget* d) {
               auto* nb = GTK_NOTEBOOK(g_object_get_data(G_OBJECT(d), "notebook"));
               gtk_notebook_set_current_page(nb, 1);
               auto* external = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), "external"));
               pump_until([&] { return GTK_WIDGET_MAPPED(external); }, 3000);
               pump(200);
               tap(external);
               pump(200);
               auto* command = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), "command"));
               // The %s marks where the video's address goes in the command; the recorded argument
               // below shows that it was filled in.
               gtk_entry_set_text(GTK_ENTRY(command), (player + " %s").c_str());
               tap(labelled(d, "Save"));
             }}});
  ASSERT_EQ(config_->player_type, 1);
  std::string video = nginx_.url("/public/one.webm");
  EXPECT_TRUE(vod_play_uri(video.c_str()));
  // The player is a process of its own and writes in its own time. Until then the file is missing
  // or empty, and value_or turns the missing case into a text that does not match.
  EXPECT_TRUE(pump_until([&] { return cnrtest::read_file(played).value_or("") == video; }, 5000))
      << cnrtest::read_file(played).value_or("(nothing played)");
}

TEST_F(MainMenu, ThemeChosenInTheSettingsIsTheNextStartsTheme) {
  auto settings = [] { return titled("Settings"); };
  run_menu({"Tools", "Settings..."},
           {{"the settings", settings,
             [&](GtkWidget* d) {
               auto* nb = GTK_NOTEBOOK(g_object_get_data(G_OBJECT(d), "notebook"));
               gtk_notebook_set_current_page(nb, 2);
               auto* themes = GTK_COMBO_BOX(g_object_get_data(G_OBJECT(d), "themes"));
               GtkTreeModel* m = gtk_combo_box_get_model(themes);
               GtkTreeIter it;
               for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok;
                    ok = gtk_tree_model_iter_next(m, &it)) {
                 gchar* name = nullptr;
                 gtk_tree_model_get(m, &it, 0, &name, -1);
                 // The theme is chosen by its name in column 0 and not by position, so the order
                 // of installed themes does not matter.
                 if (g_strcmp0(name, "dark") == 0) gtk_combo_box_set_active_iter(themes, &it);
                 g_free(name);
               }
               gchar* active = gtk_combo_box_get_active_text(themes);
               EXPECT_STREQ(active, "dark") << "the second theme is installed";
               g_free(active);
               tap(labelled(d, "Save"));
             }},
            press("the note that the theme comes with the next start", note, "OK",
                  [&](GtkWidget* n) { shot(n, "theme-changed"); })});
  GConfClient* gconf = gconf_client_get_default();
  gchar* stored = gconf_client_get_string(gconf, "/apps/cinerra/current-theme", nullptr);
  g_object_unref(gconf);
  EXPECT_STREQ(stored, "dark");
  g_free(stored);
  // The next start: the window built again over a new cache.
  gtk_widget_destroy(window_);
  // Cleared at once, so that TearDown() does not destroy the window again if the test stops before
  // build_window().
  window_ = nullptr;
  pump();
  // The old theme's images have to go after the widgets that show them and before the theme folder
  // is asked for, so that the stored choice is looked up afresh.
  ui_graphics_cache_free();
  EXPECT_TRUE(g_str_has_suffix(ui_graphics_cache_get_theme_dir(), "/dark"))
      << ui_graphics_cache_get_theme_dir();
  build_window();
  shot(window_, "dark-theme");
}

TEST_F(MainMenu, ExportedSubscriptionsReadBackIntoAnEmptyInstallation) {
  ASSERT_TRUE(cnrtest::write_file(
      www_.file("guide.xml"),
      "<?xml version=\"1.0\"?><tv><channel id=\"one\"><display-name>One</display-name>"
      "</channel></tv>\n"));
  struct Add {
    service_type type;
    std::string path;
    const char* name;
  };
  // One service of each kind that the file has to carry. The ampersand in the second name tests
  // that the export escapes it.
  for (const Add& a : {Add{SERVICE_TYPE_VODCAST, "/public/feed.rss", "Films"},
                       Add{SERVICE_TYPE_PROGRAM_GUIDE, "/guide.xml", "Evening & night"}}) {
    int done = 0;
    ASSERT_TRUE(UIC_add_service_from_file(
        a.type, nginx_.url(a.path).c_str(), nullptr, nullptr,
        [](gint, UIC_service_status_t, gpointer d) { g_atomic_int_inc(static_cast<int*>(d)); },
        &done, const_cast<char*>(a.name), nullptr));
    // The callback writes to a counter that lives only for this round of the loop, so the round
    // must wait for it.
    ASSERT_TRUE(pump_until([&] { return g_atomic_int_get(&done) == 1; })) << a.path;
  }
  auto before = service_titles();
  // The feed shows its own channel title, not the \"Films\" it was added with, while the guide
  // keeps the name it was given.
  ASSERT_EQ(before, (std::vector<std::string>{"Evening & night", "Public films"}));

  // To the device memory, where downloads also go.
  std::string file = std::string(config_->local_download_path) + "/subscriptions.opml";
  run_menu({"Tools", "Export subscriptions..."},
           {press(
               "the export dialog", [] { return titled("Export subscriptions"); }, "Save",
               [&](GtkWidget* d) {
                 auto* name = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(d), "name"));
                 gtk_entry_set_text(GTK_ENTRY(name), "subscriptions.opml");
                 shot(d, "export");
               })});
  // The message in the log marks the end of the export; only then is the file read.
  ASSERT_TRUE(pump_until([&] { return logged("Subscriptions exported"); }, 5000));
  auto text = cnrtest::read_file(file);
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find("Evening &amp; night"), std::string::npos) << *text;

  // Everything goes; the file brings it back.
  GArray* ids = g_array_new(FALSE, FALSE, sizeof(gint));
  UIC_get_service_ids(SERVICE_TYPE_UNKNOWN, ids, nullptr);
  for (guint i = 0; i < ids->len; ++i) UIC_remove_service(g_array_index(ids, gint, i), nullptr);
  g_array_free(ids, TRUE);
  // Makes sure that nothing is left, so that whatever appears later can only have come from the
  // file.
  ASSERT_EQ(service_titles(), std::vector<std::string>{});
  run_menu({"Tools", "Import subscriptions..."},
           {press(
               "the import dialog", [] { return titled("Import subscriptions"); }, "OK",
               [&](GtkWidget* d) {
                 auto* v = GTK_TREE_VIEW(g_object_get_data(G_OBJECT(d), "files"));
                 GtkTreeModel* m = gtk_tree_view_get_model(v);
                 GtkTreeIter it;
                 for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok;
                      ok = gtk_tree_model_iter_next(m, &it)) {
                   gchar* path = nullptr;
                   gtk_tree_model_get(m, &it, 1, &path, -1);
                   // Column 1 holds the file's full path. Only the row of the file exported above
                   // is selected, whatever else lies in the folder.
                   if (file == path)
                     gtk_tree_selection_select_iter(gtk_tree_view_get_selection(v), &it);
                   g_free(path);
                 }
                 shot(d, "import");
               })});
  // The import adds the services in the background, so the test waits for the same titles as
  // before and for the note to be gone.
  EXPECT_TRUE(pump_until([&] { return service_titles() == before && note() == nullptr; }, 20000))
      << ::testing::PrintToString(service_titles());
}

// The wizard's address check.
struct AddressCase {
  const char* address;
  bool accepted;
};
// Needs neither window nor engine, so it does not use the MainMenu fixture.
class WizardAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(WizardAddress, TakesWebAddressesOnly) {
  EXPECT_EQ(service_wizard_address_accepted(GetParam().address) != FALSE, GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WizardAddress,
    testing::Values(AddressCase{"http://", false}, AddressCase{"http://a", true},
                    AddressCase{"HTTP://a", true}, AddressCase{"https://example.org/feed", true},
                    AddressCase{"HtTpS://x", true}, AddressCase{"https://", false},
                    AddressCase{"ftp://example.org/feed", false},
                    AddressCase{"file:///etc/passwd", false},
                    AddressCase{"example.org/feed", false}, AddressCase{"", false}),
    [](const testing::TestParamInfo<AddressCase>& i) {
      // Test names must differ, and addresses may look alike once reduced to letters a name can
      // hold. The index at the end keeps them apart.
      return cnrtest::case_name(std::string(i.param.address) + (i.param.accepted ? " yes" : " no") +
                                " " + std::to_string(i.index));
    });

TEST_F(MainMenu, WizardAddsFeedsRefusesBadAddressesAndComesBackAfterAFailedLogin) {
  auto services = [] { return titled("Services"); };
  std::string pub = nginx_.url("/public/feed.rss");
  std::string priv = nginx_.url("/private/feed.rss");
  run_menu(
      {"Tools", "Services..."},
      std::vector<Script::Step>{press("the services dialog", services, "Add",
                                      [&](GtkWidget* d) { shot(d, "services-empty"); })} +
          wizard_address("ftp://example.org/feed", "", "", "wizard", this) +
          std::vector<Script::Step>{
              {"the refusal",
               [&] {
                 // The wizard stays open after a refusal, so its window cannot show that anything
                 // happened. The logged message does.
                 return logged(dgettext("cinerra", "qtn_cinerra_info_service_url_required"))
                            ? wizard()
                            : nullptr;
               },
               [&](GtkWidget* w) {
                 std::vector<GtkWidget*> e = address_entries(w);
                 ASSERT_EQ(e.size(), 3u);
                 EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(e[0])), "ftp://example.org/feed")
                     << "entries kept";
                 gtk_entry_set_text(GTK_ENTRY(e[0]), priv.c_str());
                 gtk_entry_set_text(GTK_ENTRY(e[2]), "wrong");
                 tap(labelled(w, "Finish"));
               }},
              {"the wizard back after the failed login",
               [&] {
                 // The message alone is not enough: a tap would be lost while a note still covers
                 // the wizard.
                 return logged(
                            dgettext("cinerra", "qtn_cinerra_info_feed_requires_authentication")) &&
                                note() == nullptr
                            ? wizard()
                            : nullptr;
               },
               [&](GtkWidget* w) {
                 std::vector<GtkWidget*> e = address_entries(w);
                 ASSERT_EQ(e.size(), 3u);
                 EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(e[0])), priv) << "entries kept";
                 EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(e[2])), "wrong");
                 shot(w, "wizard-retry");
                 // Only the login is filled in; the address is still the one kept from the failed
                 // try.
                 gtk_entry_set_text(GTK_ENTRY(e[1]), "viewer");
                 gtk_entry_set_text(GTK_ENTRY(e[2]), "secret");
                 tap(labelled(w, "Finish"));
               }},
              press(
                  "the services dialog with the members' feed",
                  [&] { return wizard() == nullptr && note() == nullptr ? services() : nullptr; },
                  "Add",
                  [&](GtkWidget* d) {
                    // The feed can be in place a little before its message is logged, so the check
                    // allows up to three seconds.
                    EXPECT_TRUE(pump_until(
                        [&] {
                          return logged(
                              dgettext("cinerra", "qtn_cinerra_service_successfully_added"));
                        },
                        3000));
                    shot(d, "service-added");
                  }),
          } +
          wizard_address(pub, "", "", "", this) +
          std::vector<Script::Step>{press(
              "the services dialog with both feeds",
              [&] {
                // Waiting for two services makes sure that the second add is complete before the
                // dialog is closed.
                return wizard() == nullptr && note() == nullptr && service_titles().size() == 2
                           ? services()
                           : nullptr;
              },
              "Close", [&](GtkWidget* d) { shot(d, "services-two"); })});
  EXPECT_EQ(service_titles(), (std::vector<std::string>{"Members' films", "Public films"}));
  // The feeds also have to be in the main view, not only in the engine.
  EXPECT_EQ(feed_rows(), (std::vector<std::string>{"Members' films", "Public films"}));
}

TEST_F(MainMenu, HttpsAddressIsTakenAndTheNoteCanBeCancelled) {
  // A server that takes the connection and never answers: the address is
  // taken (the note shows), and the note's Cancel ends the add and the
  // wizard comes back with the address for another try.
  int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  // The port is left at 0, so the kernel picks a free one; getsockname() below then reads which it
  // was.
  ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // The kernel completes connections for a listening socket by itself. The client therefore gets
  // through, sends its first bytes and waits for a reply, as accept() is never called.
  ASSERT_EQ(listen(silent, 4), 0);
  ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&at), &len), 0);
  // The scheme is in capitals on purpose, so the wizard has to take it whatever its case.
  std::string address = "HTTPS://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/feed.rss";
  auto services = [] { return titled("Services"); };
  run_menu(
      {"Tools", "Services..."},
      std::vector<Script::Step>{press("the services dialog", services, "Add")} +
          wizard_address(address, "", "", "", this) +
          std::vector<Script::Step>{
              press("the progress note", note, "Cancel",
                    [&](GtkWidget* n) { shot(n, "progress"); }),
              press(
                  "the wizard again", [] { return note() == nullptr ? wizard() : nullptr; },
                  "Cancel",
                  [&](GtkWidget* w) {
                    GtkNotebook* nb = talvik_wizard_dialog_get_notebook(TALVIK_WIZARD_DIALOG(w));
                    GtkWidget* url = find_child(gtk_notebook_get_nth_page(nb, 1),
                                                [](GtkWidget* c) { return GTK_IS_ENTRY(c); });
                    EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(url)), address) << "entries kept";
                  }),
              press(
                  "the services dialog",
                  [] { return wizard() == nullptr ? titled("Services") : nullptr; }, "Close")});
  EXPECT_EQ(service_titles(), std::vector<std::string>{});
  // Kept open until here, since closing it earlier would end the connection and the note could go
  // away without Cancel.
  close(silent);
}

// Types text into the widget with the keyboard focus, key by key.
void type_text(GtkWidget* window, const std::string& text) {
  // Takes one byte for one key, which is right for ASCII such as an address. A character of
  // several UTF-8 bytes would come out as several wrong ones.
  for (char c : text) {
    guint key = gdk_unicode_to_keyval(static_cast<guchar>(c));
    // The position -1, -1 leaves the pointer where it is, so typing does not move it over other
    // widgets.
    gdk_test_simulate_key(window->window, -1, -1, key, static_cast<GdkModifierType>(0),
                          GDK_KEY_PRESS);
    gdk_test_simulate_key(window->window, -1, -1, key, static_cast<GdkModifierType>(0),
                          GDK_KEY_RELEASE);
  }
  pump();
}

// From an empty first start to watching: the menu key, the services
// dialog, the wizard with the address typed in, then the new feed's video
// in the Internet videos view, tapped to stream in the chosen player.
TEST_F(MainMenu, ANewUserSubscribesToAFeedAndWatchesItFromTheWindowAlone) {
  ASSERT_EQ(service_titles(), std::vector<std::string>{});
  ASSERT_TRUE(cnrtest::write_file(
      www_.file("new/feed.rss"),
      "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Evening films</title>"
      "<link>http://example.org/</link><description>Films</description><item>"
      "<title>The first film</title><guid>first</guid><enclosure url=\"" +
          nginx_.url("/new/first.webm") +
          "\" length=\"1\" type=\"video/webm\"/></item></channel></rss>\n"));
  std::string address = nginx_.url("/new/feed.rss");
  // The typed part is cut off after this prefix, so the address has to begin with it.
  ASSERT_EQ(address.rfind("http://", 0), 0u);
  auto services = [] { return titled("Services"); };
  run_menu({"Tools", "Services..."},
           {press("the services dialog", services, "Add"),
            {"the wizard", wizard, [](GtkWidget* w) { tap(labelled(w, "Next")); }},
            {"the address page",
             [] {
               GtkWidget* w = wizard();
               return w != nullptr &&
                              gtk_notebook_get_current_page(
                                  talvik_wizard_dialog_get_notebook(TALVIK_WIZARD_DIALOG(w))) == 1
                          ? w
                          : nullptr;
             },
             [&](GtkWidget* w) {
               GtkNotebook* nb = talvik_wizard_dialog_get_notebook(TALVIK_WIZARD_DIALOG(w));
               GtkWidget* url = find_child(gtk_notebook_get_nth_page(nb, 1),
                                           [](GtkWidget* c) { return GTK_IS_ENTRY(c); });
               // A tap gives the entry the keyboard focus, which the typed keys need. The End key
               // then puts the cursor behind the prefix.
               tap(url);
               pump();
               // The address starts as "http://", where the typing goes on.
               cnrtest::press_key(w, GDK_End);
               type_text(w, address.substr(strlen("http://")));
               EXPECT_EQ(gtk_entry_get_text(GTK_ENTRY(url)), address);
               shot(w, "wizard-typed");
               tap(labelled(w, "Finish"));
             }},
            press(
                "the services dialog with the feed",
                [&] {
                  return wizard() == nullptr && note() == nullptr && service_titles().size() == 1
                             ? services()
                             : nullptr;
                },
                "Close")});
  ASSERT_EQ(service_titles(), std::vector<std::string>{"Evening films"});

  // Tapping the header of the preview pane opens the full view, as a user would do it.
  tap(PREVIEW_PANE(vodcast->preview_widget)->header);
  ASSERT_TRUE(pump_until(
      [&] {
        return main_view_get_current_view_id(MAIN_VIEW(mainview_)) == INTERNETVIDEOS_VIEW_ID &&
               note() == nullptr;
      },
      5000))
      << "the view opens without asking to refresh: the feed has its video";
  GtkTreeModel* m = vodcast->treeModel;
  GtkTreeIter feed, video;
  ASSERT_TRUE(gtk_tree_model_get_iter_first(m, &feed));
  // Feeds are the top-level rows and their videos the children, so the first child of the first
  // row is the feed's only video.
  ASSERT_TRUE(gtk_tree_model_iter_children(m, &video, &feed));
  gchar* title = nullptr;
  gtk_tree_model_get(m, &video, VOD_COL_SHOWN_TITLE, &title, -1);
  EXPECT_STREQ(title, "The first film");
  g_free(title);

  // The video streams in the player the settings name.
  std::string played = home_ + "/played";
  std::string player = home_ + "/recording-player";
  ASSERT_TRUE(cnrtest::write_file(player, "#!/bin/sh\nprintf '%s' \"$1\" > " + played + "\n"));
  chmod(player.c_str(), 0755);
  // Set directly in the configuration, as the settings dialog has its own test.
  config_->player_type = 1;
  // The command is a string on the heap that the configuration holds, so the old one is freed and
  // replaced by a copy.
  g_free(config_->player_cmd);
  config_->player_cmd = g_strdup((player + " %s").c_str());
  GtkTreeView* tree = GTK_TREE_VIEW(vodcast->treeView);
  GtkTreePath* path = gtk_tree_model_get_path(m, &video);
  // The video's row is laid out only when its feed is expanded, so the pump must come before its
  // cell area is read.
  gtk_tree_view_expand_to_path(tree, path);
  pump(200);
  GdkRectangle r;
  gtk_tree_view_get_cell_area(tree, path, vodcast->stream_column, &r);
  gtk_tree_path_free(path);
  shot(window_, "new-user-feed");
  // A cell is no widget, so tap() cannot be used. The cell area is measured in the tree's bin
  // window, and the click goes there with the same coordinates.
  GdkWindow* bin = gtk_tree_view_get_bin_window(tree);
  gdk_test_simulate_button(bin, r.x + r.width / 2, r.y + r.height / 2, 1,
                           static_cast<GdkModifierType>(0), GDK_BUTTON_PRESS);
  gdk_test_simulate_button(bin, r.x + r.width / 2, r.y + r.height / 2, 1,
                           static_cast<GdkModifierType>(0), GDK_BUTTON_RELEASE);
  EXPECT_TRUE(pump_until(
      [&] { return cnrtest::read_file(played).value_or("") == nginx_.url("/new/first.webm"); },
      5000))
      << cnrtest::read_file(played).value_or("(nothing played)");
}

// A guide of two channels with programmes of three hours from a day and a
// half before now to a day and a half after, whatever the time of day;
// "at 0" began an hour and a half ago, far from its ends.
std::string guide_around(const std::string& prefix, time_t now) {
  std::string g = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<tv>\n";
  for (const char* c : {"One", "Two"})
    g += std::string("<channel id=\"") + c + "\"><display-name>" + prefix + " " + c +
         "</display-name></channel>\n";
  for (const char* c : {"One", "Two"})
    for (int i = -12; i <= 12; ++i) {
      // Each programme begins where the one before ends. With now at 12:00, number 0 runs from
      // 10:30 to 13:30 and number 1 from 13:30 to 16:30.
      time_t start = now - 5400 + i * 10800, stop = start + 10800;
      char a[32], b[32];
      // Written in UTC with its offset, so the guide is right in any time zone. gmtime() reuses
      // one buffer, so each result is formatted before the next call.
      strftime(a, sizeof a, "%Y%m%d%H%M%S +0000", gmtime(&start));
      strftime(b, sizeof b, "%Y%m%d%H%M%S +0000", gmtime(&stop));
      g += std::string("<programme start=\"") + a + "\" stop=\"" + b + "\" channel=\"" + c +
           "\"><title>" + c + " at " + std::to_string(i) + "</title></programme>\n";
    }
  return g + "</tv>\n";
}

// The number of the programme of guide_around() the guide view's cursor
// starts on: the one on air, or before 06:00 (a guide day runs from 06:00
// to 06:00, so the one on air belongs to the day before) the one running
// at the start of today's guide day.
int programme_shown_first(time_t now) {
  struct tm t;
  localtime_r(&now, &t);
  t.tm_hour = 6;
  t.tm_min = t.tm_sec = 0;
  // Lets mktime() find out for itself whether summer time holds at 06:00, which may differ from
  // now.
  t.tm_isdst = -1;
  time_t at = std::max(now, mktime(&t));
  // The time passed since number 0 began, in whole programmes. At 12:00 that is 5400 / 10800, so
  // 0. At 04:00 the time used is 06:00, giving 12600 / 10800, so 1.
  return static_cast<int>((at - (now - 5400)) / 10800);
}

std::vector<std::string> column_titles(GtkWidget* list, int column) {
  std::vector<std::string> out;
  GtkTreeModel* m = gtk_tree_view_get_model(GTK_TREE_VIEW(list));
  GtkTreeIter it;
  // Reads the top-level rows in their order, with an empty string for a missing text, so an index
  // here is also the row's index in the list.
  for (gboolean ok = gtk_tree_model_get_iter_first(m, &it); ok;
       ok = gtk_tree_model_iter_next(m, &it)) {
    gchar* t = nullptr;
    gtk_tree_model_get(m, &it, column, &t, -1);
    out.push_back(t != nullptr ? t : "");
    g_free(t);
  }
  return out;
}

// A new user adds a program guide and an Internet TV guide by their
// addresses, choosing the type from the wizard's list, and finds each in
// its view: the guide's channels with their programmes, the Internet TV
// pane with what is on now on each channel.
TEST_F(MainMenu, WizardAddsAGuideAndInternetTvThatShowTheirChannelsAndProgrammes) {
  // Taken once and used for both guides and for the expected programme, so that they agree however
  // long the wizard takes, within the hour and a half number 0 still runs.
  time_t now = time(nullptr);
  ASSERT_TRUE(cnrtest::write_file(www_.file("guide.xml"), guide_around("Loopback", now)));
  ASSERT_TRUE(cnrtest::write_file(www_.file("tv.xml"), guide_around("Web TV", now)));
  auto services = [] { return titled("Services"); };
  auto with = [&](size_t n) {
    // The inner function is kept by the script after with() has returned, so it holds its own
    // copies of the count and of services.
    return [=, this]() -> GtkWidget* {
      return wizard() == nullptr && note() == nullptr && service_titles().size() == n ? services()
                                                                                      : nullptr;
    };
  };
  run_menu({"Tools", "Services..."},
           std::vector<Script::Step>{press("the services dialog", services, "Add")} +
               wizard_type(2, "Evening guide", "wizard-guide", this) +
               std::vector<Script::Step>{
                   address_page(nginx_.url("/guide.xml"), "", "", "wizard-guide", this),
                   press("the services dialog with the guide", with(1), "Add")} +
               wizard_type(1, "Web TV", "wizard-tv", this) +
               std::vector<Script::Step>{
                   address_page(nginx_.url("/tv.xml"), "", "", "wizard-tv", this),
                   press("the services dialog with both", with(2), "Close", [&](GtkWidget* d) {
                     auto* nb = GTK_NOTEBOOK(g_object_get_data(G_OBJECT(d), "notebook"));
                     gtk_notebook_set_current_page(nb, 2);
                     shot(d, "services-guide");
                     gtk_notebook_set_current_page(nb, 1);
                     shot(d, "services-tv");
                   })});
  ASSERT_EQ(service_titles(), (std::vector<std::string>{"Evening guide", "Web TV"}));

  FullviewPage *guide = nullptr, *tv = nullptr;
  // The panes are told apart by their service type and not by their place in the list.
  for (GList* l = MAIN_VIEW(mainview_)->fullview_list; l != nullptr; l = l->next) {
    auto* page = static_cast<FullviewPage*>(l->data);
    if (page->service_type == SERVICE_TYPE_PROGRAM_GUIDE) guide = page;
    if (page->service_type == SERVICE_TYPE_LIVETV) tv = page;
  }
  ASSERT_NE(guide, nullptr) << "the guide has its pane";
  ASSERT_NE(tv, nullptr) << "Internet TV has its pane";
  shot(window_, "guides-panes");

  // Internet TV: the pane lists each channel with its programme on now.
  LiveTVPage* live = video_remote_view_get_livetv_page(video_remote_view_of_page(tv));
  ASSERT_NE(live, nullptr);
  VrLiveTVState state{};
  ASSERT_TRUE(pump_until(
      [&] {
        // The state is fetched anew on each try, as the list appears only when the pane has been
        // filled.
        vr_livetv_get_state(VR_LIVETV(live->contents), &state);
        return state.preview_list != nullptr;
      },
      10000));
  std::vector<std::string> rows;
  for (const std::string& markup : column_titles(state.preview_list, 2)) {
    gchar* text = nullptr;
    // Column 2 holds Pango markup. Parsing it leaves the plain text, so the check does not depend
    // on fonts and colours.
    ASSERT_TRUE(pango_parse_markup(markup.c_str(), -1, 0, nullptr, &text, nullptr, nullptr));
    rows.push_back(text);
    g_free(text);
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"One at 0\nWeb TV One", "Two at 0\nWeb TV Two"}));

  // The guide: its view opens from the pane's title bar on its channels,
  // each list on the programme on air (or the first of today's guide day).
  tap(PREVIEW_PANE(guide->paneview)->header);
  auto* w = static_cast<epg_widgets_t*>(guide->user_data);
  ASSERT_TRUE(pump_until([&] { return w->activated; }, 5000));
  pump(300);
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w->ch_title[0])), "Loopback One");
  EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(w->ch_title[1])), "Loopback Two");
  for (int i = 0; i < 2; ++i) {
    auto titles = column_titles(w->list_view[i], EPG_COL_TITLE);
    // Computed from the same time as the guide, so the test gives the right answer before 06:00 as
    // well.
    std::string on_air = std::string(i == 0 ? "One" : "Two") + " at " +
                         std::to_string(programme_shown_first(now));
    EXPECT_NE(std::find(titles.begin(), titles.end(), on_air), titles.end())
        << ::testing::PrintToString(titles);
    GtkTreePath* path = nullptr;
    gtk_tree_view_get_cursor(GTK_TREE_VIEW(w->list_view[i]), &path, nullptr);
    ASSERT_NE(path, nullptr);
    // The cursor's path gives a row number, which fits titles because both count the top-level
    // rows from the start.
    EXPECT_EQ(titles[gtk_tree_path_get_indices(path)[0]], on_air);
    gtk_tree_path_free(path);
  }
  shot(window_, "guide-view");
  cnrtest::press_key(window_, GDK_Escape);
  EXPECT_FALSE(w->activated);
}

// Remove after Details acts on the row still chosen: the pass between them
// rebuilds the rows and keeps the choice.
TEST_F(MainMenu, ServicesAreDisabledAndRemoved) {
  for (const char* path : {"/public/feed.rss", "/private/feed.rss"}) {
    int done = 0;
    // Both feeds get the login, although only the private one asks for it.
    ASSERT_TRUE(UIC_add_service_from_file(
        SERVICE_TYPE_VODCAST, nginx_.url(path).c_str(), "viewer", "secret",
        [](gint, UIC_service_status_t, gpointer d) { g_atomic_int_inc(static_cast<int*>(d)); },
        &done, const_cast<char*>("Films"), nullptr));
    ASSERT_TRUE(pump_until([&] { return g_atomic_int_get(&done) == 1; }));
  }
  ASSERT_EQ(service_titles(), (std::vector<std::string>{"Members' films", "Public films"}));
  auto services = [] { return titled("Services"); };
  auto row_view = [](GtkWidget* d) {
    auto* nb = GTK_NOTEBOOK(g_object_get_data(G_OBJECT(d), "notebook"));
    GtkWidget* page = gtk_notebook_get_nth_page(nb, 0);
    return GTK_TREE_VIEW(find_child(page, [](GtkWidget* c) { return GTK_IS_TREE_VIEW(c); }));
  };
  // Taps the middle of a cell in the tree's bin window, the window in which the cell area is
  // measured.
  auto tap_cell = [](GtkTreeView* v, int row, int column) {
    GtkTreePath* p = gtk_tree_path_new_from_indices(row, -1);
    GdkRectangle r;
    gtk_tree_view_get_cell_area(v, p, gtk_tree_view_get_column(v, column), &r);
    gtk_tree_path_free(p);
    EXPECT_GE(r.height, 40) << "rows a finger can hit";
    GdkWindow* bin = gtk_tree_view_get_bin_window(v);
    gdk_test_simulate_button(bin, r.x + r.width / 2, r.y + r.height / 2, 1,
                             static_cast<GdkModifierType>(0), GDK_BUTTON_PRESS);
    gdk_test_simulate_button(bin, r.x + r.width / 2, r.y + r.height / 2, 1,
                             static_cast<GdkModifierType>(0), GDK_BUTTON_RELEASE);
  };
  std::string first_name;
  run_menu(
      {"Tools", "Services..."},
      {press("no row chosen", services, "Details"),
       {"the services dialog",
        [&] {
          // The dialog is open before and after, so the logged message is what shows that Details
          // was refused without a chosen row.
          return logged(dgettext("cinerra", "qtn_cinerra_mainview_no_row_selected")) ? services()
                                                                                     : nullptr;
        },
        [&](GtkWidget* d) {
          GtkTreeView* v = row_view(d);
          tap_cell(v, 0, 0);  // the first row's enable toggle
        }},
       {"the first service off",
        [&] {
          auto t = service_titles();
          // Counts services marked as off in the engine, so the step waits until the toggle has
          // taken effect and not just been drawn.
          return std::count_if(t.begin(), t.end(),
                               [](auto& s) { return s.find("(off)") != std::string::npos; }) == 1
                     ? services()
                     : nullptr;
        },
        [&](GtkWidget* d) {
          shot(d, "services-disabled");
          EXPECT_EQ(unreadable_texts(d), std::vector<std::string>{});
          GtkTreeView* v = row_view(d);
          // The second row is chosen because the first is now disabled; the end of the test can
          // then tell which of the two was removed.
          tap_cell(v, 1, 1);  // choose the second row
          pump(200);
          tap(labelled(d, "Details"));
        }},
       press(
           "the details",
           [] { return titled(dgettext("cinerra", "qtn_cinerra_service_details_dialog")); }, "OK",
           [&](GtkWidget* d) { shot(d, "service-details"); }),
       press("the services dialog",
             after([] { return titled(dgettext("cinerra", "qtn_cinerra_service_details_dialog")); },
                   services),
             "Remove"),
       press("the question", note, "OK",
             [&](GtkWidget* n) {
               shot(n, "remove-question");
               EXPECT_EQ(unreadable_texts(n), std::vector<std::string>{});
               const gchar* text = talvik_note_get_description(TALVIK_NOTE(n));
               // Both titles contain \"films\", so this shows that the question names a service
               // without depending on the order of the rows.
               EXPECT_NE(std::string(text).find("films"), std::string::npos) << text;
             }),
       press(
           "the services dialog after the removal",
           [&] { return note() == nullptr && service_titles().size() == 1 ? services() : nullptr; },
           "Close")});
  auto left = service_titles();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].find("(off)"), std::string::npos)
      << "the disabled one stays, the chosen one went";
  // One feed was removed and the other is disabled, so the view must be empty although the engine
  // still knows a service.
  EXPECT_EQ(feed_rows(), std::vector<std::string>{}) << "a disabled feed has no rows";
}

}  // namespace
