// The process preparations of start-up: locale fallback, root refusal,
// private application folders and the lock file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "cnr_paths.h"
#include "harness.h"
#include "startup.h"

namespace {

// LC_MESSAGES before start-up; nullptr: unset. en_GB has the installed
// catalogue, the others have none, so each ends as en_GB.
class StartupLocaleFallback : public testing::TestWithParam<const char*> {};

// The installed catalogue is a precondition: without it the expected en_GB would have no file
// behind it, so the case stops here.
TEST_P(StartupLocaleFallback, EndsInEnglish) {
  ASSERT_TRUE(cnrtest::file_exists(CNR_LOCALEDIR "/en_GB/LC_MESSAGES/cinerra.mo"));
  // setenv takes no null value, so the null parameter becomes an unset variable. That differs from
  // "", which leaves the variable set but empty.
  if (GetParam() == nullptr)
    unsetenv("LC_MESSAGES");
  else
    setenv("LC_MESSAGES", GetParam(), 1);
  cnr_startup_set_locale(CNR_LOCALEDIR);
  EXPECT_STREQ(getenv("LC_MESSAGES"), "en_GB");
}

INSTANTIATE_TEST_SUITE_P(Values, StartupLocaleFallback,
                         testing::Values(nullptr, "fi_FI", "en_GB", "", "../../../etc"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // Test names may hold only letters, digits and underscores, so the two
                           // values without text are named by hand. Null is tested first because
                           // the next test reads the first character.
                           return info.param == nullptr ? std::string("unset")
                                  : *info.param == '\0' ? std::string("empty")
                                                        : cnrtest::case_name(info.param);
                         });

TEST(StartupLocale, KeepsALanguageThatHasACatalogue) {
  cnrtest::TempDir locale{"cnrlocale"};
  // The content "x" is no real catalogue: the file's presence under the language's folder is
  // enough to keep de_DE.
  ASSERT_TRUE(cnrtest::write_file(locale.file("de_DE/LC_MESSAGES/cinerra.mo"), "x"));
  setenv("LC_MESSAGES", "de_DE", 1);
  cnr_startup_set_locale(locale.path().c_str());
  EXPECT_STREQ(getenv("LC_MESSAGES"), "de_DE");
}

TEST(StartupRoot, RootIsRefusedInAnyCase) {
  for (const char* name : {"root", "ROOT", "Root", "rOoT"})
    EXPECT_TRUE(cnr_startup_is_root_name(name)) << name;
  // Near misses, one letter more, one less or a digit inside, show that the whole name is
  // compared.
  for (const char* name : {"rooty", "roo", "cnrtest", "", "r00t"})
    EXPECT_FALSE(cnr_startup_is_root_name(name)) << name;
  EXPECT_FALSE(cnr_startup_is_root_name(nullptr));
}

// The mask drops the file type and keeps the permission, setuid, setgid and sticky bits: a
// folder's 040700 gives 0700.
mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(StartupFolders, AreCreatedPrivateAndOpenOnesAreClosed) {
  std::string dir = std::string(g_get_home_dir()) + "/cinerra";
  std::string cache = dir + "/cache";
  cnr_startup_create_home_dirs();
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(cache), 0700u);

  // chmod ignores the umask, so the second call starts from exactly these modes.
  chmod(dir.c_str(), 0777);
  chmod(cache.c_str(), 0755);  // not writable by others: left alone
  cnr_startup_create_home_dirs();
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(cache), 0755u);
}

TEST(StartupLockFile, IsCreatedPrivateAndNeverThroughALink) {
  cnrtest::TempDir dir{"cnrlock"};
  std::string lock = dir.file(".cnr_lock");
  int fd = cnr_startup_open_lock_file(lock.c_str());
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(mode_of(lock), 0600u);
  // A lock left behind by a crash opens again.
  fd = cnr_startup_open_lock_file(lock.c_str());
  EXPECT_GE(fd, 0);
  close(fd);

  std::string target = dir.file("victim");
  std::string link = dir.file(".planted");
  // The link's target does not exist, so an open that followed the link would create it. The
  // absence checked below rules that out.
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(cnr_startup_open_lock_file(link.c_str()), -1);
  EXPECT_FALSE(cnrtest::file_exists(target));
}

}  // namespace
