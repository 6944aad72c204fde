// The provider's XMLTV guide turned into the guide document the program
// imports: the playlist's channels (named by their playlist ids, in playlist
// order) and the programmes of a time span on them. A guide channel belongs
// to a playlist entry by tvg-id, or else by name (tvg-name or title against
// any of the guide channel's display names, ignoring case).
#pragma once

#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "iptv_fetch.h"
#include "iptv_playlist.h"

namespace iptv {

// Writes the document while the guide comes: the channels first, then each
// programme of the span as soon as it has come whole, so that the
// conversion runs beside the transfer.
class GuideWriter : public Receiver {
 public:
  // Programmes overlapping [start, end) are kept.
  GuideWriter(const std::vector<Channel>& channels, time_t start, time_t end);
  ~GuideWriter() override;
  GuideWriter(const GuideWriter&) = delete;
  GuideWriter& operator=(const GuideWriter&) = delete;

  // Empties file and writes the channels; false with a reason.
  bool open(const std::string& file, std::string* error);
  // The unpacked XMLTV text, piece by piece.
  void expect(size_t n) override;
  bool take(const char* data, size_t n) override;
  // After the last piece (with none: the channels only): the rest of the
  // document. False with a reason when the guide is not XMLTV or the file
  // cannot be written.
  bool finish(std::string* error);

  class Converter;

 private:
  std::unique_ptr<Converter> conv_;
};

// The document from a guide that is all there (empty: channels only).
bool write_guide(const std::string& guide, const std::vector<Channel>& channels, time_t start,
                 time_t end, const std::string& file, std::string* error);

// An XMLTV time ("20270101093000 +0100", seconds and zone optional); -1
// when the text is not one.
time_t parse_xmltv_time(const char* text);

}  // namespace iptv
