/* Passwords are needed again in the clear for HTTP authentication, so they are
 * encrypted rather than hashed; the key never leaves its 0600 file. */
#include "password_crypt.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <nettle/chacha-poly1305.h>
#include <nettle/memops.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

// Turns a password into printable text and back with ChaCha20-Poly1305 under one key per
// installation. The stored form is the prefix followed by base64 of nonce, ciphertext and tag, in
// that order. Both directions fetch the key through installation_key and prepare the cipher
// through start, so they agree on key, nonce and associated data. Changing the prefix, the
// associated text or the layout makes passwords already stored unreadable.
constexpr char kPrefix[] = "cnr1:";
constexpr size_t kPrefixLen = sizeof(kPrefix) - 1;
constexpr char kAad[] = "cinerra password";
constexpr size_t kKeySize = CHACHA_POLY1305_KEY_SIZE;
constexpr size_t kNonceSize = CHACHA_POLY1305_NONCE_SIZE;
constexpr size_t kTagSize = CHACHA_POLY1305_DIGEST_SIZE;

GMutex key_lock;
bool key_loaded = false;
guint8 key[kKeySize];

// Loops because getrandom may deliver fewer bytes than asked; any error gives up, and the buffer
// must then not be used.
bool fill_random(guint8* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t got = getrandom(out + done, n - done, 0);
    if (got < 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

std::string key_path() {
  gchar* p = g_build_filename(g_get_home_dir(), "cinerra", CNR_PASSWORD_KEY_FILE, nullptr);
  std::string s(p);
  g_free(p);
  return s;
}

// Checks are made on the opened descriptor, so they apply to the very file that is read. A
// symbolic link, another user's file or a size other than the key's is refused, which also rejects
// a half-written key.
bool read_key(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid() &&
            st.st_size == static_cast<off_t>(kKeySize) &&
            read(fd, key, kKeySize) == static_cast<ssize_t>(kKeySize);
  close(fd);
  return ok;
}

bool create_key(const std::string& path) {
  gchar* dir = g_path_get_dirname(path.c_str());
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  guint8 fresh[kKeySize];
  if (!fill_random(fresh, kKeySize)) return false;
  // O_EXCL lets only one process create the file, so an existing key is never overwritten and
  // passwords encrypted with it stay readable.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;  // another process may have won: the caller reads again
  bool ok = write(fd, fresh, kKeySize) == static_cast<ssize_t>(kKeySize) && fsync(fd) == 0;
  close(fd);
  if (!ok) {
    // A partial file would fail read_key and also block every later creation, so it is removed.
    g_unlink(path.c_str());
    return false;
  }
  std::memcpy(key, fresh, kKeySize);
  return true;
}

/* The key of this installation, loaded or created once per process. */
const guint8* installation_key() {
  g_mutex_lock(&key_lock);
  if (!key_loaded) {
    std::string path = key_path();
    // The second read covers a lost race, where another process created the file between the first
    // read and create_key. A failure is not remembered, so the next call tries again.
    key_loaded = read_key(path) || create_key(path) || read_key(path);
    if (!key_loaded) g_warning("password key %s cannot be read or created", path.c_str());
  }
  // The pointer may be used after unlocking because the key bytes do not change once key_loaded is
  // true.
  const guint8* k = key_loaded ? key : nullptr;
  g_mutex_unlock(&key_lock);
  return k;
}

// Associated data must go in after key and nonce but before any message bytes. It is
// authenticated, not stored.
void start(chacha_poly1305_ctx* ctx, const guint8* k, const guint8* nonce) {
  chacha_poly1305_set_key(ctx, k);
  chacha_poly1305_set_nonce(ctx, nonce);
  chacha_poly1305_update(ctx, sizeof(kAad) - 1, reinterpret_cast<const guint8*>(kAad));
}

}  // namespace

gchar* cnr_password_protect(const gchar* plain) {
  if (plain == nullptr) return nullptr;
  const guint8* k = installation_key();
  if (k == nullptr) return nullptr;
  size_t len = std::strlen(plain);
  // For a 6-character password the box is 12 + 6 + 16 = 34 bytes, which becomes 48 base64
  // characters after the prefix.
  std::string box(kNonceSize + len + kTagSize, '\0');
  auto* out = reinterpret_cast<guint8*>(box.data());
  // A nonce must not repeat under the same key, so each call draws a new one. The same password
  // therefore gives different text each time, and stored strings cannot be compared for equality.
  if (!fill_random(out, kNonceSize)) return nullptr;
  chacha_poly1305_ctx ctx;
  start(&ctx, k, out);
  chacha_poly1305_encrypt(&ctx, len, out + kNonceSize, reinterpret_cast<const guint8*>(plain));
  chacha_poly1305_digest(&ctx, kTagSize, out + kNonceSize + len);
  gchar* b64 = g_base64_encode(out, box.size());
  gchar* stored = g_strconcat(kPrefix, b64, nullptr);
  g_free(b64);
  return stored;
}

// FALSE means a non-empty password could not be encrypted, so the caller can tell that from having
// nothing to store. A NULL password, or an empty one that failed to encrypt, gives TRUE with
// *stored NULL.
gboolean cnr_password_protect_for_save(const gchar* plain, gchar** stored) {
  *stored = nullptr;
  if (plain == nullptr) return TRUE;
  *stored = cnr_password_protect(plain);
  return *stored != nullptr || *plain == '\0';
}

// NULL covers every failure alike: no prefix, no key, a short box or a failed tag. An empty
// password comes back as "", not NULL.
gchar* cnr_password_reveal(const gchar* stored) {
  if (stored == nullptr || std::strncmp(stored, kPrefix, kPrefixLen) != 0) return nullptr;
  const guint8* k = installation_key();
  if (k == nullptr) return nullptr;
  gsize size = 0;
  guchar* box = g_base64_decode(stored + kPrefixLen, &size);
  // Must precede the subtraction below, which would wrap around for a box under 28 bytes. Exactly
  // 28 is valid and holds an empty password.
  if (box == nullptr || size < kNonceSize + kTagSize) {
    g_free(box);
    return nullptr;
  }
  size_t len = size - kNonceSize - kTagSize;
  // The extra zero byte terminates the string, as the ciphertext carries no terminator.
  auto* plain = static_cast<gchar*>(g_malloc0(len + 1));
  chacha_poly1305_ctx ctx;
  start(&ctx, k, box);
  chacha_poly1305_decrypt(&ctx, len, reinterpret_cast<guint8*>(plain), box + kNonceSize);
  guint8 tag[kTagSize];
  chacha_poly1305_digest(&ctx, kTagSize, tag);
  // Decrypted bytes count as a password only once the tag matches, compared in constant time. An
  // embedded zero byte is refused too, since it would cut the returned string short.
  bool authentic = memeql_sec(tag, box + kNonceSize + len, kTagSize) != 0 &&
                   std::memchr(plain, '\0', len) == nullptr;
  g_free(box);
  if (!authentic) {
    // Wiped with explicit_bzero because a plain memset just before a free may be optimized away.
    explicit_bzero(plain, len);
    g_free(plain);
    return nullptr;
  }
  return plain;
}
