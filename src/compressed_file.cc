/* gzip through zlib, xz through liblzma, both streamed in blocks. */
#include "compressed_file.h"

#include <errno.h>
#include <fcntl.h>
#include <glib/gstdio.h>
#include <lzma.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Size of each input and output buffer, so memory for the data stays constant however large the
// file is.
constexpr size_t kBlock = 64 * 1024;

enum class Format { kPlain, kGzip, kXz };

// pread leaves the file offset at 0, so the decoder that runs next still sees the header. A file
// too short for a signature counts as plain.
Format format_of(int fd) {
  unsigned char head[6] = {};
  ssize_t n = pread(fd, head, sizeof head, 0);
  if (n >= 2 && head[0] == 0x1f && head[1] == 0x8b) return Format::kGzip;
  static const unsigned char xz[6] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
  if (n == 6 && std::memcmp(head, xz, 6) == 0) return Format::kXz;
  return Format::kPlain;
}

/* The expanded output: a temporary file, counted against the cap. */
class Output {
 public:
  // The object keeps the caller's error pointer and reports through it, so error must outlive the
  // object.
  Output(guint64 cap, GError** error) : cap_(cap), error_(error) {
    fd_ = g_file_open_tmp("iptv-XXXXXX", &name_, nullptr);
    if (fd_ < 0) fail(CNR_COMPRESSED_FILE_ERROR_READ, "cannot make a temporary file");
  }
  // Unless release() has cleared the name, the temporary file is deleted here. That is how each
  // failing path cleans up after itself.
  ~Output() {
    if (fd_ >= 0) close(fd_);
    if (name_ != nullptr) {
      g_unlink(name_);
      g_free(name_);
    }
  }
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;

  bool ok() const { return fd_ >= 0 && !failed_; }
  bool write(const unsigned char* data, size_t len) {
    if (!ok()) return false;
    // The block is counted before it is written, so data past the cap never reaches the disk. With
    // a cap of 100000, a first block of 65536 bytes is written; a second makes 131072 and fails,
    // leaving 65536 in the file.
    written_ += len;
    if (cap_ != 0 && written_ > cap_) {
      return fail(CNR_COMPRESSED_FILE_ERROR_TOO_LARGE,
                  "expands to more than " + std::to_string(cap_) + " bytes");
    }
    // write() may take only part of the data, so the loop continues from where it stopped and
    // retries after a signal.
    for (size_t done = 0; done < len;) {
      ssize_t n = ::write(fd_, data + done, len - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(CNR_COMPRESSED_FILE_ERROR_READ, "cannot write the expanded file");
      done += static_cast<size_t>(n);
    }
    return true;
  }
  bool fail(int code, const std::string& why) {
    // Only the first failure is reported, because a GError that is already set must not be
    // overwritten. Returning false lets callers fail and return in one statement.
    if (!failed_) g_set_error(error_, CNR_COMPRESSED_FILE_ERROR, code, "%s", why.c_str());
    failed_ = true;
    return false;
  }
  /* Hands the finished file over. */
  gchar* release() {
    // Clearing both fields passes ownership to the caller: the destructor then neither closes the
    // descriptor again nor deletes the file.
    close(fd_);
    fd_ = -1;
    gchar* n = name_;
    name_ = nullptr;
    return n;
  }

 private:
  guint64 cap_;
  GError** error_;
  int fd_ = -1;
  gchar* name_ = nullptr;
  guint64 written_ = 0;
  bool failed_ = false;
};

// Returns the bytes read, 0 at the end of the file, or a negative number on a real error;
// interrupted reads are repeated.
ssize_t read_block(int fd, unsigned char* buf) {
  ssize_t n;
  do {
    n = read(fd, buf, kBlock);
  } while (n < 0 && errno == EINTR);
  return n;
}

/* Every member of a gzip file, one after the other, as gzip reads them. */
bool gunzip(int fd, Output* out) {
  z_stream z{};
  // 15 selects the largest window, and adding 16 makes zlib expect a gzip header and trailer.
  if (inflateInit2(&z, 15 + 16) != Z_OK)
    return out->fail(CNR_COMPRESSED_FILE_ERROR_READ, "zlib failed");
  std::vector<unsigned char> in(kBlock), buf(kBlock);
  bool ended = false, ok = true;
  for (;;) {
    if (z.avail_in == 0) {
      ssize_t n = read_block(fd, in.data());
      if (n < 0) {
        ok = out->fail(CNR_COMPRESSED_FILE_ERROR_READ, "cannot read the file");
        break;
      }
      // End of input. Whether that is a proper end is decided after the loop by ended.
      if (n == 0) break;
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
    }
    // The reset waits until more input is present. A file that stops right after a member
    // therefore leaves ended true, while further bytes must begin another valid member.
    if (ended) {
      inflateReset(&z);
      ended = false;
    }
    z.next_out = buf.data();
    z.avail_out = kBlock;
    int rc = inflate(&z, Z_NO_FLUSH);
    size_t produced = kBlock - z.avail_out;
    // Z_BUF_ERROR alone only means that zlib wants more input or room. With input left and nothing
    // produced there is no progress, and going on would loop forever.
    bool stuck = rc == Z_BUF_ERROR && z.avail_in > 0 && produced == 0;
    if ((rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) || stuck) {
      ok = out->fail(CNR_COMPRESSED_FILE_ERROR_CORRUPT, "broken gzip data");
      break;
    }
    if (!out->write(buf.data(), produced)) {
      ok = false;
      break;
    }
    if (rc == Z_STREAM_END) ended = true;
  }
  inflateEnd(&z);
  // Input that ran out inside a member is an error even though every call before it succeeded. An
  // empty input would end here too.
  if (ok && !ended) return out->fail(CNR_COMPRESSED_FILE_ERROR_CORRUPT, "gzip data cut short");
  return ok;
}

bool unxz(int fd, Output* out) {
  lzma_stream s = LZMA_STREAM_INIT;
  // UINT64_MAX sets no memory limit. LZMA_CONCATENATED accepts several xz streams in a row, and
  // then the end is reported only once LZMA_FINISH is passed.
  if (lzma_stream_decoder(&s, UINT64_MAX, LZMA_CONCATENATED) != LZMA_OK)
    return out->fail(CNR_COMPRESSED_FILE_ERROR_READ, "liblzma failed");
  std::vector<unsigned char> in(kBlock), buf(kBlock);
  lzma_action action = LZMA_RUN;
  bool ok = true;
  for (;;) {
    if (s.avail_in == 0 && action == LZMA_RUN) {
      ssize_t n = read_block(fd, in.data());
      if (n < 0) {
        ok = out->fail(CNR_COMPRESSED_FILE_ERROR_READ, "cannot read the file");
        break;
      }
      // After the end of the file the action stays LZMA_FINISH, so nothing more is read and the
      // remaining calls drain the decoder.
      if (n == 0) action = LZMA_FINISH;
      s.next_in = in.data();
      s.avail_in = static_cast<size_t>(n);
    }
    s.next_out = buf.data();
    s.avail_out = kBlock;
    lzma_ret rc = lzma_code(&s, action);
    // Output is written before the result is examined, because the call that reports the end can
    // also deliver the last bytes.
    if (!out->write(buf.data(), kBlock - s.avail_out)) {
      ok = false;
      break;
    }
    if (rc == LZMA_STREAM_END) break;
    if (rc != LZMA_OK) {
      ok = out->fail(CNR_COMPRESSED_FILE_ERROR_CORRUPT,
                     rc == LZMA_BUF_ERROR ? "xz data cut short" : "broken xz data");
      break;
    }
  }
  lzma_end(&s);
  return ok;
}

}  // namespace

G_DEFINE_QUARK(cnr-compressed-file-error, cnr_compressed_file_error);

gboolean cnr_expand_compressed(const gchar* path, guint64 max_bytes, gchar** plain,
                               GError** error) {
  g_return_val_if_fail(path != nullptr && plain != nullptr, FALSE);
  *plain = nullptr;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    g_set_error(error, CNR_COMPRESSED_FILE_ERROR, CNR_COMPRESSED_FILE_ERROR_READ,
                "cannot open %s: %s", path, g_strerror(errno));
    return FALSE;
  }
  Format f = format_of(fd);
  if (f == Format::kPlain) {
    close(fd);
    return TRUE;
  }
  Output out(max_bytes, error);
  // Without a temporary file no decoder runs. On failure the destructor of out removes the partial
  // file as the function returns.
  bool ok = out.ok() && (f == Format::kGzip ? gunzip(fd, &out) : unxz(fd, &out));
  close(fd);
  if (!ok) return FALSE;
  *plain = out.release();
  return TRUE;
}
