/*
 * Keeps the list of registered windows and the shared menu behind one lazily created program
 * object. Both live in file-level state rather than in the object, which the calls merely
 * type-check. A window enters through talvik_program_add_window and leaves by removal or through
 * its own destroy signal, so destroyed windows do not linger in the list.
 */
#include "talvik-program.h"

#include "talvik-window.h"

namespace {

struct ProgramState {
  GList* windows = nullptr; /* not owned: windows unregister on destroy */
  GtkMenu* common_menu = nullptr;
};

ProgramState state;
TalvikProgram* instance = nullptr;

void forget_window(GtkWidget* window, gpointer) {
  state.windows = g_list_remove(state.windows, window);
}

}  // namespace

G_DEFINE_TYPE(TalvikProgram, talvik_program, G_TYPE_OBJECT)

static void talvik_program_init(TalvikProgram*) {}
static void talvik_program_class_init(TalvikProgramClass*) {}

TalvikProgram* talvik_program_get_instance(void) {
  if (instance == nullptr) instance = TALVIK_PROGRAM(g_object_new(TALVIK_TYPE_PROGRAM, nullptr));
  return instance;
}

void talvik_program_add_window(TalvikProgram* program, TalvikWindow* window) {
  g_return_if_fail(TALVIK_IS_PROGRAM(program) && TALVIK_IS_WINDOW(window));
  if (g_list_find(state.windows, window) != nullptr) return;
  state.windows = g_list_append(state.windows, window);
  g_signal_connect(window, "destroy", G_CALLBACK(forget_window), nullptr);
}

void talvik_program_remove_window(TalvikProgram* program, TalvikWindow* window) {
  g_return_if_fail(TALVIK_IS_PROGRAM(program) && TALVIK_IS_WINDOW(window));
  // The destroy handler goes too, so adding the window again leaves one handler connected, not
  // two.
  g_signal_handlers_disconnect_by_func(window, reinterpret_cast<gpointer>(forget_window), nullptr);
  state.windows = g_list_remove(state.windows, window);
}

void talvik_program_set_common_menu(TalvikProgram* program, GtkMenu* menu) {
  g_return_if_fail(TALVIK_IS_PROGRAM(program));
  if (menu == state.common_menu) return;
  // The new menu is referenced before the old one is released; sinking takes over a floating
  // reference.
  if (menu != nullptr) g_object_ref_sink(menu);
  if (state.common_menu != nullptr) g_object_unref(state.common_menu);
  state.common_menu = menu;
}

GtkMenu* talvik_program_get_common_menu(TalvikProgram* program) {
  g_return_val_if_fail(TALVIK_IS_PROGRAM(program), nullptr);
  return state.common_menu;
}
