// Content-interface plug-ins for tests: plug-in descriptions loaded into the
// test's GConf as a package installs them, test plug-ins and schemas put into
// the staged installation's folders, and the parts of the engine the
// video-remote controller stands on (store, downloads, network, worker).
#pragma once

#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "ci_manager.h"
#include "cnr_paths.h"
#include "download-manager.h"
#include "harness.h"
#include "iptv_app.h"
#include "kesto.h"
#include "metadata_manager.h"
#include "netvo.h"
#include "network.h"
#include "test_env.h"
#include "ui_vr_controller.h"

namespace citest {

namespace fs = std::filesystem;

struct Description {
  std::string dir;  // under /apps/tessel/plugins
  std::string dir_name = CNR_CI_PLUGINDIR;
  std::string module_name;
  std::string name;
  std::string schema;
  std::string protocols;  // one protocol or empty
};

inline std::string entry(const std::string& key, const std::string& value) {
  if (value.empty()) return "";
  return "<entry><key>" + key + "</key><value><string>" + value + "</string></value></entry>\n";
}

inline bool load_description_file(const std::string& file) {
  cnrtest::RunOptions o;
  o.env = cnrtest::program_env(cnrtest::env().home(), cnrtest::env().bus());
  return cnrtest::run({"gconftool-2", "--load", file}, o).status == 0;
}

// Loads a description into GConf with gconftool-2, as an installation does.
inline bool load_description(const Description& d) {
  std::string text = "<gconfentryfile><entrylist base=\"" CI_PLUGINS_GCONF_DIR "/" + d.dir +
                     "\">\n";
  text += entry("dir_name", d.dir_name) + entry("module_name", d.module_name) +
          entry("name", d.name) + entry("config_schema_file", d.schema) + entry("desc", "test");
  if (!d.protocols.empty())
    text += "<entry><key>protocols</key><value><list type=\"string\"><value><string>" +
            d.protocols + "</string></value></list></value></entry>\n";
  text += "</entrylist></gconfentryfile>\n";
  cnrtest::TempDir tmp("cnrdesc");
  std::string file = tmp.file("d.xml");
  cnrtest::write_file(file, text);
  return load_description_file(file);
}

inline void unload_descriptions() {
  cnrtest::RunOptions o;
  o.env = cnrtest::program_env(cnrtest::env().home(), cnrtest::env().bus());
  cnrtest::run({"gconftool-2", "--recursive-unset", CI_PLUGINS_GCONF_DIR}, o);
}

// Makes the installed plug-in's description (CNR_CI_DESCDIR/<file>) the only
// one in the test's GConf, loaded as its package loads it.
inline testing::AssertionResult use_installed_description(const std::string& file) {
  std::string path = std::string(CNR_CI_DESCDIR) + "/" + file;
  if (!cnrtest::file_exists(path))
    return testing::AssertionFailure() << path << " is not installed";
  unload_descriptions();
  if (!load_description_file(path))
    return testing::AssertionFailure() << "gconftool-2 did not load " << path;
  return testing::AssertionSuccess();
}

// Puts a test plug-in built in the tree into the staged plug-in folder.
inline void install_test_plugin(const std::string& module) {
  fs::create_directories(CNR_CI_PLUGINDIR);
  std::string from = cnrtest::build_dir() + "/tests/plugins/lib" + module + ".so";
  std::string to = std::string(CNR_CI_PLUGINDIR) + "/lib" + module + ".so";
  // Renamed into place: a copy loaded earlier in this process stays mapped
  // and intact.
  fs::copy_file(from, to + ".new", fs::copy_options::overwrite_existing);
  fs::rename(to + ".new", to);
}

inline void install_schema(const std::string& file, const std::string& text) {
  fs::create_directories(CNR_CI_SCHEMADIR);
  cnrtest::write_file(std::string(CNR_CI_SCHEMADIR) + "/" + file, text);
}

inline bool pump_until(const std::function<bool()>& done, int timeout_ms = 10000) {
  return cnrtest::iterate_until(done, timeout_ms);
}

// The engine parts under the controller, started fresh for every test.
class ControllerBase : public testing::Test {
 protected:
  void SetUp() override {
    if (kesto_ == nullptr)
      kesto_ = kesto_initialize("cinerra", "1.0", FALSE, g_main_context_default());
    ASSERT_NE(kesto_, nullptr);
    g_unlink(settings_path().c_str());
    netvo_force_state(NETVO_FORCE_ONLINE);
    network_init(kesto_);
    network_connect();
    ASSERT_TRUE(pump_until([] { return network_connected() != FALSE; }, 5000));
    cnr_download_initialize();
    ASSERT_TRUE(init_metadata_manager(nullptr, TRUE));
    ASSERT_TRUE(init_message_queue_threads());
  }
  void TearDown() override {
    uic_vr_shutdown();
    cnr_download_deinitialize();
    iptv_engine_drain_queue();
    network_shutdown();
    de_init_metadata_manager();
  }
  static std::string settings_path() {
    gchar* p = vr_services_loader_file_path();
    std::string s = p;
    g_free(p);
    return s;
  }

  // Adds a service through the controller and waits for its outcome.
  struct Outcome {
    gint id = -1;
    UIC_service_status_t status = UIC_SERVICE_OTHER_ERROR;
  };
  // Written on the controller's or the engine's thread, read here after
  // done is seen.
  static Outcome& outcome() {
    static Outcome o;
    return o;
  }
  static std::atomic<bool>& done() {
    static std::atomic<bool> d{false};
    return d;
  }
  static void add_cb(gint id, UIC_service_status_t status, gpointer) {
    outcome().id = id;
    outcome().status = status;
    done() = true;
  }
  Outcome add_service(const std::string& name, const std::string& module, GList* params) {
    outcome() = Outcome{};
    done() = false;
    EXPECT_EQ(uic_vr_add_service(name.c_str(), module.c_str(), params, add_cb), UI_CONTROLLER_OK);
    EXPECT_TRUE(pump_until([] { return done().load(); }, 30000));
    return outcome();
  }
  static kesto_context_t* kesto_;
};
inline kesto_context_t* ControllerBase::kesto_ = nullptr;

// A parameter list (key, value, type, mandatory, secured).
struct Param {
  const char* key;
  std::string value;
  service_parameter_type type = SERVICE_PARAMETER_STRING;
  bool mandatory = false;
  bool secured = false;
};
inline GList* params(std::initializer_list<Param> list) {
  GList* out = nullptr;
  for (const Param& p : list) {
    service_parameter_t* sp = service_parameter_new();
    sp->key = g_strdup(p.key);
    sp->value = g_strdup(p.value.c_str());
    sp->type = p.type;
    sp->mandatory = p.mandatory;
    sp->secured = p.secured;
    out = g_list_append(out, sp);
  }
  return out;
}

}  // namespace citest
