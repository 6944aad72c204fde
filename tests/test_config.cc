// Application configuration read from and written to real GConf on the
// test's private bus.
#include <gconf/gconf-client.h>
#include <gtest/gtest.h>

#include <string>

#include "app_config.h"
#include "iptv_config.h"
#include "test_env.h"

namespace {

// Checks application settings against a real GConf store: first the struct that
// iptv_get_application_config fills, then the run-time cnr_config_* calls. The fixture empties
// /apps/cinerra before and after each test, so a test there sees only what it wrote itself. Values
// go in through set_int and set_string and come back through the configuration calls, while
// stored_keys reads the subtree directly to show what a store really wrote. The context pointer is
// only passed on and compared here, so a dummy non-null address is enough.
kesto_context_t* const kFakeContext = reinterpret_cast<kesto_context_t*>(0x1);

void unset_all() {
  GConfClient* c = gconf_client_get_default();
  // Schema names go too, so a default attached through a schema cannot stand in for an unset key.
  gconf_client_recursive_unset(c, "/apps/cinerra", GCONF_UNSET_INCLUDING_SCHEMA_NAMES, nullptr);
  gconf_client_suggest_sync(c, nullptr);
  // The client keeps values in a cache, so it is dropped after the sync to make the next read ask
  // the store.
  gconf_client_clear_cache(c);
  g_object_unref(c);
}

void set_int(const char* key, int v) {
  GConfClient* c = gconf_client_get_default();
  ASSERT_TRUE(gconf_client_set_int(c, key, v, nullptr));
  g_object_unref(c);
}

void set_string(const char* key, const char* v) {
  GConfClient* c = gconf_client_get_default();
  ASSERT_TRUE(gconf_client_set_string(c, key, v, nullptr));
  g_object_unref(c);
}

// Returns the names of the keys directly under /apps/cinerra that hold a value, sorted because the
// listing order is not fixed. The caller owns both list and strings and frees them with
// g_slist_free_full.
GSList* stored_keys() {
  GConfClient* c = gconf_client_get_default();
  gconf_client_clear_cache(c);
  GSList* entries = gconf_client_all_entries(c, "/apps/cinerra", nullptr);
  GSList* keys = nullptr;
  for (GSList* e = entries; e != nullptr; e = e->next) {
    auto* entry = static_cast<GConfEntry*>(e->data);
    // An entry can be listed without a value, for example when only a schema is attached. The name
    // belongs to the entry, so it is copied before the unref.
    if (gconf_entry_get_value(entry) != nullptr)
      keys = g_slist_prepend(keys, g_strdup(gconf_entry_get_key(entry)));
    gconf_entry_unref(entry);
  }
  g_slist_free(entries);
  g_object_unref(c);
  return g_slist_sort(keys, reinterpret_cast<GCompareFunc>(g_strcmp0));
}

class ConfigTest : public testing::Test {
 protected:
  void SetUp() override { unset_all(); }
  void TearDown() override { unset_all(); }
  std::string home = g_get_home_dir();
};

TEST_F(ConfigTest, DefaultsAndDerivationsWithNoKeysSet) {
  iptv_application_config_t* c = iptv_get_application_config(kFakeContext);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->kesto, kFakeContext);
  EXPECT_STREQ(c->mmc_path, "/media/mmc1");
  EXPECT_EQ(c->local_db_name, home + "/cinerra/myvideos.db");
  EXPECT_EQ(c->schedule_db_name, home + "/cinerra/schedule.db");
  EXPECT_STREQ(c->mmc_db_name, "/media/mmc1/cinerra/myvideos.db");
  EXPECT_STREQ(c->local_download_path, "/media/mmc2/cinerra/videos");
  EXPECT_STREQ(c->mmc_download_path, "/media/mmc1/cinerra/videos");
  EXPECT_STREQ(c->mmc_id_file, "/media/mmc1/cinerra/.mmc_id");
  EXPECT_EQ(c->mv_min_mem_available, 15728640u);
  EXPECT_EQ(c->cnr_lock_file, home + "/cinerra/.cnr_lock");
  EXPECT_EQ(c->cnrsd_lock_file, home + "/cinerra/.cnrsd_lock");
  EXPECT_EQ(c->cnrsd_socket_path, home + "/cinerra/.cnrsd_socket");
  EXPECT_EQ(c->download_db_name, home + "/cinerra/download_manager.db");
  EXPECT_EQ(c->download_free_memory_alarm_threshold, 5242880);
  EXPECT_EQ(c->download_free_memory_warning_threshold, 15728640);
  EXPECT_FALSE(c->db_initialized);
  EXPECT_EQ(c->player_type, 0);
  EXPECT_STREQ(c->player_cmd, "/path/external_player_application %s");
  EXPECT_EQ(c->memory_type, 1);
  EXPECT_STREQ(c->internal_mmc_path, "/media/mmc2");
  iptv_free_config(c);
  iptv_free_config(nullptr);
}

TEST_F(ConfigTest, StoredValuesAreDerivedAndWrongTypesGiveMinusOne) {
  set_string("/apps/cinerra/mmc_path", "/tmp/card");
  // Only the part below the home directory is stored: with home /home/u the path becomes
  // /home/u/elsewhere/mv.db. Likewise /dl ends up under internal_mmc_path as /tmp/internal/dl.
  set_string("/apps/cinerra/local_db_name", "/elsewhere/mv.db");
  set_string("/apps/cinerra/internal_mmc_path", "/tmp/internal");
  set_string("/apps/cinerra/local_download_path", "/dl");
  set_string("/apps/cinerra/player_type", "external");  // a string where an int belongs
  set_int("/apps/cinerra/mv_min_mem_available", -2);
  set_int("/apps/cinerra/memory_type", 0);

  iptv_application_config_t* c = iptv_get_application_config(kFakeContext);
  EXPECT_STREQ(c->mmc_path, "/tmp/card");
  EXPECT_EQ(c->local_db_name, home + "/elsewhere/mv.db");
  EXPECT_STREQ(c->local_download_path, "/tmp/internal/dl");
  // A wrong type gives -1, not the default 0, so it can be told from an unset key.
  EXPECT_EQ(c->player_type, -1);
  // -2 widened to 64 unsigned bits is 2^64 - 2, one less than G_MAXUINT64.
  EXPECT_EQ(c->mv_min_mem_available, G_MAXUINT64 - 1);  // sign-extended
  EXPECT_EQ(c->memory_type, 0);
  iptv_free_config(c);
}

TEST_F(ConfigTest, StoringWritesExactlyThreeKeys) {
  iptv_application_config_t* c = iptv_get_application_config(kFakeContext);
  g_free(c->player_cmd);
  c->player_cmd = g_strdup("mplayer %s");
  c->player_type = 1;
  c->memory_type = 0;
  g_free(c->mmc_path);
  c->mmc_path = g_strdup("/never/written");
  EXPECT_TRUE(iptv_store_application_config(c));
  iptv_free_config(c);

  GSList* keys = stored_keys();
  std::string all;
  for (GSList* k = keys; k != nullptr; k = k->next)
    all += std::string(static_cast<char*>(k->data)) + " ";
  g_slist_free_full(keys, g_free);
  // player_cmd is kept under the key player_path. The exact string match also fails on an extra
  // key.
  EXPECT_EQ(all, "/apps/cinerra/memory_type /apps/cinerra/player_path /apps/cinerra/player_type ");

  c = iptv_get_application_config(kFakeContext);
  EXPECT_STREQ(c->player_cmd, "mplayer %s");
  EXPECT_EQ(c->player_type, 1);
  EXPECT_EQ(c->memory_type, 0);
  iptv_free_config(c);
}

TEST_F(ConfigTest, RunTimeServiceNeedsInitialisation) {
  GError* error = nullptr;
  // Relies on no earlier test leaving the service initialised, which is why the next test ends
  // with cnr_config_deinitialize.
  EXPECT_FALSE(cnr_config_is_initialized(&error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->domain, g_quark_from_string("cnr-config-error"));
  EXPECT_EQ(error->code, 0);
  EXPECT_STREQ(error->message,
               "Configuration not initialized. Please call cnr_config_initialize().");
  g_clear_error(&error);

  EXPECT_EQ(cnr_config_get_string_value("current-theme", &error), nullptr);
  EXPECT_NE(error, nullptr);
  g_clear_error(&error);
  EXPECT_FALSE(cnr_config_set_int_value("internet_videos_last_updated", 5, nullptr));
  // The getter also returns 0 on failure, so only the GError separates that from an unset key,
  // which gives 0 without an error.
  EXPECT_EQ(cnr_config_get_int_value("internet_videos_last_updated", nullptr), 0);
}

TEST_F(ConfigTest, RunTimeKeysResolveRelativeAndAbsoluteNames) {
  cnr_config_initialize(kFakeContext);
  cnr_config_t* first = cnr_config;
  cnr_config_initialize(kFakeContext);  // a second call changes nothing
  EXPECT_EQ(cnr_config, first);

  GError* error = nullptr;
  EXPECT_EQ(cnr_config_get_int_value("internet_videos_last_updated", &error), 0);  // unset
  EXPECT_EQ(error, nullptr);
  ASSERT_TRUE(cnr_config_set_int_value("internet_videos_last_updated", 1766000000, nullptr));
  EXPECT_EQ(cnr_config_get_int_value("internet_videos_last_updated", nullptr), 1766000000);
  // A name without a leading slash is looked up under /apps/cinerra, so both spellings reach the
  // same key.
  EXPECT_EQ(cnr_config_get_int_value("/apps/cinerra/internet_videos_last_updated", nullptr),
            1766000000);

  ASSERT_TRUE(cnr_config_set_string_value("current-theme", "night", nullptr));
  gchar* theme = cnr_config_get_string_value("/apps/cinerra/current-theme", nullptr);
  EXPECT_STREQ(theme, "night");
  g_free(theme);

  set_string("/system/http_proxy/host", "proxy.example");
  gchar* host = cnr_config_get_string_value("/system/http_proxy/host", nullptr);
  EXPECT_STREQ(host, "proxy.example");
  g_free(host);
  EXPECT_FALSE(cnr_config_get_boolean_value("/system/http_proxy/use_http_proxy", nullptr));

  cnr_config_deinitialize();
  EXPECT_EQ(cnr_config, nullptr);
  // The proxy keys lie outside the subtree that unset_all empties, so the test removes them
  // itself.
  GConfClient* c = gconf_client_get_default();
  gconf_client_recursive_unset(c, "/system/http_proxy", GCONF_UNSET_INCLUDING_SCHEMA_NAMES,
                               nullptr);
  g_object_unref(c);
}

}  // namespace
