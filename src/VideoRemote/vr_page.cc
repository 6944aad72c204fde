/*
 * Registers a GObject interface that widgets implement, and forwards calls from the view to the
 * implementing type's slots. Calls go inwards through the slot table, and a slot left NULL turns
 * its call into a no-op. News of a running refresh goes outwards as three signals, whose default
 * handlers sit in the same table. The signal ids are shared by all implementers and are filled in
 * when the interface is first initialised, before an instance can emit them.
 */
#include "vr_page.h"

namespace {

enum { UPDATE_START, UPDATE_PROGRESS, UPDATE_DONE, LAST_SIGNAL };
guint signals[LAST_SIGNAL];

// GObject runs this once for the interface, not once per implementing class; registering the
// signal names again would fail.
void vr_page_default_init(gpointer g_iface, gpointer) {
  auto* iface = static_cast<VrPageIface*>(g_iface);
  GType type = G_TYPE_FROM_INTERFACE(iface);
  signals[UPDATE_START] = g_signal_new("update-start", type, G_SIGNAL_RUN_LAST,
                                       G_STRUCT_OFFSET(VrPageIface, update_start), nullptr, nullptr,
                                       g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
  signals[UPDATE_PROGRESS] = g_signal_new(
      "update-progress", type, G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(VrPageIface, update_progress),
      nullptr, nullptr, g_cclosure_marshal_VOID__UINT, G_TYPE_NONE, 1, G_TYPE_UINT);
  signals[UPDATE_DONE] = g_signal_new("update-done", type, G_SIGNAL_RUN_LAST,
                                      G_STRUCT_OFFSET(VrPageIface, update_done), nullptr, nullptr,
                                      g_cclosure_marshal_VOID__VOID, G_TYPE_NONE, 0);
}

}  // namespace

GType vr_page_get_type(void) {
  static gsize type = 0;
  // One thread registers the type while others wait, so the id is published only after the
  // prerequisite is in place.
  if (g_once_init_enter(&type)) {
    GType t = g_type_register_static_simple(G_TYPE_INTERFACE, g_intern_static_string("VrPage"),
                                            sizeof(VrPageIface), vr_page_default_init, 0, nullptr,
                                            static_cast<GTypeFlags>(0));
    // Only GtkWidget types can implement the interface, which is why callers may treat a page as a
    // widget.
    g_type_interface_add_prerequisite(t, GTK_TYPE_WIDGET);
    g_once_init_leave(&type, t);
  }
  return type;
}

// The check returns from the function using the macro, so it fits void functions only; the preview
// getter below spells out the same steps because it returns a value.
#define VR_PAGE_CALL(self, slot)                   \
  G_STMT_START {                                   \
    g_return_if_fail(IS_VR_PAGE(self));            \
    VrPageIface* iface = VR_PAGE_GET_IFACE(self);  \
    if (iface->slot != nullptr) iface->slot(self); \
  }                                                \
  G_STMT_END

void vr_page_load(VrPage* self) { VR_PAGE_CALL(self, do_load); }
void vr_page_unload(VrPage* self) { VR_PAGE_CALL(self, do_unload); }
void vr_page_active(VrPage* self) { VR_PAGE_CALL(self, do_active); }
void vr_page_deactive(VrPage* self) { VR_PAGE_CALL(self, do_deactive); }
void vr_page_refresh(VrPage* self) { VR_PAGE_CALL(self, do_refresh); }

GtkWidget* vr_page_get_preview(VrPage* self) {
  g_return_val_if_fail(IS_VR_PAGE(self), nullptr);
  VrPageIface* iface = VR_PAGE_GET_IFACE(self);
  return iface->do_get_preview != nullptr ? iface->do_get_preview(self) : nullptr;
}

void vr_page_start_updating(VrPage* self) {
  g_return_if_fail(IS_VR_PAGE(self));
  g_signal_emit(self, signals[UPDATE_START], 0);
}

void vr_page_stop_updating(VrPage* self) {
  g_return_if_fail(IS_VR_PAGE(self));
  g_signal_emit(self, signals[UPDATE_DONE], 0);
}

// The percentage is passed to the handlers as given, without clamping.
void vr_page_set_update_progress(VrPage* self, guint percent) {
  g_return_if_fail(IS_VR_PAGE(self));
  g_signal_emit(self, signals[UPDATE_PROGRESS], 0, percent);
}
