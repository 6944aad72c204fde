// The plug-in host loading real modules from plug-in directories and
// dispatching files to them.
#include <filesystem>
#include <string>
#include <thread>

#include "cases.h"
#include "harness.h"
#include "metadata_fixture.h"
#include "plugin.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Drives the plug-in host end to end. A test copies built modules into a temporary directory,
// loads that directory with init_plugins_from, and only then passes small generated files to
// parse_file through parse_new. The text of a file steers the probe modules: the number after
// "probe" is the service type they report, and further words ask for a failure or a gate. Results
// are read back from the store with SQL, while errors come from parse_new's return value and
// message_.
std::string test_module(const std::string& name) {
  return cnrtest::build_dir() + "/tests/plugins/lib" + name + ".so";
}

class HostTest : public cnrtest::StoreTest {
 protected:
  cnrtest::TempDir plugins{"cnrplugins"};
  cnrtest::TempDir files{"cnrfiles"};

  // The target name is separate from the module name, so a real module can be put under a name the
  // host should pass over. copy_file throws if the target already exists, so one test needs
  // distinct names.
  void add_module(const std::string& name, const std::string& as) {
    fs::copy_file(test_module(name), plugins.file(as));
  }
  // The counter gives each call a fresh path, f1.xml and then f2.xml, so a test can parse several
  // feeds without overwriting one.
  std::string file(const std::string& text) {
    std::string path = files.file("f" + std::to_string(++n_) + ".xml");
    EXPECT_TRUE(cnrtest::write_file(path, text));
    return path;
  }
  // Parses path as a new feed; returns the error code, 0 on success.
  int parse_new(const std::string& path, int required = -1) {
    epg_parse_data_t ctx = {};
    ctx.type = PARSE_TYPE_CHANNEL | PARSE_TYPE_PROGRAM;
    ctx.last_serviceID = 1;
    GError* error = nullptr;
    // The default of -1 for required is what tests pass when they do not insist on a service type.
    gboolean ok = parse_file(const_cast<gchar*>(path.c_str()), &ctx, required, &error);
    int code = 0;
    if (error != nullptr) {
      EXPECT_EQ(error->domain, CNR_PLUGIN_ERROR);
      // Written only on an error, so after a successful parse it still holds the text of the
      // previous failure.
      message_ = error->message;
      code = error->code;
      g_error_free(error);
    }
    // Return value and error must agree: TRUE without an error, FALSE with one whose code is not
    // 0.
    EXPECT_EQ(ok, code == 0);
    return code;
  }
  // The modules in the order the directory yields them.
  Strings directory_order() {
    // The names are not sorted, because the tests need the same sequence that reading the
    // directory gives.
    Strings names;
    GDir* dir = g_dir_open(plugins.path().c_str(), 0, nullptr);
    while (const gchar* n = g_dir_read_name(dir)) names.push_back(n);
    g_dir_close(dir);
    return names;
  }
  std::string message_;
  int n_ = 0;
};

TEST_F(HostTest, EmptyDirectoryLoadsAndRecognisesNothing) {
  ASSERT_TRUE(init_plugins_from(plugins.path().c_str()));
  EXPECT_EQ(parse_new(file("probe 2")), CNR_PLUGIN_ERROR_NOT_RECOGNIZED);
  EXPECT_EQ(message_, "XML file not recognized");
  // An empty directory is a valid plug-in directory, but one that does not exist makes loading
  // fail.
  EXPECT_FALSE(init_plugins_from(plugins.file("absent").c_str()));
}

TEST_F(HostTest, MissingFileNamesTheFile) {
  add_module("probe_a", "libprobe_a.so");
  ASSERT_TRUE(init_plugins_from(plugins.path().c_str()));
  std::string missing = files.file("gone.rss");
  EXPECT_EQ(parse_new(missing), CNR_PLUGIN_ERROR_FILE_NOT_EXIST);
  EXPECT_EQ(message_, "File '" + missing + "' not exist!");
}

TEST_F(HostTest, OnlyTheFirstSupportingPluginInDirectoryOrderParses) {
  add_module("probe_a", "libprobe_a.so");
  add_module("probe_b", "libprobe_b.so");
  ASSERT_TRUE(init_plugins_from(plugins.path().c_str()));
  Strings order = directory_order();
  ASSERT_EQ(order.size(), 2u);
  // Which module comes first depends on the file system, so the expectation is worked out at run
  // time. If the directory yields libprobe_b.so first, the only channel must be titled probe_b.
  std::string first = order[0] == "libprobe_a.so" ? "probe_a" : "probe_b";
  EXPECT_EQ(parse_new(file("probe 2")), 0);
  EXPECT_EQ(column("SELECT title FROM channel"), (Strings{first}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM program"), "2");
}

// probe_a is present only under names that must not load, so a channel titled probe_a would show
// that one of them did.
TEST_F(HostTest, StrayAndBrokenFilesAreSkipped) {
  // A real module under a name that is no module name must not load.
  add_module("probe_a", "README.iso");
  add_module("probe_a", "libprobe_a.so.orig");
  add_module("nosymbols", "libnosymbols.so");
  // The name passes as a module name here, so it is the dynamic loader that has to refuse the
  // content.
  ASSERT_TRUE(cnrtest::write_file(plugins.file("libbroken.so"), "not an ELF file\n"));
  add_module("probe_b", "libprobe_b.so");
  ASSERT_TRUE(init_plugins_from(plugins.path().c_str()));
  EXPECT_EQ(parse_new(file("probe 2")), 0);
  EXPECT_EQ(column("SELECT title FROM channel"), (Strings{"probe_b"}));
}

// One row per reported type: type goes into the file's text, result is the code expected from
// parse_new, and metadata_rows tells whether exactly one channel without a number must be stored.
struct ServiceTypeCase {
  const char* what;
  int type;
  bool metadata_rows;
  int result;
};

class HostServiceType : public HostTest, public testing::WithParamInterface<ServiceTypeCase> {};

TEST_P(HostServiceType, ChoosesTheCallbacks) {
  const ServiceTypeCase& c = GetParam();
  add_module("probe_a", "libprobe_a.so");
  ASSERT_TRUE(init_plugins_from(plugins.path().c_str()));
  EXPECT_EQ(parse_new(file("probe " + std::to_string(c.type))), c.result);
  // Only the metadata store's callback leaves the channel number empty;
  // the program-guide store numbers its channels.
  EXPECT_EQ(value("SELECT COUNT(*) FROM channel WHERE channelNumber IS NULL"),
            c.metadata_rows ? "1" : "0");
}

INSTANTIATE_TEST_SUITE_P(
    Reported, HostServiceType,
    testing::Values(
        // Claimed without a kind: nothing is parsed and the file counts as not
        // recognised, so that an update cannot take it for an empty feed.
        ServiceTypeCase{"unknown", SERVICE_TYPE_UNKNOWN, false, CNR_PLUGIN_ERROR_NOT_RECOGNIZED},
        ServiceTypeCase{"vodcast", SERVICE_TYPE_VODCAST, true, 0},
        ServiceTypeCase{"podcast", SERVICE_TYPE_PODCAST, true, 0},
        // without the service-add parse type
        ServiceTypeCase{"catalogue", SERVICE_TYPE_SPF, true, 0},
        // the program-guide store's callbacks
        ServiceTypeCase{"program guide", SERVICE_TYPE_PROGRAM_GUIDE, false, 0}),
    cnrtest::ByWhat());

TEST_F(HostTest, RequiredServiceTypeMustMatchTheFirstSupportingPlugin) {
  add_module("probe_a", "libprobe_a.so");
  add_module("probe_b", "libprobe_b.so");
  ASSERT_TRUE(init_plugins_from(plugins.path().c_str()));
  // The mismatch ends the parse with nothing stored. The same text is accepted below once the
  // required type fits, so the requirement alone caused the refusal.
  EXPECT_EQ(parse_new(file("probe 2"), SERVICE_TYPE_PROGRAM_GUIDE), CNR_PLUGIN_ERROR_SERVICE_TYPE);
  EXPECT_TRUE(g_str_has_prefix(message_.c_str(), "Required service type not found")) << message_;
  EXPECT_NE(message_.find("is a feed, not a program guide"), std::string::npos) << message_;
  EXPECT_EQ(value("SELECT COUNT(*) FROM channel"), "0");
  EXPECT_EQ(parse_new(file("probe 2"), SERVICE_TYPE_VODCAST), 0);
}

TEST_F(HostTest, AnErrorOfThePluginRollsBackWhatItsCallbacksStored) {
  add_module("probe_a", "libprobe_a.so");
  ASSERT_TRUE(init_plugins_from(plugins.path().c_str()));
  EXPECT_EQ(parse_new(file("probe 2 fail")), CNR_PLUGIN_ERROR_PARSE_FAILED);
  EXPECT_NE(message_.find("probe failed as asked"), std::string::npos) << message_;
  // Both tables are added up in one query, so a row left in either makes the result differ from 0.
  EXPECT_EQ(value("SELECT (SELECT COUNT(*) FROM channel)+(SELECT COUNT(*) FROM program)"), "0");
  // The store is usable afterwards: no transaction was left open.
  EXPECT_EQ(parse_new(file("probe 2")), 0);
  EXPECT_EQ(value("SELECT COUNT(*) FROM program"), "2");
}

TEST_F(HostTest, ARolledBackParseKeepsWhatOtherThreadsWroteMeanwhile) {
  add_module("probe_a", "libprobe_a.so");
  ASSERT_TRUE(init_plugins_from(plugins.path().c_str()));
  gint service = 0;
  gint channel = add_feed(&service);
  guint program = add_program(service, channel, "watched elsewhere", 1796000000);
  cnrtest::TempDir gate{"cnrgate"};
  // The gate directory is named in the feed's text. The test waits for the file "started" in it
  // and later writes "go", which holds the parse open in between.
  std::string path = file("probe 2 fail gate=" + gate.path());

  int code = -1;
  // The parse needs its own thread, since it does not return before the gate opens.
  std::thread import([&] { code = parse_new(path); });
  ASSERT_TRUE(cnrtest::eventually([&] { return cnrtest::file_exists(gate.file("started")); }));
  // A download thread marks the program while the parse is still open.
  std::thread writer([&] {
    program_data_t p = {};
    p.programID = program;
    EXPECT_EQ(mm_update_program_status(&p, ITEM_DOWNLOADED), METADATA_MANAGER_OK);
  });
  // Gives the writer time to reach the store while the parse is held. The expected rows are the
  // same if it gets there later.
  g_usleep(100000);
  // This must come before both joins: the import waits for the file, and the writer may in turn be
  // waiting for the import.
  ASSERT_TRUE(cnrtest::write_file(gate.file("go"), ""));
  import.join();
  writer.join();
  EXPECT_EQ(code, CNR_PLUGIN_ERROR_PARSE_FAILED);
  // The rollback must take away only the probe's own rows. The program added beforehand stays,
  // with the status set by the other thread, and the one channel left is that of add_feed.
  EXPECT_EQ(column("SELECT title||' '||status FROM program"),
            (Strings{"watched elsewhere " + std::to_string(ITEM_DOWNLOADED)}));
  EXPECT_EQ(value("SELECT COUNT(*) FROM channel"), "1");
}

}  // namespace
