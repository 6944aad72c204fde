// M3U reading. Attribute values are quoted and may hold commas; the title
// starts after the first comma outside quotes.
#include "iptv_playlist.h"

#include <glib.h>

#include <cstring>

namespace iptv {

namespace {

std::string trim(const std::string& s) {
  const char* ws = " \t\r\n";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// key="value" (or key=value) pairs of s from pos to its end.
void read_attributes(const std::string& s, size_t pos, size_t end,
                     void (*take)(void*, const std::string&, const std::string&), void* data) {
  while (pos < end) {
    while (pos < end && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
    size_t eq = s.find('=', pos);
    if (eq == std::string::npos || eq >= end) return;
    std::string key = trim(s.substr(pos, eq - pos));
    pos = eq + 1;
    std::string value;
    if (pos < end && s[pos] == '"') {
      size_t close = s.find('"', pos + 1);
      if (close == std::string::npos || close > end) close = end;
      value = s.substr(pos + 1, close - pos - 1);
      pos = close + 1;
    } else {
      size_t sp = s.find_first_of(" \t", pos);
      if (sp == std::string::npos || sp > end) sp = end;
      value = s.substr(pos, sp - pos);
      pos = sp;
    }
    // A key may carry the text before it ("-1 tvg-id"): its last word.
    auto space = key.find_last_of(" \t");
    if (space != std::string::npos) key = key.substr(space + 1);
    take(data, key, value);
  }
}

// The first comma outside quotes, from pos.
size_t title_comma(const std::string& s, size_t pos) {
  bool quoted = false;
  for (size_t i = pos; i < s.size(); ++i) {
    if (s[i] == '"') quoted = !quoted;
    if (s[i] == ',' && !quoted) return i;
  }
  return std::string::npos;
}

std::string resolve(const std::string& base, const std::string& ref) {
  if (ref.empty() || base.empty()) return ref;
  gchar* r = g_uri_resolve_relative(base.c_str(), ref.c_str(), G_URI_FLAGS_NONE, nullptr);
  std::string out = r != nullptr ? r : ref;
  g_free(r);
  return out;
}

bool key_is(const std::string& key, const char* want) {
  return g_ascii_strcasecmp(key.c_str(), want) == 0;
}

// The list as UTF-8 without control characters. Lists named .m3u are
// often written in a Windows or Latin-1 code page; their titles would
// otherwise reach the guide document and the screen as invalid text (and
// one such title made the whole guide unreadable to the import).
std::string utf8_text(const std::string& text) {
  std::string out;
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    out = text;
  } else {
    gsize written = 0;
    gchar* c = g_convert(text.data(), static_cast<gssize>(text.size()), "UTF-8", "WINDOWS-1252",
                         nullptr, &written, nullptr);
    if (c == nullptr)
      c = g_convert(text.data(), static_cast<gssize>(text.size()), "UTF-8", "ISO-8859-1", nullptr,
                    &written, nullptr);
    if (c != nullptr) out.assign(c, written);
    g_free(c);
  }
  std::string clean;
  clean.reserve(out.size());
  for (char ch : out) {
    auto u = static_cast<unsigned char>(ch);
    if (u >= 0x20 || ch == '\t' || ch == '\n' || ch == '\r') clean += ch;
  }
  return clean;
}

}  // namespace

Playlist parse_playlist(const std::string& raw, const std::string& base) {
  const std::string text = utf8_text(raw);
  Playlist out;
  Channel pending;
  bool have_info = false;
  std::string group_line;  // #EXTGRP applies to the next entry
  size_t pos = 0;
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = trim(text.substr(pos, nl - pos));
    pos = nl + 1;
    if (line.empty()) continue;
    if (g_str_has_prefix(line.c_str(), "#EXTM3U")) {
      read_attributes(
          line, 7, line.size(),
          [](void* d, const std::string& k, const std::string& v) {
            auto* p = static_cast<Playlist*>(d);
            if ((key_is(k, "url-tvg") || key_is(k, "x-tvg-url")) && p->guide_url.empty()) {
              // Some list several guides, comma-separated: the first one.
              p->guide_url = trim(v.substr(0, v.find(',')));
            }
          },
          &out);
      continue;
    }
    if (g_str_has_prefix(line.c_str(), "#EXTINF:")) {
      pending = Channel{};
      have_info = true;
      size_t comma = title_comma(line, 8);
      size_t attrs_end = comma == std::string::npos ? line.size() : comma;
      if (comma != std::string::npos) pending.title = trim(line.substr(comma + 1));
      read_attributes(
          line, 8, attrs_end,
          [](void* d, const std::string& k, const std::string& v) {
            auto* c = static_cast<Channel*>(d);
            if (key_is(k, "tvg-id"))
              c->tvg_id = v;
            else if (key_is(k, "tvg-name"))
              c->tvg_name = v;
            else if (key_is(k, "tvg-logo"))
              c->logo = v;
            else if (key_is(k, "group-title"))
              c->group = v;
            else if (key_is(k, "tvg-chno"))
              c->number = static_cast<unsigned>(g_ascii_strtoull(v.c_str(), nullptr, 10));
          },
          &pending);
      continue;
    }
    if (g_str_has_prefix(line.c_str(), "#EXTGRP:")) {
      group_line = trim(line.substr(8));
      continue;
    }
    if (line[0] == '#') continue;
    // An address: the entry it belongs to ends here.
    Channel c = have_info ? pending : Channel{};
    c.url = resolve(base, line);
    if (c.group.empty()) c.group = group_line;
    if (c.title.empty()) c.title = !c.tvg_name.empty() ? c.tvg_name : line;
    if (!c.logo.empty()) c.logo = resolve(base, c.logo);
    c.id = static_cast<unsigned>(out.channels.size() + 1);
    if (c.number == 0) c.number = c.id;
    out.channels.push_back(std::move(c));
    have_info = false;
    group_line.clear();
  }
  if (!out.guide_url.empty()) out.guide_url = resolve(base, out.guide_url);
  return out;
}

}  // namespace iptv
