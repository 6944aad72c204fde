// An IPTV provider's channel list and guide through the plug-in's reading
// of them: the M3U list is parsed, then the XMLTV guide is turned into the
// document the guide import reads. The input is the list, a NUL byte, then
// the guide (no NUL: the whole input is the guide, with a list of three
// channels). Besides what the sanitizers catch, a guide that libxml2 reads
// as well-formed (naming no undeclared entity) must come out as a
// well-formed document: the plug-in's own writing may never break the
// import of a good guide. And the guide handed over in pieces of many
// sizes, as it comes from the network, gives the same document, byte for
// byte, as the whole text does.
#include <libxml/parser.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "iptv_guide.h"
#include "iptv_playlist.h"

namespace {

const char kList[] =
    "#EXTM3U url-tvg=\"guide.xml\"\n"
    "#EXTINF:-1 tvg-id=\"one.test\" tvg-name=\"One\" tvg-logo=\"1.png\",One\n1.ts\n"
    "#EXTINF:-1 tvg-id=\"a&b.test\" group-title=\"Misc\",A & B\nhttp://tv.test/2.ts\n"
    "#EXTINF:-1,Two\nrtsp://tv.test/3\n";

void quiet(void*, const char*, ...) {}

// A reference to an entity the document does not declare: allowed in a
// document with an external subset, which is never read here, and refused
// by the import in the provider's guide and in the plug-in's document alike.
bool names_undeclared_entity(xmlDocPtr doc, xmlNodePtr n) {
  for (; n != nullptr; n = n->next) {
    if (n->type == XML_ENTITY_REF_NODE && xmlGetDocEntity(doc, n->name) == nullptr) return true;
    if (n->type != XML_ELEMENT_NODE) continue;
    for (xmlAttrPtr a = n->properties; a != nullptr; a = a->next)
      if (names_undeclared_entity(doc, a->children)) return true;
    if (names_undeclared_entity(doc, n->children)) return true;
  }
  return false;
}

bool well_formed(const char* data, size_t size) {
  xmlDocPtr doc = xmlReadMemory(data, static_cast<int>(size), "guide.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (doc == nullptr) return false;
  bool plain = !names_undeclared_entity(doc, doc->children);
  xmlFreeDoc(doc);
  return plain;
}

const std::string& out_dir() {
  static std::string name = [] {
    char dir[] = "/tmp/fuzz-iptv-XXXXXX";
    if (mkdtemp(dir) == nullptr) std::abort();
    return std::string(dir);
  }();
  return name;
}

std::string read_all(const std::string& file) {
  std::string text;
  FILE* f = std::fopen(file.c_str(), "rb");
  if (f == nullptr) return text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
  std::fclose(f);
  return text;
}

// The guide through the writer in pieces of 1 to 300 bytes, their sizes
// drawn from the guide itself.
bool write_in_pieces(const std::string& guide, const std::vector<iptv::Channel>& channels,
                     const std::string& file, std::string* error) {
  iptv::GuideWriter w(channels, 0, 4102444800);
  if (!w.open(file, error)) return false;
  w.expect(guide.size());
  uint32_t draw = static_cast<uint32_t>(guide.size()) * 2654435761u + 1;
  for (size_t at = 0; at < guide.size();) {
    draw = draw * 1103515245u + 12345u;
    size_t n = std::min<size_t>(guide.size() - at, 1 + (draw >> 16) % 300);
    if (!w.take(guide.data() + at, n)) break;
    at += n;
  }
  return w.finish(error);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  xmlInitParser();
  xmlSetGenericErrorFunc(nullptr, quiet);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const void* nul = std::memchr(text, '\0', size);
  std::string list = nul != nullptr ? std::string(text, static_cast<const char*>(nul)) : kList;
  std::string guide = nul != nullptr ? std::string(static_cast<const char*>(nul) + 1, text + size)
                                     : std::string(text, size);
  iptv::Playlist p = iptv::parse_playlist(list, "http://tv.test/lists/list.m3u");
  for (const iptv::Channel& c : p.channels)
    if (c.id == 0) std::abort();
  std::string error;
  const std::string whole = out_dir() + "/whole.xml", pieces = out_dir() + "/pieces.xml";
  unlink(whole.c_str());
  unlink(pieces.c_str());
  bool written = iptv::write_guide(guide, p.channels, 0, 4102444800, whole, &error);
  std::string piece_error;
  bool written_in_pieces = write_in_pieces(guide, p.channels, pieces, &piece_error);
  if (written != written_in_pieces || (written && read_all(whole) != read_all(pieces))) {
    std::fprintf(stderr, "the guide in pieces gave another document (%s / %s)\n", error.c_str(),
                 piece_error.c_str());
    std::abort();
  }
  if (written && well_formed(guide.data(), guide.size())) {
    xmlDocPtr doc = xmlReadFile(whole.c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (doc == nullptr) {
      std::fprintf(stderr, "a well-formed guide gave a document that is not\n");
      std::abort();
    }
    xmlFreeDoc(doc);
  }
  return 0;
}
