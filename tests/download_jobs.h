// Downloads under test: one request record with what its callbacks saw, and
// the modules the download manager runs on (configuration, network).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app_config.h"
#include "download-manager.h"
#include "harness.h"
#include "network.h"

namespace dl {

// Runs the default main context (network events, the free-space timer)
// until done() holds or timeout_ms passed.
inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000) {
  return cnrtest::iterate_until(done, timeout_ms);
}

inline void pump_for(int ms) {
  pump_until([] { return false; }, ms);
}

// Deterministic bytes that no off-by-some error can reproduce.
inline std::string body(size_t size, unsigned seed = 7) {
  std::string s(size, '\0');
  guint32 x = seed * 2654435761u + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x & 0xff);
  }
  return s;
}

inline std::string md5_of_file(const std::string& path) {
  auto text = cnrtest::read_file(path);
  if (!text) return "<missing>";
  gchar* sum = g_compute_checksum_for_data(
      G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(text->data()), text->size());
  std::string s = sum;
  g_free(sum);
  return s;
}

inline std::string md5_of(const std::string& text) {
  gchar* sum = g_compute_checksum_for_data(
      G_CHECKSUM_MD5, reinterpret_cast<const guchar*>(text.data()), text.size());
  std::string s = sum;
  g_free(sum);
  return s;
}

inline long long file_size(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// One request and what its callbacks reported (from pool threads).
class Job {
 public:
  explicit Job(const std::string& source, const std::string& destination = "") {
    info_ = g_new0(CNRDownloadInfo, 1);
    info_->source = g_strdup(source.c_str());
    info_->destination = destination.empty() ? nullptr : g_strdup(destination.c_str());
    info_->file_descriptor = -1;
    info_->mmc_id = CNR_DOWNLOAD_NO_MMC_CHECK;
    info_->finish_func = &Job::on_finish;
    info_->user_data = this;
  }
  ~Job() {
    // A test that failed half-way must not free a record a worker still uses.
    if (started_ && !abandoned_ && !finished()) {
      cnr_download_stop(info_, nullptr);
      pump_until([&] { return finished(); }, 10000);
    }
    cnr_download_free_info(info_);
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  CNRDownloadInfo* info() { return info_; }
  void want_progress() { info_->status_func = &Job::on_progress; }

  bool start(CNRDownloadType type, GError** error = nullptr) {
    started_ = cnr_download_start(info_, type, error) != FALSE;
    return started_;
  }
  // The manager was shut down under the job: no callback will come.
  void abandon() { abandoned_ = true; }

  bool finished() {
    std::lock_guard<std::mutex> l(mu_);
    return finish_calls_ > 0;
  }
  bool wait(int timeout_ms = 15000) {
    return pump_until([&] { return finished(); }, timeout_ms);
  }
  int finish_calls() {
    std::lock_guard<std::mutex> l(mu_);
    return finish_calls_;
  }
  int code() {
    std::lock_guard<std::mutex> l(mu_);
    return code_;
  }
  std::string message() {
    std::lock_guard<std::mutex> l(mu_);
    return message_;
  }
  std::vector<std::pair<int, int>> progress() {
    std::lock_guard<std::mutex> l(mu_);
    return progress_;
  }

 private:
  static void on_finish(CNRDownloadInfo* info, GError* error) {
    auto* self = static_cast<Job*>(info->user_data);
    std::lock_guard<std::mutex> l(self->mu_);
    ++self->finish_calls_;
    if (error != nullptr) {
      EXPECT_EQ(error->domain, CNR_DOWNLOAD_ERROR);
      self->code_ = error->code;
      self->message_ = error->message;
      g_error_free(error);
    }
  }
  static void on_progress(CNRDownloadInfo* info, gint done, gint total) {
    auto* self = static_cast<Job*>(info->user_data);
    std::lock_guard<std::mutex> l(self->mu_);
    self->progress_.emplace_back(done, total);
  }

  CNRDownloadInfo* info_;
  std::mutex mu_;
  int finish_calls_ = 0;
  int code_ = 0;
  std::string message_;
  std::vector<std::pair<int, int>> progress_;
  bool started_ = false;
  bool abandoned_ = false;
};

// Configuration, network (online through the real netvo layer) and the
// download manager, started and stopped around each test.
class Modules {
 public:
  void up() {
    cnr_config_initialize(nullptr);
    netvo_force_state(NETVO_FORCE_ONLINE);
    network_init(nullptr);
    network_connect();
    ASSERT_TRUE(pump_until([] { return network_connected() != FALSE; }, 5000));
    cnr_download_initialize();
  }
  void down() {
    cnr_download_deinitialize();
    network_shutdown();
    cnr_config_deinitialize();
    netvo_force_state(NETVO_FORCE_NONE);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
};

inline void go_offline() {
  netvo_force_state(NETVO_FORCE_OFFLINE);
  ASSERT_TRUE(pump_until([] { return network_connected() == FALSE; }, 5000));
}

inline void go_online() {
  netvo_force_state(NETVO_FORCE_ONLINE);
  ASSERT_TRUE(pump_until([] { return network_connected() != FALSE; }, 5000));
}

}  // namespace dl
