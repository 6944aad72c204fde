// The add-service wizard with a real media server: minidlna on loopback in
// the test's private network namespace, found by the UPnP plug-in's search
// from the wizard's Search button, and its connection checked by the
// plug-in before the wizard finishes. The wizard runs on Xvfb with real
// taps, GDK threads on as in main.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "ci_fixture.h"
#include "cnr_paths.h"
#include "services_wizard.h"
#include "talvik.h"
#include "ui_test_util.h"
#include "upnp_servers.h"

namespace {

using cnrtest::pump;
using cnrtest::pump_until;
using upnptest::Kind;

upnptest::Media* media = nullptr;
upnptest::Server* server = nullptr;

void tap(GtkWidget* w) {
  gint x = w->allocation.x + w->allocation.width / 2,
       y = w->allocation.y + w->allocation.height / 2;
  if (!GTK_WIDGET_NO_WINDOW(w)) x = w->allocation.width / 2, y = w->allocation.height / 2;
  for (GdkEventType t : {GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE})
    gdk_test_simulate_button(w->window, x, y, 1, static_cast<GdkModifierType>(0), t);
}

class WizardServers : public citest::ControllerBase {
 protected:
  static void SetUpTestSuite() {
    if (!upnptest::netns().ready || media != nullptr) return;
    ASSERT_TRUE(citest::use_installed_description("upnp.gconf.xml"));
    media = new upnptest::Media(1);
    ASSERT_TRUE(media->ok());
    server = new upnptest::Server(Kind::kMinidlna, *media);
    ASSERT_TRUE(server->start());
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
    delete media;
    media = nullptr;
  }

  void SetUp() override {
    SERVERS_OR_SKIP();
    // The controller's set-up waits in a plain main loop: before the GDK
    // lock is the main thread's.
    ControllerBase::SetUp();
    ASSERT_TRUE(cnrtest::ui_init());
    ASSERT_TRUE(uic_vr_init());
    log_ = std::string(g_get_home_dir()) + "/wizard-messages.log";
    g_unlink(log_.c_str());
    g_setenv("TALVIK_MESSAGE_LOG", log_.c_str(), TRUE);
    window_ = talvik_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window_), 800, 480);
    gtk_widget_show_all(window_);
    pump();
  }
  void TearDown() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
    pump();
    g_unsetenv("TALVIK_MESSAGE_LOG");
    ControllerBase::TearDown();
  }

  bool logged(const std::string& text) {
    for (const std::string& l : cnrtest::lines_of(log_))
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  std::string log_;
  GtkWidget* window_ = nullptr;
};

// What the test does while the wizard runs its own loop: one step per tick
// of a main-loop timer, each when its condition holds.
struct WizardRun {
  services_wizard_t* w;
  std::function<bool(services_wizard_t*)> step;  // FALSE when done
};

gboolean act_in_wizard(gpointer data) {
  auto* r = static_cast<WizardRun*>(data);
  return r->step(r->w) ? TRUE : FALSE;
}

// The entry of the first plug-in parameter of that type.
GtkWidget* entry_of(services_wizard_t* w, gint type) {
  for (GList* l = w->entries; l != nullptr; l = l->next)
    if (GPOINTER_TO_INT(g_object_get_data(G_OBJECT(l->data), "cnr-parameter-type")) == type)
      return GTK_WIDGET(l->data);
  return nullptr;
}

void finish(services_wizard_t* w) {
  tap(talvik_wizard_dialog_get_button(TALVIK_WIZARD_DIALOG(w->wizard), "finish"));
}

TEST_F(WizardServers, ServerFoundBySearchIsCheckedBeforeTheWizardFinishes) {
  services_wizard_t* w = new_service_wizard_create(GTK_WINDOW(window_));
  ASSERT_NE(w->modules_combo, nullptr) << "the UPnP plug-in is installed";
  gtk_combo_box_set_active(GTK_COMBO_BOX(w->services_combo), 3);
  pump(200);
  cnrtest::save_screenshot(w->wizard, cnrtest::build_dir() + "/wizard-server-type.png");
  auto* found = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(w->wizard), "cnr-found-combo"));
  auto* search = static_cast<GtkWidget*>(
      g_object_get_data(G_OBJECT(w->wizard), "cnr-search-button"));
  ASSERT_NE(found, nullptr) << "a plug-in that can search offers it";
  ASSERT_NE(search, nullptr);
  gtk_notebook_set_current_page(GTK_NOTEBOOK(w->notebook), 1);
  pump(200);
  EXPECT_GE(search->allocation.height, 40);

  std::string failure;
  int stage = 0, searches = 0;
  gint64 since = g_get_monotonic_time();
  auto give_up = [&](services_wizard_t* w, const std::string& why) {
    failure = why;
    gtk_dialog_response(GTK_DIALOG(w->wizard), GTK_RESPONSE_CANCEL);
    return false;
  };
  WizardRun run{
      w, [&](services_wizard_t* w) {
        gint64 waited = g_get_monotonic_time() - since;
        if (stage == 0) {
          // The server answers the search within a few rounds.
          gchar* t = gtk_combo_box_get_active_text(GTK_COMBO_BOX(found));
          bool seen = t != nullptr && std::string(t).find("Test MiniDLNA") == 0;
          g_free(t);
          if (!seen) {
            if (searches > 0 && waited < 3 * G_USEC_PER_SEC) return true;
            if (++searches > 5) return give_up(w, "minidlna was not found");
            since = g_get_monotonic_time();
            tap(search);
            return true;
          }
          cnrtest::save_screenshot(w->wizard, cnrtest::build_dir() + "/wizard-servers.png");
          EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry_of(w, SERVICE_PARAMETER_IP_ADDRESS))),
                       "127.0.0.1");
          EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(entry_of(w, SERVICE_PARAMETER_UDP_PORT))),
                       "18200");
          // A port where no server is: the check refuses, the wizard stays.
          gtk_entry_set_text(GTK_ENTRY(entry_of(w, SERVICE_PARAMETER_UDP_PORT)), "18299");
          stage = 1;
          since = g_get_monotonic_time();
          finish(w);
          return true;
        }
        if (!logged("banner: ")) {
          if (waited > 30 * G_USEC_PER_SEC)
            return give_up(w, "no refusal for a port without a server");
          return true;
        }
        gtk_entry_set_text(GTK_ENTRY(entry_of(w, SERVICE_PARAMETER_UDP_PORT)), "18200");
        finish(w);
        return false;
      }};
  gdk_threads_add_timeout(200, act_in_wizard, &run);
  service_settings_t* s = new_service_wizard_run(w);
  ASSERT_EQ(failure, "");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->s_type, SERVICE_TYPE_VIDEOREMOTE);
  EXPECT_STREQ(s->s_name, "Test MiniDLNA") << "named after the server";
  std::string address, port;
  for (GList* l = s->service_parameters; l != nullptr; l = l->next) {
    auto* p = static_cast<service_parameter_t*>(l->data);
    if (g_strcmp0(p->key, "server_address") == 0) address = p->value != nullptr ? p->value : "";
    if (g_strcmp0(p->key, "server_port") == 0) port = p->value != nullptr ? p->value : "";
  }
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_EQ(port, "18200");
  service_wizard_free_settings(s);
  new_service_wizard_destroy(w);
}

}  // namespace
