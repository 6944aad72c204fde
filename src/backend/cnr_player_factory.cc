/*
 * Creates a CnrPlayerGst and hands its first reference to the caller.
 */
#include "cnr_player_factory.h"

#include "cnr_player_gst.h"

CnrPlayer* cnr_player_factory_make(gint) {
  return CNR_PLAYER(g_object_new(CNR_TYPE_PLAYER_GST, nullptr));
}
