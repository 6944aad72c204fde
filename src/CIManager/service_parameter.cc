/* Service parameters and the checks of their values. */
#include "service_parameter.h"

#include <gio/gio.h>

#include <cstring>

service_parameter_t* service_parameter_new(void) { return g_new0(service_parameter_t, 1); }

service_parameter_t* service_parameter_copy(const service_parameter_t* p) {
  if (p == nullptr) return nullptr;
  // The plain assignment copies flags, level and type but also the four string pointers. Each
  // string must then be duplicated, or freeing both parameters would free the same memory twice.
  auto* c = g_new(service_parameter_t, 1);
  *c = *p;
  c->key = g_strdup(p->key);
  c->value = g_strdup(p->value);
  c->display_name = g_strdup(p->display_name);
  c->menu_flag = g_strdup(p->menu_flag);
  return c;
}

gchar* service_parameter_get_key(const service_parameter_t* p) {
  g_return_val_if_fail(p != nullptr, nullptr);
  return g_strdup(p->key);
}

// The caller frees the result. Null means the value is unset, while an empty value comes back as
// an empty string.
gchar* service_parameter_get_value(const service_parameter_t* p) {
  g_return_val_if_fail(p != nullptr, nullptr);
  return g_strdup(p->value);
}

gchar* service_parameter_get_display_name(const service_parameter_t* p) {
  g_return_val_if_fail(p != nullptr, nullptr);
  return g_strdup(p->display_name);
}

void service_parameter_set_key(service_parameter_t* p, const gchar* key) {
  g_return_if_fail(p != nullptr);
  g_free(p->key);
  p->key = g_strdup(key);
}

// The old string is freed before the new one is duplicated, so value must not point into the
// parameter's current value.
void service_parameter_set_value(service_parameter_t* p, const gchar* value) {
  g_return_if_fail(p != nullptr);
  g_free(p->value);
  p->value = g_strdup(value);
}

gboolean service_parameter_has_value(const service_parameter_t* p) {
  return p != nullptr && p->value != nullptr && *p->value != '\0';
}

// True for an empty string too, so callers rule that out first. Signs and blanks fail, which means
// "-1" is no integer here.
static bool all_digits(const gchar* v) {
  for (const gchar* c = v; *c != '\0'; c++)
    if (!g_ascii_isdigit(*c)) return false;
  return true;
}

/* A host name (letters, digits and hyphens between dots, as RFC 1123
 * allows), an IPv4 address or an IPv6 literal (also in brackets). */
static bool valid_host(const gchar* v) {
  std::size_t n = strlen(v);
  if (n >= 2 && v[0] == '[' && v[n - 1] == ']') {
    gchar* inner = g_strndup(v + 1, n - 2);
    bool ok = g_hostname_is_ip_address(inner) && strchr(inner, ':') != nullptr;
    g_free(inner);
    return ok;
  }
  if (g_hostname_is_ip_address(v)) return true;
  if (n > 253) return false;
  gchar** labels = g_strsplit(v, ".", -1);
  bool ok = true;
  for (gchar** l = labels; ok && *l != nullptr; l++) {
    std::size_t len = strlen(*l);
    /* A trailing dot (an absolute name) leaves one empty last label. */
    if (len == 0) {
      // Accepts an empty label if it is the last and not also the first. "host." passes, while
      // "a..b" and "." fail.
      ok = l[1] == nullptr && l != labels;
      continue;
    }
    ok = len <= 63 && (*l)[0] != '-' && (*l)[len - 1] != '-';
    for (const gchar* c = *l; ok && *c != '\0'; c++) ok = g_ascii_isalnum(*c) || *c == '-';
  }
  g_strfreev(labels);
  return ok;
}

// An empty value is refused for every type, strings included. An integer may have any number of
// digits.
gboolean service_parameter_validate_value(const service_parameter_t* p, const gchar* value) {
  g_return_val_if_fail(p != nullptr, FALSE);
  if (value == nullptr || *value == '\0') return FALSE;
  switch (p->type) {
    case SERVICE_PARAMETER_BOOLEAN:
      return g_ascii_strcasecmp(value, "TRUE") == 0 || g_ascii_strcasecmp(value, "FALSE") == 0;
    case SERVICE_PARAMETER_INTEGER:
      return all_digits(value);
    case SERVICE_PARAMETER_UDP_PORT: {
      // The length limit comes before the conversion, so the number stays small. "65535" passes,
      // "0" and "65536" fail the range, and "000080" fails for its six characters.
      if (!all_digits(value) || strlen(value) > 5) return FALSE;
      guint64 port = g_ascii_strtoull(value, nullptr, 10);
      return port >= 1 && port <= 65535;
    }
    case SERVICE_PARAMETER_IP_ADDRESS:
      return valid_host(value);
    case SERVICE_PARAMETER_STRING:
    default:
      return TRUE;
  }
}

// Null and unknown texts both fall back to a string, whose validation accepts any non-empty value.
service_parameter_type service_parameter_type_from_text(const gchar* text) {
  static const struct {
    const char* name;
    service_parameter_type type;
  } kTypes[] = {{"string", SERVICE_PARAMETER_STRING},
                {"boolean", SERVICE_PARAMETER_BOOLEAN},
                {"integer", SERVICE_PARAMETER_INTEGER},
                {"ip_address", SERVICE_PARAMETER_IP_ADDRESS},
                {"udp_port", SERVICE_PARAMETER_UDP_PORT}};
  if (text == nullptr) return SERVICE_PARAMETER_STRING;
  for (const auto& t : kTypes)
    if (g_ascii_strcasecmp(text, t.name) == 0) return t.type;
  return SERVICE_PARAMETER_STRING;
}

void service_parameter_free(service_parameter_t* p) {
  if (p == nullptr) return;
  g_free(p->key);
  g_free(p->value);
  g_free(p->display_name);
  g_free(p->menu_flag);
  g_free(p);
}

void service_parameter_list_free(GList* params) {
  g_list_free_full(params, reinterpret_cast<GDestroyNotify>(service_parameter_free));
}

// A deep copy in the same order, sharing nothing with the source; prepending and reversing once
// avoids walking the list for each item.
GList* service_parameter_list_copy(GList* params) {
  GList* copy = nullptr;
  for (GList* l = params; l != nullptr; l = l->next)
    copy = g_list_prepend(copy, service_parameter_copy(static_cast<service_parameter_t*>(l->data)));
  return g_list_reverse(copy);
}
