/* Asks the top-level window whose title contains argv[1] (or
 * whose WM_CLASS name or class is argv[1]) to close, with the
 * WM_DELETE_WINDOW message a window manager sends. Exit 0 when sent. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <string.h>

/* The window tree is searched depth first from the root, and the first match gets the close
   request. A window that is not viewable is skipped with its whole subtree, since its descendants
   cannot be viewable either. The exit status is 1 for no match, 2 for a missing argument and 3 for
   no display. */
static int viewable(Display* d, Window w) {
  XWindowAttributes a;
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

static Window find(Display* d, Window w, const char* name) {
  char* title = NULL;
  /* The root is exempt from the test so that the search can start. */
  if (!viewable(d, w) && w != DefaultRootWindow(d)) return 0;
  /* A part of the title is enough: "Play" matches "Player", whereas the class hint below must be
     equal. */
  if (XFetchName(d, w, &title) && title != NULL) {
    int hit = strstr(title, name) != NULL;
    XFree(title);
    if (hit) return w;
  }
  XClassHint hint;
  if (XGetClassHint(d, w, &hint)) {
    int hit = (hint.res_name && strcmp(hint.res_name, name) == 0) ||
              (hint.res_class && strcmp(hint.res_class, name) == 0);
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
    if (hit) return w;
  }
  Window root, parent, *children = NULL;
  unsigned int n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    /* XQueryTree lists children from bottom to top, so among matching siblings the lowest one
       wins. */
    for (unsigned int i = 0; i < n && !found; ++i) found = find(d, children[i], name);
    if (children) XFree(children);
  }
  return found;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  Display* d = XOpenDisplay(NULL);
  if (!d) return 3;
  Window w = find(d, DefaultRootWindow(d), argv[1]);
  if (!w) {
    fprintf(stderr, "no window named %s\n", argv[1]);
    return 1;
  }
  XEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  /* Format 32 makes Xlib read the data as longs, even where a long has 64 bits. */
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = (long)XInternAtom(d, "WM_DELETE_WINDOW", False);
  ev.xclient.data.l[1] = CurrentTime;
  /* With an empty event mask the server delivers the event to the client that created the window,
     whatever events it selected. */
  XSendEvent(d, w, False, NoEventMask, &ev);
  XSync(d, False);
  XCloseDisplay(d);
  return 0;
}
