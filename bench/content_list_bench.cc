// Opening a folder of 1,000 videos with thumbnails in the media-server
// content page, from the place chosen to the list drawn: the first time
// (every thumbnail asked of minidlna) and again with the thumbnail cache
// warm, beside the limit of 300 ms for the second time. minidlna serves
// GStreamer-made videos with their covers in a private network namespace
// (root), through the installed UPnP plug-in; the page is on the harness's
// Xvfb. Needs the staged installation (ctest -R stage_install).
//   bench_content_list          (BENCH_FILES, default 1000; BENCH_RUNS, default 5)
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ci_fixture.h"
#include "ui_test_util.h"
#include "upnp_servers.h"
#include "vr_content_list.h"
#include "vr_content_list_private.h"

namespace {

constexpr double kLimitMs = 300;

int env_int(const char* name, int fallback) {
  const char* v = g_getenv(name);
  return v != nullptr && atoi(v) > 0 ? atoi(v) : fallback;
}

class ContentListBench : public citest::ControllerBase {
 protected:
  void SetUp() override {
    SERVERS_OR_SKIP();
    ASSERT_TRUE(cnrtest::ui_init());
    files_ = env_int("BENCH_FILES", 1000);
    cnrtest::gdk_unlock_checked();
    ControllerBase::SetUp();
    std::string description = std::string(CNR_CI_DESCDIR) + "/upnp.gconf.xml";
    citest::unload_descriptions();
    ASSERT_TRUE(citest::load_description_file(description));
    gst_init(nullptr, nullptr);
    media_ = std::make_unique<upnptest::Media>(files_);
    ASSERT_TRUE(media_->ok());
    ASSERT_TRUE(upnptest::sh("cd " + media_->folder() +
                             " && for f in many/*.mp4; do ln clip.jpg ${f%.mp4}.jpg; done"));
    server_ = std::make_unique<upnptest::Server>(upnptest::Kind::kMinidlna, *media_);
    ASSERT_TRUE(server_->start());
    ASSERT_TRUE(uic_vr_init());
    GList* p = citest::params({{"server_address", "127.0.0.1", SERVICE_PARAMETER_IP_ADDRESS, true},
                               {"server_port", "18200", SERVICE_PARAMETER_UDP_PORT, true}});
    auto added = add_service("minidlna", "UPnP", p);
    service_parameter_list_free(p);
    ASSERT_EQ(added.status, UIC_SERVICE_OK);
    id_ = added.id;
    many_ = find_many();
    cnrtest::gdk_lock_checked();
    ASSERT_FALSE(many_.empty()) << "minidlna did not list the folder in time";
  }
  void TearDown() override {
    if (!upnptest::netns().ready) return;
    cnrtest::gdk_unlock_checked();
    ControllerBase::TearDown();
    cnrtest::gdk_lock_checked();
  }

  size_t count(const std::string& dir) {
    GList* list = nullptr;
    uic_vr_content_browsing_ls(id_, dir.c_str(), &list, TRUE);
    size_t n = g_list_length(list);
    ci_file_details_list_free(list);
    return n;
  }
  // The id of the folder "many" once the server lists all of it.
  std::string find_many() {
    gint64 end = g_get_monotonic_time() + 300 * G_USEC_PER_SEC;
    while (g_get_monotonic_time() < end) {
      std::vector<std::string> queue = {"0"};
      for (size_t i = 0; i < queue.size() && i < 40; ++i) {
        GList* list = nullptr;
        uic_vr_content_browsing_ls(id_, queue[i].c_str(), &list, TRUE);
        std::string found;
        for (GList* l = list; l; l = l->next) {
          auto* d = static_cast<CIFileDetails*>(l->data);
          if (d->type != CI_FILE_TYPE_DIR) continue;
          if (g_strcmp0(d->title, "many") == 0) found = d->name;
          queue.push_back(d->name);
        }
        ci_file_details_list_free(list);
        if (!found.empty() && count(found) >= static_cast<size_t>(files_)) return found;
      }
      g_usleep(500 * 1000);
    }
    return "";
  }

  // Milliseconds from choosing the folder to its list drawn on the screen.
  double open_folder(VrContentList* page, GtkWidget* window) {
    gint64 t0 = g_get_monotonic_time();
    _vr_content_list_load_place(page, many_.c_str(), "many", FALSE);
    cnrtest::gdk_unlock_checked();
    while (vr_content_list_is_loading(page)) g_main_context_iteration(nullptr, TRUE);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    cnrtest::gdk_lock_checked();
    gdk_window_process_all_updates();
    gdk_display_sync(gtk_widget_get_display(window));
    double ms = (g_get_monotonic_time() - t0) / 1000.0;
    EXPECT_EQ(vr_file_list_view_get_count(vr_content_list_get_files(page)), files_);
    return ms;
  }

  int files_ = 0;
  gint id_ = 0;
  std::string many_;
  std::unique_ptr<upnptest::Media> media_;
  std::unique_ptr<upnptest::Server> server_;
};

TEST_F(ContentListBench, SecondOpenOfAThousandFilesWithThumbnails) {
  cnrtest::TempDir downloads("cnrdl");
  iptv_application_config_t config{};
  config.local_download_path = g_strdup(downloads.path().c_str());
  config.mmc_download_path = g_strdup(downloads.path().c_str());
  config.memory_type = 1;
  AppData app{};
  app.config = &config;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 480);
  auto* page = VR_CONTENT_LIST(vr_content_list_new(id_, 5, &app));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(page));
  gtk_widget_show_all(window);
  cnrtest::pump();

  double first = open_folder(page, window);
  int runs = env_int("BENCH_RUNS", 5);
  std::vector<double> again;
  for (int i = 0; i < runs; ++i) {
    vr_page_unload(VR_PAGE(page));
    cnrtest::pump(50);
    again.push_back(open_folder(page, window));
  }
  std::sort(again.begin(), again.end());
  double median = again[again.size() / 2];
  printf("content list, %d files with thumbnails: first open %.0f ms (thumbnails from minidlna)\n",
         files_, first);
  printf(
      "second open (cache warm), median of %d: %.0f ms; limit %.0f ms; ratio %.2f (goal <= 1.00)\n",
      runs, median, kLimitMs, median / kLimitMs);
  EXPECT_LE(median, kLimitMs);
  gtk_widget_destroy(window);
  cnrtest::pump();
  g_free(config.local_download_path);
  g_free(config.mmc_download_path);
}

}  // namespace
