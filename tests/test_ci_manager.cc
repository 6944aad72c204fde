// The content-interface plug-in manager with installed plug-ins and broken
// descriptions, the schema reader, parameter checks, the settings file, and
// the video-remote controller's own rules over a test plug-in.
#include <sys/stat.h>

#include <set>
#include <string>

#include "ci_fixture.h"

namespace {

using citest::Description;

// Tests the layers from the bottom up: the plug-in registry and module loading, the schema reader,
// the checks of single values, the settings file behind VRServicesLoader, and last the uic_vr_
// controller that uses them all. install_probes prepares the files and descriptions once for each
// of the two suites that need plug-ins, while the manager or controller is started anew for every
// test. Parameter lists stay with the test that made them, which frees them at its end.
const char* kSchema = R"(<?xml version="1.0"?>
<config-schema-list>
  <config-schema><name>host</name><display-name lang="en">Server</display-name>
    <type>ip_address</type><default>media.local</default><protected>false</protected>
    <mandatory>TRUE</mandatory><menu-level>0</menu-level><menu-flag>f</menu-flag></config-schema>
  <config-schema><name>port</name><display-name lang="en">Port</display-name>
    <type>UDP_PORT</type><default></default><protected>false</protected>
    <mandatory>true</mandatory><menu-level>1</menu-level></config-schema>
  <config-schema><name>password</name><display-name>Password</display-name>
    <type>string</type><default/><protected>true</protected><mandatory>false</mandatory>
    <menu-level>2</menu-level></config-schema>
</config-schema-list>
)";

// Two test plug-ins installed and described, and three broken descriptions.
void install_probes() {
  citest::install_test_plugin("ciprobe");
  citest::install_test_plugin("ciprobe2");
  citest::install_schema("ciprobe.xml", kSchema);
  // Manager and Controller both run this in one process, so the descriptions of an earlier call
  // are dropped before the five are loaded.
  citest::unload_descriptions();
  // Only this description carries a protocol name, "myth", by which the lookups by protocol find
  // it; the second one leaves it empty.
  ASSERT_TRUE(citest::load_description(
      {"probe", CNR_CI_PLUGINDIR, "ciprobe", "Probe", "ciprobe.xml", "myth"}));
  ASSERT_TRUE(citest::load_description(
      {"probe2", CNR_CI_PLUGINDIR, "ciprobe2", "Second", "ciprobe.xml", ""}));
  // Broken: no module name; a library elsewhere; a schema outside its folder.
  ASSERT_TRUE(
      citest::load_description({"nomodule", CNR_CI_PLUGINDIR, "", "NoModule", "ciprobe.xml", ""}));
  // Module name and schema are the same as in the valid first description, so the folder alone is
  // the reason to skip this one.
  ASSERT_TRUE(citest::load_description({"elsewhere", cnrtest::build_dir() + "/tests/plugins",
                                        "ciprobe", "Elsewhere", "ciprobe.xml", ""}));
  ASSERT_TRUE(citest::load_description(
      {"escape", CNR_CI_PLUGINDIR, "ciprobe", "Escape", "../../../../etc/passwd", ""}));
}

// The plug-ins are installed once for the suite, but each test gets its own registry. A test that
// shuts the manager down itself must start it again, as TearDown ends with another shutdown.
class Manager : public testing::Test {
 protected:
  static void SetUpTestSuite() { install_probes(); }
  void SetUp() override { ASSERT_TRUE(ci_manager_init()); }
  void TearDown() override { ci_manager_shutdown(); }
};

TEST_F(Manager, ListsTheWellDescribedPluginsAndSkipsTheOthers) {
  GList* infos = ci_manager_get_plugin_info_list();
  std::set<std::string> names;
  // Collected in a set, so the order of the registry does not matter.
  for (GList* l = infos; l; l = l->next) names.insert(static_cast<CIPluginInfo*>(l->data)->name);
  // Frees only the list cells: the infos belong to the registry, and the lookups below return
  // pointers to those same entries.
  g_list_free(infos);
  EXPECT_EQ(names, (std::set<std::string>{"Probe", "Second"}));
  // Plug-in names match in any case, whereas protocol names must match exactly: "myth" is found
  // and "MYTH" is not.
  CIPluginInfo* probe = ci_manager_get_plugin_info_by_name("pROBE");
  ASSERT_NE(probe, nullptr);
  EXPECT_STREQ(probe->module_name, "ciprobe");
  EXPECT_EQ(ci_manager_get_plugin_info_by_protocol_name("myth"), probe);
  EXPECT_EQ(ci_manager_get_plugin_info_by_protocol_name("MYTH"), nullptr);
  EXPECT_EQ(ci_manager_get_plugin_info_by_protocol_type(PROTOCOL_TYPE_MYTHTV), probe);
  EXPECT_EQ(ci_manager_get_plugin_info_by_protocol_type(PROTOCOL_TYPE_RSS20), nullptr);
  EXPECT_EQ(ci_manager_get_plugin_info_by_name("Elsewhere"), nullptr);
}

// Follows objects through their whole life: two from one library share a GType, one from the other
// library has its own, and the live count of a plug-in drops as its objects are released. The
// reload and the shutdown near the end check that neither an idle library nor a stopped registry
// breaks the types.
TEST_F(Manager, TwoLoadsShareOneLibraryAndAreTrackedUntilReleased) {
  CIPluginInfo* probe = ci_manager_get_plugin_info_by_name("Probe");
  CIPluginInfo* second = ci_manager_get_plugin_info_by_name("Second");
  CIPlugin* a = ci_manager_load_plugin(probe);
  CIPlugin* b = ci_manager_load_plugin(probe);
  CIPlugin* c = ci_manager_load_plugin(second);
  ASSERT_TRUE(a && b && c);
  EXPECT_NE(a, b);
  EXPECT_EQ(G_OBJECT_TYPE(a), G_OBJECT_TYPE(b));
  EXPECT_NE(G_OBJECT_TYPE(a), G_OBJECT_TYPE(c));
  gchar* name = nullptr;
  g_object_get(a, "name", &name, nullptr);
  EXPECT_STREQ(name, "ciprobe");
  g_free(name);
  EXPECT_TRUE(CI_IS_CAP_GENERAL(a) && CI_IS_CAP_CONTENT_BROWSING(a));
  EXPECT_FALSE(CI_IS_CAP_DOWNLOAD(a));
  // Counts a and b only; c came from the other plug-in.
  EXPECT_EQ(ci_manager_count_live_plugins(probe), 2u);
  g_object_unref(a);
  g_object_unref(b);
  // The manager is not told of the releases: dropping the last reference to each object is enough
  // to bring the count to 0.
  EXPECT_EQ(ci_manager_count_live_plugins(probe), 0u);
  // Unused and used again: the resident library registers its type again.
  CIPlugin* again = ci_manager_load_plugin(probe);
  ASSERT_NE(again, nullptr);
  g_object_set(again, "host", "good", nullptr);
  gchar* message = nullptr;
  // The probe accepts only the host "good" and writes no message on success, so there is nothing
  // to free here.
  EXPECT_TRUE(cap_general_check_connection(CI_CAP_GENERAL(again), &message));
  g_object_unref(again);
  // An object outliving the registry is its owner's: shutdown leaves it be.
  ci_manager_shutdown();
  // Setting a property and dropping the last reference both need the object and its type intact,
  // so they would go wrong if shutdown had taken either away.
  g_object_set(c, "host", "still-here", nullptr);
  g_object_unref(c);
  // Started again for TearDown.
  ASSERT_TRUE(ci_manager_init());
}

// The schema spells an empty default both ways, as an empty pair of tags for port and as a single
// closed tag for password. A reader that carried over the last text would give them "UDP_PORT" and
// "string" as defaults. The mandatory flags "TRUE" and "true" show that case does not matter
// there.
TEST_F(Manager, SchemaEntriesInDocumentOrderWithEmptyElementsEmpty) {
  GList* fields = ci_manager_get_config_schema(ci_manager_get_plugin_info_by_name("Probe"));
  ASSERT_EQ(g_list_length(fields), 3u);
  auto* host = static_cast<ci_plugin_field_t*>(g_list_nth_data(fields, 0));
  auto* port = static_cast<ci_plugin_field_t*>(g_list_nth_data(fields, 1));
  auto* pass = static_cast<ci_plugin_field_t*>(g_list_nth_data(fields, 2));
  EXPECT_STREQ(host->name, "host");
  EXPECT_STREQ(host->display_name, "Server");
  EXPECT_STREQ(host->lang, "en");
  EXPECT_STREQ(host->default_value, "media.local");
  EXPECT_TRUE(host->mandatory);
  EXPECT_FALSE(host->secured);
  EXPECT_STREQ(host->menu_flag, "f");
  EXPECT_STREQ(port->type, "UDP_PORT");
  EXPECT_EQ(port->menu_level, 1);
  // An empty element is empty, not the text read before it.
  EXPECT_STREQ(port->default_value, "");
  EXPECT_STREQ(pass->default_value, "");
  EXPECT_TRUE(pass->secured);
  EXPECT_EQ(pass->menu_level, 2);
  ci_plugin_field_list_free(fields);
}

// The entity x points at a real file with known text, so a reader that resolved it would put
// "s3cret" into the name.
TEST(SchemaReader, EntitiesAndExternalFilesAreNotRead) {
  cnrtest::TempDir dir("cnrschema");
  cnrtest::write_file(dir.file("secret"), "s3cret");
  std::string path = dir.file("s.xml");
  cnrtest::write_file(path, "<?xml version=\"1.0\"?>\n<!DOCTYPE l [<!ENTITY x SYSTEM \"file://" +
                                dir.file("secret") +
                                "\">]>\n<config-schema-list><config-schema><name>&x;</name>"
                                "</config-schema></config-schema-list>\n");
  GList* fields = ci_manager_read_config_schema_file(path.c_str());
  // The test passes whether the reader refuses the document, giving no fields, or returns a field
  // without the text; the name may then be null.
  for (GList* l = fields; l; l = l->next) {
    auto* f = static_cast<ci_plugin_field_t*>(l->data);
    EXPECT_EQ(std::string(f->name ? f->name : "").find("s3cret"), std::string::npos);
  }
  ci_plugin_field_list_free(fields);
  // A file that is absent gives a null list, the same as an empty one in GLib.
  EXPECT_EQ(ci_manager_read_config_schema_file(dir.file("absent.xml").c_str()), nullptr);
}

// One row of the table below: a value, the type to check it as, and the expected verdict.
struct Validation {
  service_parameter_type type;
  const char* value;
  bool valid;
};
class ParameterValues : public testing::TestWithParam<Validation> {};

TEST_P(ParameterValues, AreCheckedByType) {
  service_parameter_t p = {};
  p.type = GetParam().type;
  // A gboolean is an int, so it is reduced to a bool first; otherwise a true answer other than 1
  // would not equal true.
  EXPECT_EQ(service_parameter_validate_value(&p, GetParam().value) != FALSE, GetParam().valid)
      << GetParam().value;
}

// Each row runs as its own test. Numbers may have leading zeros but no sign, and a port must also
// fit in 16 bits, so 70000 fails though it is all digits. The address type takes host names and
// IPv6 with or without brackets, but no empty label, leading hyphen, space or shell character. An
// empty string is not a valid value even for plain text.
INSTANTIATE_TEST_SUITE_P(
    Table, ParameterValues,
    testing::Values(Validation{SERVICE_PARAMETER_STRING, "", false},
                    Validation{SERVICE_PARAMETER_STRING, "any text", true},
                    Validation{SERVICE_PARAMETER_BOOLEAN, "true", true},
                    Validation{SERVICE_PARAMETER_BOOLEAN, "FALSE", true},
                    Validation{SERVICE_PARAMETER_BOOLEAN, "yes", false},
                    Validation{SERVICE_PARAMETER_INTEGER, "042", true},
                    Validation{SERVICE_PARAMETER_INTEGER, "-1", false},
                    Validation{SERVICE_PARAMETER_UDP_PORT, "8080", true},
                    Validation{SERVICE_PARAMETER_UDP_PORT, "80a", false},
                    Validation{SERVICE_PARAMETER_UDP_PORT, "70000", false},
                    Validation{SERVICE_PARAMETER_IP_ADDRESS, "192.168.1.20", true},
                    Validation{SERVICE_PARAMETER_IP_ADDRESS, "media-server.local", true},
                    Validation{SERVICE_PARAMETER_IP_ADDRESS, "fe80::1", true},
                    Validation{SERVICE_PARAMETER_IP_ADDRESS, "[2001:db8::7]", true},
                    Validation{SERVICE_PARAMETER_IP_ADDRESS, "-bad.local", false},
                    Validation{SERVICE_PARAMETER_IP_ADDRESS, "a..b", false},
                    Validation{SERVICE_PARAMETER_IP_ADDRESS, "host name", false},
                    Validation{SERVICE_PARAMETER_IP_ADDRESS, "x;rm -rf", false}));

// Removes the settings file before each test, so that none sees services stored by another; with
// no file there, the failed unlink is ignored.
class Settings : public testing::Test {
 protected:
  void SetUp() override { g_unlink(path().c_str()); }
  static std::string path() {
    gchar* p = vr_services_loader_file_path();
    std::string s = p;
    g_free(p);
    return s;
  }
};

TEST_F(Settings, ProtectedParametersAreNeverStoredInTheClear) {
  VRServicesLoader* loader = vr_services_loader_new();
  // Opening reports FALSE because there is no file yet, but the loader stays usable: the add and
  // save below create it.
  EXPECT_FALSE(vr_services_loader_open(loader));
  GList* p = citest::params(
      {{"host", "10.0.0.2"}, {"password", "pa55word", SERVICE_PARAMETER_STRING, false, true}});
  // A successful add returns the id it was given. The second service has no parameter list and is
  // refused with 0, so nothing of it may reach the file.
  EXPECT_EQ(vr_services_loader_add_service(loader, "Den", "Probe", p, 1000), 1000);
  EXPECT_EQ(vr_services_loader_add_service(loader, "Nothing", "Probe", nullptr, 1001), 0);
  ASSERT_TRUE(vr_services_loader_save(loader));
  g_object_unref(loader);
  // A missing file reads as empty text, which would pass the search for the password; the search
  // for the host line below then fails.
  std::string text = cnrtest::read_file(path()).value_or("");
  EXPECT_EQ(text.find("pa55word"), std::string::npos) << text;
  EXPECT_NE(text.find("host=10.0.0.2"), std::string::npos) << text;
  EXPECT_EQ(text.find("Nothing"), std::string::npos);
  struct stat st = {};
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  // The mask leaves only the permission bits: read and write for the owner, nothing for group and
  // others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A new loader has nothing in memory, so what it returns must come from the file, including the
  // password turned back into its plain value.
  loader = vr_services_loader_new();
  ASSERT_TRUE(vr_services_loader_open(loader));
  vr_service_data_t* s = vr_services_loader_get_service(loader, 1000);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->s_name, "Den");
  EXPECT_STREQ(s->module_name, "Probe");
  // Parameter names match in any case, and the string returned is the caller's to free.
  gchar* password = vr_service_data_get_value(s, "PASSWORD");
  EXPECT_STREQ(password, "pa55word");
  g_free(password);
  vr_service_data_free(s);
  // The refused service was not stored, so it is neither found nor removable, while 1000 is both.
  EXPECT_EQ(vr_services_loader_get_service(loader, 1001), nullptr);
  EXPECT_FALSE(vr_services_loader_remove_service(loader, 1001));
  EXPECT_TRUE(vr_services_loader_remove_service(loader, 1000));
  g_object_unref(loader);
  service_parameter_list_free(p);
}

// The group name is the service id, so [x] is passed over and two services remain. They come in
// file order, 7 before 3, not sorted. The second has no name and takes that of its plug-in, and
// its key PLUGIN is recognised in capitals.
TEST_F(Settings, GroupsReadAsWrittenByHand) {
  ASSERT_TRUE(cnrtest::write_file(path(),
                                  "[7]\nname=Kept\nplugin=Probe\nport=1\n"
                                  "[3]\nPLUGIN=Probe\nhost=h\n"
                                  "[x]\nplugin=Probe\n"));
  VRServicesLoader* loader = vr_services_loader_new();
  ASSERT_TRUE(vr_services_loader_open(loader));
  GList* all = vr_services_loader_get_all(loader);
  ASSERT_EQ(g_list_length(all), 2u);
  auto* first = static_cast<vr_service_data_t*>(all->data);
  auto* second = static_cast<vr_service_data_t*>(all->next->data);
  EXPECT_EQ(first->s_id, 7);
  EXPECT_STREQ(first->s_name, "Kept");
  EXPECT_EQ(second->s_id, 3);
  EXPECT_STREQ(second->s_name, "Probe");
  // "HOST" overwrites the existing host and "extra" is added, which makes two keys; the plug-in
  // name is not counted as a parameter.
  vr_service_data_set_value(second, "HOST", "new");
  vr_service_data_set_value(second, "extra", "1");
  GList* keys = vr_service_data_get_keys(second);
  EXPECT_EQ(g_list_length(keys), 2u);
  // Frees the cells alone, as the key strings still belong to the service.
  g_list_free(keys);
  gchar* host = vr_service_data_get_value(second, "host");
  EXPECT_STREQ(host, "new");
  g_free(host);
  service_data_t sd = {};
  service_details_t det = {};
  // Fills two structs on the stack, so only the title, which is allocated, has to be freed.
  EXPECT_TRUE(vr_service_data_to_service_strt(first, &sd, &det));
  EXPECT_EQ(sd.serviceID, 7u);
  EXPECT_EQ(sd.s_type, SERVICE_TYPE_VIDEOREMOTE);
  EXPECT_STREQ(det.title, "Kept");
  g_free(det.title);
  vr_service_data_list_free(all);
  g_object_unref(loader);
}

// Adds the installed probes and a running controller to ControllerBase. This SetUp replaces the
// base one and therefore calls it first.
class Controller : public citest::ControllerBase {
 protected:
  static void SetUpTestSuite() { install_probes(); }
  void SetUp() override {
    ControllerBase::SetUp();
    ASSERT_TRUE(uic_vr_init());
  }
  // The host comes first, which a test relies on when it takes the head of the stored list.
  // "files" sets how many entries the probe lists, three unless told otherwise.
  static GList* probe_params(const std::string& host, const std::string& port,
                             const std::string& files = "3") {
    return citest::params({{"host", host, SERVICE_PARAMETER_IP_ADDRESS, true},
                           {"port", port, SERVICE_PARAMETER_UDP_PORT, true},
                           {"files", files}});
  }
};

// A service is recognised by its parameters, not its name: the same host and port under another
// name is a duplicate, while port 8201 instead of 8200 makes a new service. The refused add uses
// up no id, so the next service gets 1001.
TEST_F(Controller, AddsServicesWithIdsFromAThousandAndRefusesTheSameServerTwice) {
  GList* p = probe_params("good", "8200");
  auto first = add_service("Den", "Probe", p);
  EXPECT_EQ(first.status, UIC_SERVICE_OK);
  EXPECT_EQ(first.id, 1000);
  auto dup = add_service("Den again", "Probe", p);
  EXPECT_EQ(dup.status, UIC_SERVICE_EXISTS);
  GList* other = probe_params("good", "8201");
  auto second = add_service("Other", "Probe", other);
  EXPECT_EQ(second.id, 1001);
  // The empty name makes no difference to the answer, because these parameters are already stored
  // as service 1001.
  EXPECT_EQ(add_service("", "Probe", other).status, UIC_SERVICE_EXISTS);
  EXPECT_EQ(uic_vr_add_service("x", "Probe", nullptr, add_cb), UI_CONTROLLER_INVALID_PARAMETER);

  service_data_t* service = nullptr;
  service_details_t* details = nullptr;
  ASSERT_TRUE(UIC_get_service_details(1000, &service, &details, nullptr));
  EXPECT_EQ(service->s_type, SERVICE_TYPE_VIDEOREMOTE);
  // The sum of the probe's three capabilities, 137.
  EXPECT_EQ(service->c_type, 1 | 8 | 128);
  EXPECT_STREQ(details->title, "Den");
  mm_free_service_data(service);
  mm_free_service_details_data(details);

  vr_service_data_t* data = nullptr;
  ASSERT_EQ(uic_vr_get_vr_service_data(1000, &data), UI_CONTROLLER_OK);
  ASSERT_NE(data, nullptr);
  auto* host = static_cast<service_parameter_t*>(data->parameters->data);
  // The display name was not among the parameters passed in; it comes from the schema's entry for
  // host.
  EXPECT_STREQ(host->display_name, "Server");
  EXPECT_TRUE(host->mandatory);
  vr_service_data_free(data);
  // An unknown id is no error. The call must still overwrite data, which at this point holds the
  // freed pointer from above.
  EXPECT_EQ(uic_vr_get_vr_service_data(4242, &data), UI_CONTROLLER_OK);
  EXPECT_EQ(data, nullptr);

  // Removal deletes the group and the plug-in goes with it.
  EXPECT_EQ(uic_vr_remove_service(1000), UI_CONTROLLER_OK);
  guint caps = 0;
  EXPECT_EQ(uic_vr_get_service_capabilities(1000, &caps), UI_CONTROLLER_SERVICE_NOT_FOUND);
  // The group header is searched for, so a leftover group would show even if its keys were gone.
  EXPECT_EQ(cnrtest::read_file(settings_path()).value_or("").find("[1000]"), std::string::npos);
  service_parameter_list_free(p);
  service_parameter_list_free(other);
}

// The last argument of ls asks for a refresh. "one" with TRUE fills the cache with one-0 to one-2;
// "two" with FALSE is answered from that cache, although the folder differs; "two" with TRUE lists
// again and replaces it. Each result is a separate copy that the test frees.
TEST_F(Controller, ListingsAreCopiesAndACachedListingIsKeptUntilRefreshed) {
  GList* p = probe_params("good", "8300");
  auto added = add_service("Den", "Probe", p);
  ASSERT_EQ(added.status, UIC_SERVICE_OK);
  GList* a = nullptr;
  ASSERT_EQ(uic_vr_content_browsing_ls(added.id, "one", &a, TRUE), UI_CONTROLLER_OK);
  ASSERT_EQ(g_list_length(a), 3u);
  EXPECT_STREQ(static_cast<CIFileDetails*>(a->data)->name, "one-0");
  GList* b = nullptr;
  ASSERT_EQ(uic_vr_content_browsing_ls(added.id, "two", &b, FALSE), UI_CONTROLLER_OK);
  EXPECT_STREQ(static_cast<CIFileDetails*>(b->data)->name, "one-0");
  GList* c = nullptr;
  ASSERT_EQ(uic_vr_content_browsing_ls(added.id, "two", &c, TRUE), UI_CONTROLLER_OK);
  EXPECT_STREQ(static_cast<CIFileDetails*>(c->data)->name, "two-0");
  // The earlier copies survive the refresh that replaced the cache.
  EXPECT_STREQ(static_cast<CIFileDetails*>(a->data)->name, "one-0");
  CIFileDetails* info = nullptr;
  // Looks the name up in the cached listing, in any case. After the last refresh that holds two-0
  // to two-2, so "one-1" is no longer found.
  ASSERT_EQ(uic_vr_content_browsing_get_file_info(added.id, "TWO-1", &info), UI_CONTROLLER_OK);
  EXPECT_STREQ(info->name, "two-1");
  ci_file_details_free(info);
  EXPECT_EQ(uic_vr_content_browsing_get_file_info(added.id, "one-1", &info),
            UI_CONTROLLER_CONTENT_NOT_FOUND_FOR_PLAYING);
  gchar* uri = nullptr;
  ASSERT_EQ(uic_vr_stream_get_uri(added.id, "two-1", &uri), UI_CONTROLLER_OK);
  EXPECT_STREQ(uri, "probe://two-1");
  g_free(uri);
  // Capabilities the plug-in lacks answer that there is nothing.
  channel_data_t* channel = nullptr;
  // The service exists here, so for these calls UI_CONTROLLER_SERVICE_NOT_FOUND also means that
  // the plug-in does not offer the interface.
  EXPECT_EQ(uic_vr_livetv_get_channel_details(added.id, 1, &channel, nullptr),
            UI_CONTROLLER_SERVICE_NOT_FOUND);
  EXPECT_EQ(uic_vr_videoremote_update_epg(added.id, 0, 1, "/tmp/none"),
            UI_CONTROLLER_SERVICE_NOT_FOUND);
  VRDownloadItem* item = nullptr;
  EXPECT_EQ(
      uic_vr_content_download_add(added.id, "two-1", "/tmp/x", nullptr, nullptr, nullptr, &item),
      UI_CONTROLLER_SERVICE_NOT_FOUND);
  ci_file_details_list_free(a);
  ci_file_details_list_free(b);
  ci_file_details_list_free(c);
  service_parameter_list_free(p);
}

TEST_F(Controller, ConnectionCheckDecidesValidityAndConfiguredServicesComeBack) {
  GList* good = probe_params("good", "1");
  GList* bad = probe_params("nowhere", "1");
  gchar* message = nullptr;
  EXPECT_EQ(ui_vr_controller_validate_module_parameters("Probe", good, &message), UI_CONTROLLER_OK);
  // The message is still null from the good check; the probe's own text has to come through
  // unchanged, with the host in it.
  EXPECT_EQ(ui_vr_controller_validate_module_parameters("Probe", bad, &message),
            UI_CONTROLLER_INVALID_PARAMETER);
  EXPECT_STREQ(message, "cannot reach nowhere");
  g_free(message);
  // An unknown module is refused too, and the caller may pass null when it wants no message.
  EXPECT_EQ(ui_vr_controller_validate_module_parameters("Absent", good, nullptr),
            UI_CONTROLLER_INVALID_PARAMETER);
  GList* names = nullptr;
  uic_vr_get_modules_names(&names);
  EXPECT_EQ(g_list_length(names), 2u);
  // These names are copies, so the strings are freed along with the list, unlike the infos from
  // the manager's own list.
  g_list_free_full(names, g_free);
  GList* schema = nullptr;
  // The plug-in is found in any case, and the types written "ip_address" and "UDP_PORT" in the
  // schema become their enum values.
  EXPECT_EQ(uic_vr_get_module_parameters("probe", &schema), UI_CONTROLLER_OK);
  ASSERT_EQ(g_list_length(schema), 3u);
  EXPECT_EQ(static_cast<service_parameter_t*>(schema->data)->type, SERVICE_PARAMETER_IP_ADDRESS);
  EXPECT_EQ(static_cast<service_parameter_t*>(schema->next->data)->type,
            SERVICE_PARAMETER_UDP_PORT);
  service_parameter_list_free(schema);

  auto added = add_service("Den", "Probe", good);
  ASSERT_EQ(added.status, UIC_SERVICE_OK);
  // A restart finds the service and its plug-in again.
  uic_vr_shutdown();
  // Only the settings file carries the service over, so the new controller must read it and load
  // the plug-in again before it can answer.
  ASSERT_TRUE(uic_vr_init());
  CIServiceInfo* info = nullptr;
  ASSERT_EQ(uic_vr_get_service_info(added.id, &info), UI_CONTROLLER_OK);
  EXPECT_STREQ(info->server_name, "good");
  ci_service_info_free(info);
  GList* services = nullptr;
  GList* details = nullptr;
  // The caller supplies two parallel lists with nothing but the service id filled in. The details
  // hold no id here, so their place in the list is what ties them to the service. The call then
  // fills in capabilities and title.
  services = g_list_append(services, g_new0(service_data_t, 1));
  details = g_list_append(details, g_new0(service_details_t, 1));
  static_cast<service_data_t*>(services->data)->serviceID = static_cast<guint>(added.id);
  uic_vr_configure_services_strt(&services, &details);
  EXPECT_EQ(static_cast<service_data_t*>(services->data)->c_type, 1 | 8 | 128);
  EXPECT_STREQ(static_cast<service_details_t*>(details->data)->title, "Den");
  g_list_free_full(services, reinterpret_cast<GDestroyNotify>(mm_free_service_data));
  g_list_free_full(details, reinterpret_cast<GDestroyNotify>(mm_free_service_details_data));
  service_parameter_list_free(good);
  service_parameter_list_free(bad);
}

// The add is started without waiting for its callback, so shutdown may meet it at any stage.
TEST_F(Controller, ShutdownWaitsForAddsInFlight) {
  GList* p = probe_params("good", "8400");
  ASSERT_EQ(uic_vr_add_service("Den", "Probe", p, add_cb), UI_CONTROLLER_OK);
  uic_vr_shutdown();
  // The add ran to its end (or never started) before shutdown returned.
  vr_service_data_t* data = nullptr;
  // The answer is an invalid parameter rather than OK with null data, which an unknown id gets
  // from a running controller.
  EXPECT_EQ(uic_vr_get_vr_service_data(1000, &data), UI_CONTROLLER_INVALID_PARAMETER);
  // Freed only after shutdown has returned, when no add can still be reading the list.
  service_parameter_list_free(p);
}

}  // namespace
