/* The engine message queue: finished feed downloads handed from the
 * download threads to the engine worker. */
#ifndef CNR_MESSAGE_HANDLER_H
#define CNR_MESSAGE_HANDLER_H

#include <glib.h>

G_BEGIN_DECLS

typedef enum { NO_EVENT = 0, ADD_CHANNEL = 1, UPDATE_CHANNEL = 2 } event_t;

typedef struct {
  event_t id;
  gpointer data; /* the download_t of the finished download */
} message_t;

typedef struct {
  GAsyncQueue* queue;
} message_queue_t;

message_queue_t* create_message_queue(void);
message_t* alloc_message(void);
void free_message(message_t* msg);
void send_message(message_t* msg, message_queue_t* q);
/* Blocks until a message arrives. */
message_t* receive_message(message_queue_t* q);
void deinit_message_handler(message_queue_t* msg);

G_END_DECLS

#endif
