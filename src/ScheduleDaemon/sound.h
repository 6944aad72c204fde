/* The alarm sound played with the reminder note. */
#ifndef CNRSD_SOUND_H
#define CNRSD_SOUND_H

#include <glib.h>

G_BEGIN_DECLS

/* Audio sink of the alarm sound as a GStreamer bin description; unset gives
 * "autoaudiosink". Machines without audio output name e.g. a file sink. */
#define CNRSD_SOUND_SINK_KEY "/apps/cinerra/alarm_audio_sink"

/* Starts the sound from its beginning; TRUE when the pipeline plays. */
gboolean sound_play_sound(void);
void sound_stop_playing(void);

G_END_DECLS

#endif
