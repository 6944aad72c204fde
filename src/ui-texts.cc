#include "ui-texts.h"

#include <libintl.h>
#include <locale.h>

#include <cstring>

namespace {
constexpr const char* kProbe = "qtn_cinerra_title";

gboolean translated() { return strcmp(dgettext("cinerra", kProbe), kProbe) != 0; }
}  // namespace

gboolean ui_texts_ensure_catalogue(void) {
  if (translated()) return TRUE;
  /* The start-up rule names the catalogue's language in LC_MESSAGES. */
  const gchar* wanted = g_getenv("LC_MESSAGES");
  if (wanted == nullptr || *wanted == '\0') wanted = g_getenv("LC_ALL");
  if (wanted == nullptr || *wanted == '\0') wanted = "en_GB";
  /* gettext ignores LANGUAGE only in the plain C locale, not in C.UTF-8. */
  if (setlocale(LC_MESSAGES, "C.UTF-8") == nullptr) return FALSE;
  const gchar* language = g_getenv("LANGUAGE");
  gchar* list = (language != nullptr && *language != '\0')
                    ? g_strconcat(language, ":", wanted, nullptr)
                    : g_strdup(wanted);
  g_setenv("LANGUAGE", list, TRUE);
  g_free(list);
  textdomain(textdomain(nullptr)); /* drops the catalogue cache of gettext */
  return translated();
}
