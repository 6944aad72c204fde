/*
 * Builds a modal dialog around a private copy of one program: a bold title, its times and its
 * description in a scrolling area, with a Close button. A second step adds the action buttons,
 * whose state follows from that copy, a caller-supplied current time and per-button flags. The
 * dialog only reports response ids; acting on them is left to the caller. The copy lives as long
 * as the dialog, so a program pointer obtained from it must not outlive it.
 */
#include "vr_program_details.h"

#include <libintl.h>

#include "schedule_manager.h"
#include "utils.h"

#define _(s) gettext(s)

struct _VrProgramDetailsPrivate {
  program_data_t* program;
};

G_DEFINE_TYPE_WITH_PRIVATE(VrProgramDetails, vr_program_details, GTK_TYPE_DIALOG)

namespace {

// The literal text "(NULL)", in any letter case, counts as missing just like NULL and "", so
// callers show their placeholder text instead.
bool has_text(const gchar* s) {
  return s != nullptr && *s != '\0' && g_ascii_strcasecmp(s, "(NULL)") != 0;
}

GtkWidget* wrapped_label(const gchar* text, bool bold) {
  GtkWidget* label = gtk_label_new(nullptr);
  if (bold) {
    // Server titles go into markup escaped: "Tom & Jerry" is not markup.
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", text);
    gtk_label_set_markup(GTK_LABEL(label), markup);
    g_free(markup);
  } else {
    gtk_label_set_text(GTK_LABEL(label), text);
  }
  // The fixed width of 460 gives the label a line length to wrap at, while -1 leaves the height to
  // the text. WORD_CHAR also breaks inside a word that is too long for a line.
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(label), PANGO_WRAP_WORD_CHAR);
  gtk_misc_set_alignment(GTK_MISC(label), 0.0f, 0.0f);
  gtk_misc_set_padding(GTK_MISC(label), 5, 5);
  gtk_widget_set_size_request(label, 460, -1);
  return label;
}

// Shows, hides or dims a button: forced flags win, else by_time decides.
void apply(GtkWidget* button, VrButtonFlag flag, bool by_time) {
  switch (flag) {
    case VR_BUTTON_FORCE_HIDDEN:
      gtk_widget_hide(button);
      // Returns before the show at the end, which would bring the button back.
      return;
    case VR_BUTTON_FORCE_ENABLED:
      gtk_widget_set_sensitive(button, TRUE);
      break;
    case VR_BUTTON_FORCE_DIMMED:
      gtk_widget_set_sensitive(button, FALSE);
      break;
    // VR_BUTTON_ENABLED lands here, the one flag for which the program's times count.
    default:
      gtk_widget_set_sensitive(button, by_time);
  }
  gtk_widget_show(button);
}

void details_finalize(GObject* object) {
  mm_free_program_data(VR_PROGRAM_DETAILS(object)->priv->program);
  G_OBJECT_CLASS(vr_program_details_parent_class)->finalize(object);
}

}  // namespace

static void vr_program_details_class_init(VrProgramDetailsClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = details_finalize;
}

static void vr_program_details_init(VrProgramDetails* self) {
  self->priv = static_cast<VrProgramDetailsPrivate*>(vr_program_details_get_instance_private(self));
  self->priv->program = nullptr;
}

// Returns the dialog without showing it; only its content is made visible here. The title argument
// is for the window frame, and the program's own title goes into the text. A NULL parent is
// accepted and leaves the dialog without a window to stay above.
GtkWidget* vr_program_details_new(GtkWindow* parent, const gchar* title,
                                  const program_data_t* program) {
  g_return_val_if_fail(program != nullptr, nullptr);
  auto* self = VR_PROGRAM_DETAILS(g_object_new(VR_TYPE_PROGRAM_DETAILS, nullptr));
  // Copied first, so the dialog no longer depends on the caller's record.
  self->priv->program = mm_copy_program_data(program);
  GtkWindow* window = GTK_WINDOW(self);
  gtk_window_set_title(window, title != nullptr ? title : "");
  gtk_window_set_modal(window, TRUE);
  if (parent != nullptr) gtk_window_set_transient_for(window, parent);
  gtk_window_set_destroy_with_parent(window, TRUE);
  gtk_widget_set_size_request(GTK_WIDGET(self), -1, 300);

  const program_data_t* p = self->priv->program;
  // secs_to_dates takes the address of a gint, so the times go through local variables.
  gint start = static_cast<gint>(p->startTime), end = static_cast<gint>(p->endTime);
  gchar* from = secs_to_dates(&start, 3);
  gchar* to = secs_to_dates(&end, 3);
  gchar* times = g_strdup_printf("%s - %s", from, to);
  GtkWidget* box = gtk_vbox_new(FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box),
                     wrapped_label(has_text(p->title) ? p->title : _("qtn_cinerra_no_title"), true),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), wrapped_label(times, false), FALSE, FALSE, 0);
  gtk_box_pack_start(
      GTK_BOX(box),
      wrapped_label(has_text(p->description) ? p->description : _("qtn_cinerra_no_description"),
                    false),
      FALSE, FALSE, 0);
  // The label holds its own copy of the text, so the strings can go now.
  g_free(from);
  g_free(to);
  g_free(times);
  GtkWidget* scroll = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroll), GTK_POLICY_NEVER,
                                 GTK_POLICY_AUTOMATIC);
  // A plain box cannot scroll by itself, so it is wrapped in a viewport.
  gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(scroll), box);
  gtk_box_pack_start(GTK_BOX(GTK_DIALOG(self)->vbox), scroll, TRUE, TRUE, 0);
  gtk_widget_show_all(scroll);
  gtk_dialog_add_button(GTK_DIALOG(self), _("qtn_cinerra_close_button"), GTK_RESPONSE_CLOSE);
  return GTK_WIDGET(self);
}

// Needs a dialog made by vr_program_details_new, since the copied program is read without a check.
// Each call adds three more buttons, so call it once per dialog. The states are worked out from
// b->now this one time and do not change as time passes.
void vr_program_details_add_buttons(VrProgramDetails* self, const VrDetailsButtons* b) {
  g_return_if_fail(VR_IS_PROGRAM_DETAILS(self) && b != nullptr);
  const program_data_t* p = self->priv->program;
  GtkDialog* d = GTK_DIALOG(self);
  // Both ends are included: for a program from 1000 to 1600, Watch is still sensitive at 1600 and
  // dimmed at 1601.
  bool on_now = p->startTime <= b->now && b->now <= p->endTime;
  bool not_ended = p->endTime >= b->now;
  bool before_start = p->startTime > b->now;
  // Exactly the lead time before the start is still early enough.
  bool remind_in_time = p->startTime - b->now >= SCM_REMINDER_LEAD_SECONDS;

  GtkWidget* watch = gtk_dialog_add_button(d, _("qtn_cinerra_watch_button"),
                                           VR_DETAILS_RESPONSE_WATCH);
  apply(watch, b->watch, on_now);
  GtkWidget* record = b->has_recording
                          ? gtk_dialog_add_button(d, _("qtn_cinerra_cancel_recording_button"),
                                                  VR_DETAILS_RESPONSE_CANCEL_RECORDING)
                          : gtk_dialog_add_button(d, _("qtn_cinerra_record_button"),
                                                  VR_DETAILS_RESPONSE_RECORD);
  // A recording can be set until the program ends, but cancelled only before it starts. With times
  // 1000 to 1600 and now 1200, Record is sensitive and Cancel recording is dimmed; at 900 either
  // would be sensitive.
  apply(record, b->record, not_ended && (!b->has_recording || before_start));
  GtkWidget* remind = b->has_reminder
                          ? gtk_dialog_add_button(d, _("qtn_cinerra_remove_reminder_button"),
                                                  VR_DETAILS_RESPONSE_REMOVE_REMINDER)
                          : gtk_dialog_add_button(d, _("qtn_cinerra_remind_button"),
                                                  VR_DETAILS_RESPONSE_REMIND);
  apply(remind, b->remind, remind_in_time);
  // Comes after apply, so a missing connection also overrides VR_BUTTON_FORCE_ENABLED. Hidden
  // buttons stay hidden, and the reminder button is left as it was.
  if (!b->connected) {
    // Watching and recording need the server.
    gtk_widget_set_sensitive(watch, FALSE);
    gtk_widget_set_sensitive(record, FALSE);
  }
}

const program_data_t* vr_program_details_get_program(VrProgramDetails* self) {
  g_return_val_if_fail(VR_IS_PROGRAM_DETAILS(self), nullptr);
  return self->priv->program;
}

// Searches the action area, so Close can be found too, and so can hidden buttons. Only one of each
// pair exists: with a recording set, asking for VR_DETAILS_RESPONSE_RECORD gives NULL. The button
// stays the dialog's; only the list is freed.
GtkWidget* vr_program_details_get_button(VrProgramDetails* self, gint response) {
  g_return_val_if_fail(VR_IS_PROGRAM_DETAILS(self), nullptr);
  GList* children = gtk_container_get_children(GTK_CONTAINER(GTK_DIALOG(self)->action_area));
  GtkWidget* found = nullptr;
  for (GList* l = children; l != nullptr; l = l->next)
    if (gtk_dialog_get_response_for_widget(GTK_DIALOG(self), GTK_WIDGET(l->data)) == response)
      found = GTK_WIDGET(l->data);
  g_list_free(children);
  return found;
}
