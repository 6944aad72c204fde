// Fetching what a service's settings name: the playlist, the guide (plain,
// gzip or xz, told by its first bytes) and channel logos.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace iptv {

enum class Reach {
  kNetwork,       // http and https only: addresses taken from a playlist
  kNetworkOrFile  // also file: the addresses the user typed in the settings
};

// Where a transfer's body goes, piece by piece as it arrives.
class Receiver {
 public:
  virtual ~Receiver() = default;
  // The length the server announced, before the first piece (when known).
  virtual void expect(size_t) {}
  // False stops the transfer; the receiver keeps its own reason.
  virtual bool take(const char* data, size_t n) = 0;
};

// The body of a successful fetch of url handed to *to (or into *body);
// false with a reason in *error otherwise (also when the receiver stopped
// the transfer).
bool fetch(const std::string& url, Reach reach, Receiver* to, std::string* error);
bool fetch(const std::string& url, Reach reach, std::string* body, std::string* error);

// Unpacks gzip or xz data as it comes and hands the text to out; other data
// is passed on as it is.
class Unpacker : public Receiver {
 public:
  explicit Unpacker(Receiver* out);
  ~Unpacker() override;
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;
  void expect(size_t n) override;
  bool take(const char* data, size_t n) override;
  // At the end of the data: false with a reason when packed data is damaged
  // or cut short, or when the receiver stopped.
  bool finish(std::string* error);
  // Why take() returned false, empty when it was the receiver's doing.
  const std::string& error() const { return error_; }

  struct Inflater;

 private:
  bool start(const char* data, size_t n);
  Receiver* out_;
  std::unique_ptr<Inflater> inflater_;
  bool decided_ = false;
  size_t expected_ = 0;
  std::string head_;  // the first bytes, until the form is known
  std::string error_;
};

}  // namespace iptv
