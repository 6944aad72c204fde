/*
 * Sets up a UPnP server and a client in one process tree, then looks up entries through the
 * client. The namespace comes first, since processes started later inherit it. start_bus() then
 * puts the home and bus in the environment, which serve() needs for its child processes and
 * controller. stop() takes things down in reverse, clients before server and bus.
 */
#include "media_server_bench.h"

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "ci_manager.h"
#include "cnr_paths.h"
#include "kesto.h"
#include "netvo.h"
#include "network.h"
#include "ui_vr_controller.h"

namespace cnrbench {

bool sh(const std::string& command) { return system(command.c_str()) == 0; }

// The clock counts microseconds, so a difference of 2500000 gives 2.5.
double seconds_since(gint64 t0) { return (g_get_monotonic_time() - t0) / 1e6; }

bool enter_private_network(const char* program) {
  // The order matters: the ip commands run only once unshare has succeeded, so they never change
  // the host's network. A new namespace starts with loopback down and no multicast route.
  if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0 ||
      !sh("ip link set lo up && ip link set lo multicast on && ip route add 239.0.0.0/8 dev lo")) {
    fprintf(stderr, "%s: needs root for a private network namespace\n", program);
    return false;
  }
  return true;
}

bool MediaServerBench::start_bus() {
  g_setenv("HOME", home_.path().c_str(), TRUE);
  if (!bus_.start(home_.path())) return false;
  g_setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), TRUE);
  return true;
}

bool MediaServerBench::serve() {
  cnrtest::write_file(work_.file("minidlna.conf"),
                      "media_dir=V," + media() + "\ndb_dir=" + work_.path() +
                          "/db\nlog_dir=" + work_.path() + "\nport=" + std::to_string(kPort) +
                          "\nnetwork_interface=lo\ninotify=no\nfriendly_name=Bench\n"
                          "log_level=general,artwork,database,inotify,scanner,metadata,http,ssdp,"
                          "tivo=off\n");
  server_ = fork();
  if (server_ == 0) {
    // setpriv execs minidlnad in its own place, so server_ is the server's pid, and the kernel
    // kills it if the bench dies before stop().
    execlp("setpriv", "setpriv", "--pdeathsig", "KILL", "minidlnad", "-S", "-f",
           work_.file("minidlna.conf").c_str(), "-P", work_.file("pid").c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }

  // The installed plug-in and one configured service naming the server.
  cnrtest::RunOptions o;
  o.as_test_user = false;
  o.env = cnrtest::program_env(home_.path(), bus_);
  cnrtest::run({"gconftool-2", "--load", std::string(CNR_CI_DESCDIR) + "/upnp.gconf.xml"}, o);
  cnrtest::write_file(home_.path() + "/cinerra/.videoremote/servicelist.dat",
                      "[" + std::to_string(kService) +
                          "]\nplugin=UPnP\nname=Bench\nserver_address=127.0.0.1\nserver_port=" +
                          std::to_string(kPort) + "\n");
  kesto_context_t* kesto = kesto_initialize("cinerra", "1.0", FALSE, g_main_context_default());
  netvo_force_state(NETVO_FORCE_ONLINE);
  network_init(kesto);
  network_connect();
  for (int i = 0; i < 500 && !network_connected(); ++i) g_main_context_iteration(nullptr, FALSE);
  return uic_vr_init();
}

std::string MediaServerBench::find_entry(const char* parent, const char* title) const {
  GList* list = nullptr;
  std::string found;
  if (uic_vr_content_browsing_ls(kService, parent, &list, TRUE) == UI_CONTROLLER_OK)
    for (GList* l = list; l; l = l->next) {
      auto* d = static_cast<CIFileDetails*>(l->data);
      // The loop doesn't stop at a match, so among duplicate titles the last one wins.
      if (g_strcmp0(d->title, title) == 0) found = d->name;
    }
  ci_file_details_list_free(list);
  return found;
}

void MediaServerBench::stop() {
  uic_vr_shutdown();
  network_shutdown();
  // A pid of -1 (never started, or fork failed) must not reach kill(), which would signal every
  // process it may.
  if (server_ > 0) {
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
  }
  bus_.stop();
}

}  // namespace cnrbench
