/* Stacking order from the X server: the root window's children, bottom to
 * top. Changes show as substructure events on the root window, which a GDK
 * filter sees before GDK handles them. */
#include "vr_topmost.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <map>

namespace {

// One registered callback. The topmost field holds the state last recorded, against which recheck
// detects a change. The window is not referenced; a weak reference removes the entry when it goes.
struct Watch {
  GtkWindow* window;
  VrTopmostFunc func;
  gpointer user_data;
  gboolean topmost;
};

std::map<guint, Watch>& watches() {
  static std::map<guint, Watch> w;
  return w;
}
// Starts at 1 because vr_topmost_watch returns 0 for failure.
guint next_id = 1;
bool filter_installed = false;

/* The child of the root that holds xid (the window itself, or the frame a
 * window manager put around it). */
Window root_child_of(Display* display, Window xid, Window root) {
  Window at = xid;
  // Climbs one parent per step. For a client inside a frame, the first step moves to the frame,
  // and the second finds the root as its parent and returns the frame. The bound of 32 ends the
  // climb with None.
  for (int depth = 0; depth < 32; ++depth) {
    Window r, parent, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(display, at, &r, &parent, &children, &n)) return None;
    // Only the parent is wanted, but Xlib allocates the child list as well.
    if (children != nullptr) XFree(children);
    if (parent == root || parent == None) return at;
    at = parent;
  }
  return None;
}

/* The highest viewable, managed child of the root. */
Window top_window(Display* display, Window root) {
  Window r, parent, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(display, root, &r, &parent, &children, &n)) return None;
  Window top = None;
  // The list runs bottom to top, so the search starts at its end: with n = 3 it tries indexes 2,
  // 1, 0. Override-redirect windows such as menus and tooltips are passed over, as are input-only
  // ones, which show nothing.
  for (unsigned int i = n; i > 0 && top == None; --i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(display, children[i - 1], &a) && a.map_state == IsViewable &&
        !a.override_redirect && a.c_class == InputOutput)
      top = children[i - 1];
  }
  if (children != nullptr) XFree(children);
  return top;
}

gboolean compute(GtkWindow* window) {
  GtkWidget* widget = GTK_WIDGET(window);
  // An unrealized widget has no X window to ask about, and an unmapped one cannot be on top.
  if (!GTK_WIDGET_REALIZED(widget) || !GTK_WIDGET_MAPPED(widget)) return FALSE;
  Display* display = GDK_WINDOW_XDISPLAY(widget->window);
  Window root = GDK_WINDOW_XID(gdk_screen_get_root_window(gtk_widget_get_screen(widget)));
  // Windows of other programs can vanish between two requests; the trap keeps the resulting X
  // errors from ending the program. The gdk_flush below makes late errors arrive before the trap
  // is popped.
  gdk_error_trap_push();
  Window mine = root_child_of(display, GDK_WINDOW_XID(widget->window), root);
  Window top = top_window(display, root);
  gdk_flush();
  gdk_error_trap_pop();
  // Without the None check, two failed lookups would compare as equal.
  return mine != None && mine == top;
}

void recheck() {
  /* Copied: a callback may end its own watch. */
  std::map<guint, Watch> now = watches();
  for (auto& [id, w] : now) {
    gboolean topmost = compute(w.window);
    auto found = watches().find(id);
    if (found == watches().end() || topmost == found->second.topmost) continue;
    // Recorded before the callback runs, so a nested recheck does not report the same change
    // again.
    found->second.topmost = topmost;
    w.func(topmost, w.user_data);
  }
}

GdkFilterReturn root_filter(GdkXEvent* xevent, GdkEvent*, gpointer) {
  switch (static_cast<XEvent*>(xevent)->type) {
    case ConfigureNotify:
    case MapNotify:
    case UnmapNotify:
    case DestroyNotify:
    case CirculateNotify:
    case ReparentNotify:
      if (!watches().empty()) recheck();
      break;
    default:
      break;
  }
  return GDK_FILTER_CONTINUE;
}

void install_filter(GtkWindow* window) {
  if (filter_installed) return;
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(GTK_WIDGET(window)));
  // Setting events replaces the whole mask, so the bits already selected are kept.
  gdk_window_set_events(
      root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_SUBSTRUCTURE_MASK));
  gdk_window_add_filter(root, root_filter, nullptr);
  filter_installed = true;
}

void window_gone(gpointer id, GObject*) { watches().erase(GPOINTER_TO_UINT(id)); }

}  // namespace

gboolean vr_topmost_is_topmost(GtkWindow* window) {
  g_return_val_if_fail(GTK_IS_WINDOW(window), FALSE);
  return compute(window);
}

// The state at registration is only recorded, not reported; func first runs at the next change. A
// caller that needs the starting state asks vr_topmost_is_topmost.
guint vr_topmost_watch(GtkWindow* window, VrTopmostFunc func, gpointer user_data) {
  g_return_val_if_fail(GTK_IS_WINDOW(window) && func != nullptr, 0);
  install_filter(window);
  guint id = next_id++;
  watches()[id] = Watch{window, func, user_data, compute(window)};
  g_object_weak_ref(G_OBJECT(window), window_gone, GUINT_TO_POINTER(id));
  return id;
}

void vr_topmost_unwatch(guint id) {
  auto found = watches().find(id);
  if (found == watches().end()) return;
  // Must match the function and data given to g_object_weak_ref, and comes before the erase
  // because it reads the entry.
  g_object_weak_unref(G_OBJECT(found->second.window), window_gone, GUINT_TO_POINTER(id));
  watches().erase(found);
}
