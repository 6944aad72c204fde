// The error domains callers match on keep their names: the quark functions
// stringify their names at build time, so a formatter or a rename that
// changes one changes what callers see.
#include <gtest/gtest.h>

#include "app_config.h"
#include "compressed_file.h"
#include "download-manager.h"
#include "engine_if.h"
#include "plugin.h"

namespace {

struct Domain {
  const char* name;
  GQuark (*quark)();
};

class ErrorDomain : public testing::TestWithParam<Domain> {};

TEST_P(ErrorDomain, KeepsItsName) {
  EXPECT_STREQ(g_quark_to_string(GetParam().quark()), GetParam().name);
  EXPECT_EQ(GetParam().quark(), g_quark_from_string(GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(Modules, ErrorDomain,
                         testing::Values(Domain{"cnr-config-error", cnr_config_error_quark},
                                         Domain{"cnr-compressed-file-error",
                                                cnr_compressed_file_error_quark},
                                         Domain{"cnr-download-error", cnr_download_error_quark},
                                         Domain{"cnr-engine-error", cnr_engine_error_quark},
                                         Domain{"PluginManager", cnr_plugin_error_quark}),
                         [](const testing::TestParamInfo<Domain>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; c++)
                             if (g_ascii_isalnum(*c)) name += *c;
                           return name;
                         });

}  // namespace
