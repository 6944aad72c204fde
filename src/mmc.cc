/* Memory-card monitor over GIO's volume monitor.
 *
 * A card pulled out or unmounted with plain umount never gives
 * "mount-pre-unmount", only "mount-removed", so both lead to the same
 * handler, which acts once per removal. */
#include "mmc.h"

#include <gconf/gconf-client.h>
#include <gio/gunixmounts.h>
#include <glib/gstdio.h>
#include <unistd.h>

#include <cstdio>

namespace {

// Owned by mmc->callbacks and released with plain g_free, so user_data remains the registrant's to
// free.
struct Listener {
  cnr_mmc_mount_cb* cb;
  gpointer user_data;
};

// NULL means the monitor is not running; the signal handlers and the public calls that use this
// state test it first.
mmc_data_t* mmc = nullptr;
GVolumeMonitor* monitor = nullptr;
gulong added_id = 0, pre_unmount_id = 0, removed_id = 0;
// Both paths are read once in cnr_mmc_initialize(), so a changed setting takes effect only after a
// deinitialize and a new initialize.
gchar* removable_path = nullptr;
gchar* internal_path = nullptr;

constexpr int kIdWaitTries = 50;
constexpr gulong kIdWaitMicros = 500;

// An unset key, a read error and an empty string all lead to the fallback. The result is a new
// string in every case, so the caller can free it without knowing where it came from.
gchar* config_path(GConfClient* client, const gchar* key, const gchar* fallback) {
  GError* error = nullptr;
  gchar* value = gconf_client_get_string(client, key, &error);
  g_clear_error(&error);
  if (value == nullptr || *value == '\0') {
    g_free(value);
    value = g_strdup(fallback);
  }
  return value;
}

void read_mount_points() {
  GConfClient* client = gconf_client_get_default();
  removable_path = config_path(client, "/apps/cinerra/mmc_path", "/media/mmc1");
  internal_path = config_path(client, "/apps/cinerra/internal_mmc_path", "/media/mmc2");
  g_object_unref(client);
}

gchar* id_file_name() { return g_build_filename(removable_path, "cinerra", ".mmc_id", nullptr); }

/* The stored identity, or 0 when the file holds none: 0 is the device
 * memory's identity and never a card's. */
guint32 parse_id(const gchar* file) {
  gchar* text = nullptr;
  guint64 value = 0;
  // The bounds 1 and G_MAXUINT32 reject "0" and "4294967296", and the strict parser also refuses
  // signs and trailing text. g_strstrip removes the newline that create_id() writes; it works in
  // place, so text still points to the allocated block.
  if (g_file_get_contents(file, &text, nullptr, nullptr) &&
      !g_ascii_string_to_unsigned(g_strstrip(text), 10, 1, G_MAXUINT32, &value, nullptr))
    value = 0;
  g_free(text);
  return static_cast<guint32>(value);
}

// Draws until the number is not 0, which is reserved for "no card". Returns 0 when the folder or
// file cannot be written, so a write-protected card without a stored identity is present but has
// identity 0.
guint32 create_id(const gchar* file) {
  guint32 id = 0;
  while (id == 0) id = g_random_int();
  gchar* dir = g_path_get_dirname(file);
  /* The directory needs its search bit on cards with POSIX modes. */
  int made = g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  if (made != 0) return 0;
  gchar* text = g_strdup_printf("%u\n", id);
  // g_file_set_contents writes a temporary file and renames it, so a failed write does not leave
  // half a number behind as the identity.
  gboolean written = g_file_set_contents(file, text, -1, nullptr);
  g_free(text);
  return written ? id : 0;
}

gchar* mount_path(GMount* mount) {
  GFile* root = g_mount_get_root(mount);
  // NULL for a mount without a local path; the callers compare with g_strcmp0, which accepts that.
  gchar* path = g_file_get_path(root);
  g_object_unref(root);
  return path;
}

/* The device memory is built in: a folder the user may write counts as
 * present, mounted or not (a desktop has no mount there). An unmounted mount
 * point is normally root's and so does not count. */
gboolean device_memory_usable(const gchar* path) {
  // Creating files in a folder takes both the write and the search permission.
  return g_file_test(path, G_FILE_TEST_IS_DIR) && g_access(path, W_OK | X_OK) == 0;
}

gboolean device_memory_present() {
  return cnr_mmc_is_mounted(monitor, internal_path) || device_memory_usable(internal_path);
}

void on_mount_added(GVolumeMonitor*, GMount* mount, gpointer) {
  if (mmc == nullptr) return;
  gchar* path = mount_path(mount);
  if (g_strcmp0(path, removable_path) == 0 && !mmc->mmc_is_present) {
    // This is 0 here, since removal clears the identity and without a card none is read. Listeners
    // get the new one from cnr_mmc_get_id().
    guint32 before = mmc->current_mmc_id;
    // Must come before cnr_mmc_read_id(), which returns 0 while the card is marked absent.
    mmc->mmc_is_present = TRUE;
    mmc->current_mmc_id = cnr_mmc_read_id();
    cnr_mmc_call_back(before, CNR_REMOVABLE_MMC_AVAILABLE);
  } else if (g_strcmp0(path, internal_path) == 0 && !mmc->mmc_internal_is_present) {
    mmc->mmc_internal_is_present = TRUE;
    cnr_mmc_call_back(mmc->current_mmc_id, CNR_INTERNAL_MMC_AVAILABLE);
  }
  g_free(path);
}

// Runs for both "mount-pre-unmount" and "mount-removed"; the presence flag cleared by the first
// makes the second do nothing.
void on_mount_going(GVolumeMonitor*, GMount* mount, gpointer) {
  if (mmc == nullptr) return;
  gchar* path = mount_path(mount);
  if (g_strcmp0(path, removable_path) == 0 && mmc->mmc_is_present) {
    // The state is cleared before the listeners run, so one that asks cnr_mmc_is_present() already
    // sees the card gone. The old identity is saved because the argument is then its only source.
    guint32 removed = mmc->current_mmc_id;
    mmc->current_mmc_id = 0;
    mmc->mmc_is_present = FALSE;
    cnr_mmc_call_back(removed, CNR_REMOVABLE_MMC_UNAVAILABLE);
  } else if (g_strcmp0(path, internal_path) == 0 && mmc->mmc_internal_is_present) {
    mmc->mmc_internal_is_present = FALSE;
    cnr_mmc_call_back(mmc->current_mmc_id, CNR_INTERNAL_MMC_UNAVAILABLE);
  }
  g_free(path);
}

/* Once a mount is gone, a usable folder under it is the device memory. */
void on_mount_removed(GVolumeMonitor* volumes, GMount* mount, gpointer data) {
  // Goes first so that listeners hear the device memory become unavailable before the code below
  // may announce the plain folder as available again.
  on_mount_going(volumes, mount, data);
  if (mmc == nullptr || mmc->mmc_internal_is_present || !device_memory_usable(internal_path))
    return;
  mmc->mmc_internal_is_present = TRUE;
  cnr_mmc_call_back(mmc->current_mmc_id, CNR_INTERNAL_MMC_AVAILABLE);
}

}  // namespace

// Returns FALSE when already running and leaves that state untouched. The paths are read before
// the handlers are connected, because the handlers compare every mount with them.
gboolean cnr_mmc_initialize(void) {
  if (mmc != nullptr) return FALSE;
  read_mount_points();
  mmc = g_new0(mmc_data_t, 1);
  monitor = g_volume_monitor_get();
  added_id = g_signal_connect(monitor, "mount-added", G_CALLBACK(on_mount_added), nullptr);
  pre_unmount_id = g_signal_connect(monitor, "mount-pre-unmount", G_CALLBACK(on_mount_going),
                                    nullptr);
  removed_id = g_signal_connect(monitor, "mount-removed", G_CALLBACK(on_mount_removed), nullptr);
  mmc->mmc_is_present = cnr_mmc_is_mounted(monitor, removable_path);
  mmc->mmc_internal_is_present = device_memory_present();
  // Depends on mmc_is_present being set above. On a card without a usable identity this call
  // writes a new one to the card.
  mmc->current_mmc_id = cnr_mmc_read_id();
  cnr_mmc_call_back(mmc->current_mmc_id, mmc->mmc_is_present ? CNR_REMOVABLE_MMC_AVAILABLE
                                                             : CNR_REMOVABLE_MMC_UNAVAILABLE);
  cnr_mmc_call_back(mmc->current_mmc_id, mmc->mmc_internal_is_present
                                             ? CNR_INTERNAL_MMC_AVAILABLE
                                             : CNR_INTERNAL_MMC_UNAVAILABLE);
  return TRUE;
}

gboolean cnr_mmc_deinitialize(void) {
  if (mmc == nullptr) return TRUE;
  // The volume monitor is a shared object that others may keep alive, so dropping our reference
  // would not stop the signals. The handlers are disconnected before the state they use is freed.
  g_signal_handler_disconnect(monitor, added_id);
  g_signal_handler_disconnect(monitor, pre_unmount_id);
  g_signal_handler_disconnect(monitor, removed_id);
  g_clear_object(&monitor);
  g_list_free_full(mmc->callbacks, g_free);
  g_clear_pointer(&mmc, g_free);
  g_clear_pointer(&removable_path, g_free);
  g_clear_pointer(&internal_path, g_free);
  return TRUE;
}

// Ignored without notice before cnr_mmc_initialize(). A new listener is not told the current state
// and has to ask cnr_mmc_is_present(); one registered twice is called twice per event.
void cnr_mmc_register_listener(cnr_mmc_mount_cb* mount_func, gpointer user_data) {
  if (mount_func == nullptr || mmc == nullptr) return;
  auto* listener = g_new0(Listener, 1);
  listener->cb = mount_func;
  listener->user_data = user_data;
  mmc->callbacks = g_list_append(mmc->callbacks, listener);
}

void cnr_mmc_call_back(guint32 mmc_id, cnr_mmc_event_t event) {
  if (mmc == nullptr) return;
  // Listeners run in order of registration on the calling thread. The next link is read after each
  // call, so a listener added from a callback is still reached in this round. A callback must not
  // deinitialize the monitor, which would free the list being walked.
  for (GList* l = mmc->callbacks; l != nullptr; l = l->next) {
    auto* listener = static_cast<Listener*>(l->data);
    listener->cb(mmc_id, event, listener->user_data);
  }
}

gboolean cnr_mmc_is_present(guint type) {
  if (mmc == nullptr) return FALSE;
  // Type 1 is the removable card; any other value asks about the device memory.
  return type == 1 ? mmc->mmc_is_present : mmc->mmc_internal_is_present;
}

guint32 cnr_mmc_get_id(void) {
  if (mmc == nullptr || !mmc->mmc_is_present) return 0;
  return mmc->current_mmc_id;
}

gboolean cnr_mmc_is_mounted(GVolumeMonitor* volume_monitor, gchar* mmc_path) {
  g_return_val_if_fail(G_IS_VOLUME_MONITOR(volume_monitor) && mmc_path != nullptr, FALSE);
  // Cheap test first: when nothing is mounted exactly at this path, the monitor's list need not be
  // fetched. Both tests must pass for TRUE.
  GUnixMountEntry* entry = g_unix_mount_at(mmc_path, nullptr);
  if (entry == nullptr) return FALSE;
  g_unix_mount_free(entry);
  /* The monitor lists only the mounts a user is meant to see. */
  gboolean visible = FALSE;
  GList* mounts = g_volume_monitor_get_mounts(volume_monitor);
  for (GList* l = mounts; l != nullptr && !visible; l = l->next) {
    gchar* path = mount_path(G_MOUNT(l->data));
    visible = g_strcmp0(path, mmc_path) == 0;
    g_free(path);
  }
  g_list_free_full(mounts, g_object_unref);
  return visible;
}

guint32 cnr_mmc_read_id(void) {
  if (mmc == nullptr || !mmc->mmc_is_present) return 0;
  gchar* file = id_file_name();
  gboolean exists = FALSE;
  // Polls up to 50 times, 500 microseconds apart, so a card without the file blocks the calling
  // thread for at least 25 ms before a new identity is made.
  for (int i = 0; i < kIdWaitTries && !exists; ++i) {
    exists = g_file_test(file, G_FILE_TEST_EXISTS);
    if (!exists) g_usleep(kIdWaitMicros);
  }
  guint32 id = exists ? parse_id(file) : 0;
  /* A missing or unusable identity is replaced by a new one. */
  if (id == 0) id = create_id(file);
  g_free(file);
  return id;
}
