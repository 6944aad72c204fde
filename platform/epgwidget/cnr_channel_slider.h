/* The channel slider: a list of channels (icon and title), one selected,
 * for packing in a scrolled window (through a viewport). Its selection is
 * the class-wide channel selection that every slider and program guide grid
 * of the process shares: selecting a channel in one shows it selected in the
 * others. Only a tap emits "channel-row-selected" (channel_data_t*);
 * selecting by call or hardware key emits nothing.
 *
 * The slider owns the channel records given to it and frees them with the
 * class-wide channel free function of the grid (cnr_epg_widget.h) when its
 * rows go. Main thread only. */
#ifndef CNR_CHANNEL_SLIDER_H
#define CNR_CHANNEL_SLIDER_H

#include <gtk/gtk.h>

#include "cnr_epg_widget.h"

G_BEGIN_DECLS

#define CNR_TYPE_CHANNEL_SLIDER (cnr_channel_slider_get_type())
#define CNR_CHANNEL_SLIDER(o) \
  (G_TYPE_CHECK_INSTANCE_CAST((o), CNR_TYPE_CHANNEL_SLIDER, CnrChannelSlider))
#define CNR_IS_CHANNEL_SLIDER(o) (G_TYPE_CHECK_INSTANCE_TYPE((o), CNR_TYPE_CHANNEL_SLIDER))

typedef struct _CnrChannelSlider CnrChannelSlider;
typedef struct _CnrChannelSliderClass CnrChannelSliderClass;
typedef struct _CnrChannelSliderPrivate CnrChannelSliderPrivate;

struct _CnrChannelSlider {
  GtkDrawingArea parent;
  CnrChannelSliderPrivate* priv;
};

struct _CnrChannelSliderClass {
  GtkDrawingAreaClass parent_class;
  void (*channel_row_selected)(CnrChannelSlider* slider, channel_data_t* channel);
};

GType cnr_channel_slider_get_type(void);
GtkWidget* cnr_channel_slider_new(void);

/* Appends a row; the slider takes the channel and keeps a reference to the
 * icon (NULL: the theme's channel image). */
void cnr_channel_slider_add_channel(CnrChannelSlider* slider, channel_data_t* channel,
                                    GdkPixbuf* icon);
/* Removes every row (the class-wide selection stays). */
void cnr_channel_slider_remove_all_rows(CnrChannelSlider* slider);
guint cnr_channel_slider_get_n_rows(CnrChannelSlider* slider);
/* Selects a row; FALSE when there is none at index. */
gboolean cnr_channel_slider_select_row_by_index(CnrChannelSlider* slider, guint index);
/* Selects the row of channel_id (-1 clears the selection, here and
 * class-wide); scroll brings it into view. FALSE when no row has it. */
gboolean cnr_channel_slider_select_channel_row_by_channel_id(CnrChannelSlider* slider,
                                                             gint channel_id, gboolean scroll);
/* Moves the selection up (1) or down (2) by one row, into view. TRUE when
 * it moved. */
gboolean cnr_channel_slider_handle_hw_key(CnrChannelSlider* slider, guint direction);
/* The selected row's channel (the slider's record) or NULL. */
channel_data_t* cnr_channel_slider_get_selected_channel(CnrChannelSlider* slider);
/* The index of the selected row, -1 when none. */
gint cnr_channel_slider_get_selected_index(CnrChannelSlider* slider);

/* The shared selection: its channel id (-1 none) and a copy of its record
 * kept by the library until the selection changes (NULL none). */
gint cnr_channel_slider_class_get_selected_channel_id(void);
channel_data_t* cnr_channel_slider_class_get_selected_channel_data(void);
void cnr_channel_slider_class_set_ext_channel_data_free_callback(CnrEpgChannelFreeFunc func);

G_END_DECLS

#endif
