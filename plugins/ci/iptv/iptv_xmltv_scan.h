// A tag-level pass over XMLTV text: the root's children one by one, with
// their attributes and their extent in the text, found without building any
// tree or copying any text. It reads only the plain form almost every guide
// has (UTF-8, no internal DTD subset, no namespaces) and gives up on
// anything else, so that the caller can use a full XML parser instead. It
// checks that tags nest and are closed; the rest of the check (characters,
// references inside text) is left to the parser that reads what is passed on.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace iptv::xmltv_scan {

struct Attr {
  std::string_view name;
  std::string_view value;  // as written, references not decoded
  const char* begin;       // the first byte of the name
  const char* end;         // past the closing quote
};

struct Element {
  std::string_view name;
  std::vector<Attr> attrs;
  const char* begin;  // its '<'
  const char* end;    // past its end tag (or "/>")
  // The lang attributes of the elements inside, each from the white space
  // before its name to past its closing quote, in text order: a language
  // tag nothing reads once the guide is imported.
  std::vector<std::pair<const char*, const char*>> langs;
  const Attr* attr(std::string_view name) const;
};

class Scanner {
 public:
  explicit Scanner(std::string_view text)
      : base_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // The text grew (and may have moved, its first bytes unchanged): the scan
  // goes on over all of it from where it was.
  void extend(std::string_view text);
  // Where the scan is in the text, and a step back to such a place (the
  // start of a child that could not be read yet).
  size_t offset() const { return static_cast<size_t>(p_ - base_); }
  void seek(size_t offset) {
    p_ = base_ + offset;
    done_ = false;
  }

  // Reads up to and including the root's start tag. False when the text is
  // not in the form this pass reads.
  bool open(Element* root);
  // The root's next child into *e; false after the root's end tag (then
  // done() tells whether the text ended well) or on a form it does not read.
  // A text that is still coming may also end inside the child (or after the
  // root's end tag, before what follows it): then false as well, and the
  // child is read again from its start once there is more. What is read
  // from a part of the text is what the whole text gives.
  bool next(Element* e);
  bool done() const { return done_; }
  bool root_empty() const { return root_empty_; }

 private:
  bool start_tag(Element* e, bool* empty);
  bool skip_start_tag(Element* e, std::string_view* name, bool* empty);
  bool extent(Element* e, bool empty);
  bool skip_misc();  // comments, processing instructions, white space
  bool skip_to(std::string_view closing);
  bool to_tag();
  bool end_tag(std::string_view name);

  const char* base_;
  const char* p_;
  const char* end_;
  std::string_view root_;
  bool root_empty_ = false;
  bool done_ = false;
  std::vector<std::string_view> open_;  // names of the elements open inside a child
};

// An attribute value as a parser reports it: the five predefined entities
// and character references decoded, white space characters made spaces.
// False on any other reference.
bool decode(std::string_view value, std::string* out);

}  // namespace iptv::xmltv_scan
