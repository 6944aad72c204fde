// Whether the texts of a window can be read: every text against what it is
// drawn on, as the widgets' styles, their text attributes and the lists'
// cells resolve the colours, measured as WCAG 2 defines contrast.
#pragma once

#include <gconf/gconf-client.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ui-graphics-cache.h"
#include "ui_test_util.h"

namespace cnrlook {

// Every theme the install ships.
inline const char* const kThemes[] = {"default", "dark"};

// The theme the next window is built in, stored as the settings dialog
// stores it and read by a new graphics cache (nullptr: back to the
// default). The configuration service must be running for it to count.
inline void choose_theme(const char* theme) {
  GConfClient* c = gconf_client_get_default();
  if (theme == nullptr)
    gconf_client_unset(c, "/apps/cinerra/current-theme", nullptr);
  else
    gconf_client_set_string(c, "/apps/cinerra/current-theme", theme, nullptr);
  gconf_client_suggest_sync(c, nullptr);
  g_object_unref(c);
  ui_graphics_cache_free();
}

// The folder the look tests leave their pictures in.
inline std::string shot_dir() {
  const char* chosen = g_getenv("CNR_SCREENSHOT_DIR");
  std::string dir = chosen != nullptr ? chosen : "/tmp/cinerra-screenshots";
  g_mkdir_with_parents(dir.c_str(), 0777);
  return dir;
}

// WCAG 2 contrast of two colours.
inline double luminance(const GdkColor& c) {
  double out = 0;
  const double weight[3] = {0.2126, 0.7152, 0.0722};
  const guint16 channel[3] = {c.red, c.green, c.blue};
  for (int i = 0; i < 3; ++i) {
    double v = channel[i] / 65535.0;
    out += weight[i] * (v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
  }
  return out;
}
inline double contrast(const GdkColor& a, const GdkColor& b) {
  double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

inline void each_widget(GtkWidget* root, const std::function<void(GtkWidget*)>& visit) {
  visit(root);
  if (!GTK_IS_CONTAINER(root)) return;
  GList* kids = gtk_container_get_children(GTK_CONTAINER(root));
  for (GList* l = kids; l != nullptr; l = l->next) each_widget(GTK_WIDGET(l->data), visit);
  g_list_free(kids);
}

// The widget whose face a label inside it is drawn on: the nearest that
// paints one (its own window, or a button; a check or radio button paints
// only its mark, unless the pointer is over it).
inline GtkWidget* face_of(GtkWidget* w, GtkWidget* top) {
  GtkWidget* face = gtk_widget_get_parent(w);
  auto paints = [](GtkWidget* f) {
    if (GTK_IS_CHECK_BUTTON(f)) return GTK_WIDGET_STATE(f) == GTK_STATE_PRELIGHT;
    return !GTK_WIDGET_NO_WINDOW(f) || GTK_IS_BUTTON(f);
  };
  while (face != nullptr && !paints(face)) face = gtk_widget_get_parent(face);
  return face != nullptr ? face : top;
}

// The colour on the screen just beside a label's text (left of it, else
// right of it, else above it), where what it is drawn on shows: a face a
// widget paints itself counts as much as its style's.
inline bool painted_beside(GtkWidget* label, GdkColor* out) {
  GdkWindow* win = label->window;
  if (win == nullptr || !gdk_window_is_viewable(win)) return false;
  gint lx = 0, ly = 0, ww = 0, wh = 0;
  gtk_label_get_layout_offsets(GTK_LABEL(label), &lx, &ly);
  if (!GTK_WIDGET_NO_WINDOW(label)) lx -= label->allocation.x, ly -= label->allocation.y;
  PangoRectangle ink;
  pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(label)), &ink, nullptr);
  gdk_drawable_get_size(win, &ww, &wh);
  const GdkPoint beside[] = {{lx + ink.x - 3, ly + ink.y + ink.height / 2},
                             {lx + ink.x + ink.width + 2, ly + ink.y + ink.height / 2},
                             {lx + ink.x + ink.width / 2, ly + ink.y - 3}};
  for (const GdkPoint& p : beside) {
    if (p.x < 0 || p.y < 0 || p.x >= ww || p.y >= wh) continue;
    GdkPixbuf* px = gdk_pixbuf_get_from_drawable(nullptr, win, nullptr, p.x, p.y, 0, 0, 1, 1);
    if (px == nullptr) return false;
    const guchar* rgb = gdk_pixbuf_get_pixels(px);
    *out = GdkColor{0, static_cast<guint16>(rgb[0] * 257), static_cast<guint16>(rgb[1] * 257),
                    static_cast<guint16>(rgb[2] * 257)};
    g_object_unref(px);
    return true;
  }
  return false;
}

// The contrast of a text a widget paints itself (no label to ask about its
// colours): the pixel of text_area that differs most in luminance from the
// face at (face_x, face_y), just beside the text, against that face, as
// the screen shows them. 0 when the window shows nothing there.
inline double painted_contrast(GdkWindow* window, const GdkRectangle& text_area, int face_x,
                               int face_y) {
  if (window == nullptr || !gdk_window_is_viewable(window)) return 0;
  GdkPixbuf* face_px = gdk_pixbuf_get_from_drawable(nullptr, window, nullptr, face_x, face_y, 0, 0,
                                                    1, 1);
  GdkPixbuf* text_px = gdk_pixbuf_get_from_drawable(
      nullptr, window, nullptr, text_area.x, text_area.y, 0, 0, text_area.width, text_area.height);
  double best = 0;
  if (face_px != nullptr && text_px != nullptr) {
    auto colour = [](const guchar* rgb) {
      return GdkColor{0, static_cast<guint16>(rgb[0] * 257), static_cast<guint16>(rgb[1] * 257),
                      static_cast<guint16>(rgb[2] * 257)};
    };
    GdkColor face = colour(gdk_pixbuf_get_pixels(face_px));
    int stride = gdk_pixbuf_get_rowstride(text_px), n = gdk_pixbuf_get_n_channels(text_px);
    const guchar* px = gdk_pixbuf_get_pixels(text_px);
    for (int y = 0; y < text_area.height; ++y)
      for (int x = 0; x < text_area.width; ++x)
        best = std::max(best, contrast(face, colour(px + y * stride + x * n)));
  }
  if (face_px != nullptr) g_object_unref(face_px);
  if (text_px != nullptr) g_object_unref(text_px);
  return best;
}

// The colours a label's own attributes (its markup) give parts of its text.
inline std::vector<GdkColor> attribute_colours(GtkLabel* label) {
  std::vector<GdkColor> out;
  PangoAttrList* attrs = pango_layout_get_attributes(gtk_label_get_layout(label));
  if (attrs == nullptr) return out;
  PangoAttrIterator* it = pango_attr_list_get_iterator(attrs);
  do {
    GSList* list = pango_attr_iterator_get_attrs(it);
    for (GSList* l = list; l != nullptr; l = l->next) {
      auto* a = static_cast<PangoAttribute*>(l->data);
      if (a->klass->type == PANGO_ATTR_FOREGROUND) {
        const PangoColor& c = reinterpret_cast<PangoAttrColor*>(a)->color;
        out.push_back(GdkColor{0, c.red, c.green, c.blue});
      }
      pango_attribute_destroy(a);
    }
    g_slist_free(list);
  } while (pango_attr_iterator_next(it));
  pango_attr_iterator_destroy(it);
  return out;
}

// The text cells of the rows a list shows (top rows and the children of
// open rows), in their own colours where they set one.
inline void check_rows(
    GtkTreeView* view,
    const std::function<void(const std::string&, const GdkColor&, const GdkColor&)>& check) {
  GtkTreeModel* model = gtk_tree_view_get_model(view);
  if (model == nullptr) return;
  GtkStyle* style = GTK_WIDGET(view)->style;
  std::function<void(GtkTreeIter*)> rows = [&](GtkTreeIter* parent) {
    GtkTreeIter it;
    for (gboolean ok = gtk_tree_model_iter_children(model, &it, parent); ok;
         ok = gtk_tree_model_iter_next(model, &it)) {
      GtkTreePath* path = gtk_tree_model_get_path(model, &it);
      gboolean open = gtk_tree_view_row_expanded(view, path);
      gtk_tree_path_free(path);
      GList* columns = gtk_tree_view_get_columns(view);
      for (GList* c = columns; c != nullptr; c = c->next) {
        auto* column = GTK_TREE_VIEW_COLUMN(c->data);
        if (!gtk_tree_view_column_get_visible(column)) continue;
        gtk_tree_view_column_cell_set_cell_data(column, model, &it,
                                                gtk_tree_model_iter_has_child(model, &it), open);
        GList* cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(column));
        for (GList* k = cells; k != nullptr; k = k->next) {
          auto* cell = GTK_CELL_RENDERER(k->data);
          if (!GTK_IS_CELL_RENDERER_TEXT(cell) || !cell->visible) continue;
          gchar* text = nullptr;
          gboolean fg_set = FALSE, bg_set = FALSE;
          GdkColor *fg = nullptr, *bg = nullptr;
          g_object_get(cell, "text", &text, "foreground-set", &fg_set, "foreground-gdk", &fg,
                       "cell-background-set", &bg_set, "cell-background-gdk", &bg, nullptr);
          if (text != nullptr && *text != '\0')
            check(std::string("row \"") + text + "\"",
                  fg_set && fg != nullptr ? *fg : style->text[GTK_STATE_NORMAL],
                  bg_set && bg != nullptr ? *bg : style->base[GTK_STATE_NORMAL]);
          g_free(text);
          if (fg != nullptr) gdk_color_free(fg);
          if (bg != nullptr) gdk_color_free(bg);
        }
        g_list_free(cells);
      }
      g_list_free(columns);
      if (open) rows(&it);
    }
  };
  rows(nullptr);
}

// Every text shown in top against what it is drawn on: a label (in its
// style's colour and in every colour its markup gives) on the face it is
// drawn on, by its style and as the screen shows it beside the text, an entry's text on its base, a
// list's text on its base in each state a row can be in and each shown row's text cells in their
// own colours. The ones under 4.5 : 1.
inline std::vector<std::string> unreadable_texts(GtkWidget* top) {
  std::vector<std::string> out;
  auto check = [&](const std::string& what, const GdkColor& fg, const GdkColor& bg) {
    double c = contrast(fg, bg);
    if (c < 4.5) out.push_back(what + " " + std::to_string(c).substr(0, 4) + " : 1");
  };
  std::function<void(GtkWidget*)> visit = [&](GtkWidget* w) {
    if (!GTK_WIDGET_MAPPED(w)) return;
    // A control that cannot be used has no contrast to keep (WCAG 1.4.3).
    if (GTK_WIDGET_STATE(w) == GTK_STATE_INSENSITIVE) return;
    if (GTK_IS_LABEL(w) && *gtk_label_get_text(GTK_LABEL(w)) != '\0') {
      GtkWidget* face = face_of(w, top);
      auto state = static_cast<GtkStateType>(GTK_WIDGET_STATE(w));
      const GdkColor& bg = face->style->bg[static_cast<GtkStateType>(GTK_WIDGET_STATE(face))];
      std::string what = std::string("label \"") + gtk_label_get_text(GTK_LABEL(w)) + "\"";
      std::vector<GdkColor> fgs = attribute_colours(GTK_LABEL(w));
      fgs.push_back(w->style->fg[state]);
      GdkColor painted;
      bool shows = painted_beside(w, &painted);
      for (const GdkColor& fg : fgs) {
        check(what, fg, bg);
        if (shows) check(what + " (on the screen)", fg, painted);
      }
    } else if (GTK_IS_ENTRY(w)) {
      check("entry", w->style->text[GTK_STATE_NORMAL], w->style->base[GTK_STATE_NORMAL]);
    } else if (GTK_IS_TREE_VIEW(w)) {
      for (GtkStateType st : {GTK_STATE_NORMAL, GTK_STATE_SELECTED, GTK_STATE_ACTIVE})
        check("list row in state " + std::to_string(st), w->style->text[st], w->style->base[st]);
      check_rows(GTK_TREE_VIEW(w), check);
    }
  };
  each_widget(top, visit);
  return out;
}

// Each page of a dialog (every tab of its notebook, or its one page) shown
// in turn: the texts that do not read on any of them, with shoot(suffix)
// called while each shows ("" for a dialog of one page, else "-<n>").
inline std::vector<std::string> unreadable_on_each_page(
    GtkWidget* dialog, const std::function<void(const std::string&)>& shoot) {
  GtkWidget* book = nullptr;
  each_widget(dialog, [&](GtkWidget* w) {
    if (book == nullptr && GTK_IS_NOTEBOOK(w) && GTK_WIDGET_MAPPED(w)) book = w;
  });
  int pages = book != nullptr ? gtk_notebook_get_n_pages(GTK_NOTEBOOK(book)) : 1;
  std::vector<std::string> out;
  for (int i = 0; i < pages; ++i) {
    if (book != nullptr) gtk_notebook_set_current_page(GTK_NOTEBOOK(book), i);
    cnrtest::pump(100);
    std::string suffix = pages > 1 ? "-" + std::to_string(i + 1) : "";
    for (const std::string& t : unreadable_texts(dialog)) out.push_back("page" + suffix + ": " + t);
    shoot(suffix);
  }
  if (book != nullptr) gtk_notebook_set_current_page(GTK_NOTEBOOK(book), 0);
  return out;
}

// A look test's fixture: Base's set-up in the theme its parameter names,
// and back to the default theme after it.
template <class Base>
class InTheme : public Base, public testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    choose_theme(this->GetParam());
    Base::SetUp();
  }
  void TearDown() override {
    Base::TearDown();
    choose_theme(nullptr);
  }
};

// Every page of a dialog reads in its theme; shoot(name + page suffix) takes
// the picture of each page while it shows.
inline void expect_readable_dialog(GtkDialog* d, const std::string& name,
                                   const std::function<void(const std::string&)>& shoot) {
  EXPECT_EQ(
      unreadable_on_each_page(GTK_WIDGET(d), [&](const std::string& page) { shoot(name + page); }),
      std::vector<std::string>{})
      << name;
}

}  // namespace cnrlook
