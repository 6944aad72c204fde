/*
 * Passes message pointers between threads through a GAsyncQueue, which does its own locking.
 */
#include "message_handler.h"

message_queue_t* create_message_queue(void) {
  auto* q = g_new0(message_queue_t, 1);
  q->queue = g_async_queue_new();
  return q;
}

message_t* alloc_message(void) { return g_new0(message_t, 1); }

// Frees the struct alone; what data points to needs its own release.
void free_message(message_t* msg) { g_free(msg); }

void send_message(message_t* msg, message_queue_t* q) {
  g_return_if_fail(msg != nullptr && q != nullptr);
  // From here the receiver may free msg at any moment.
  g_async_queue_push(q->queue, msg);
}

message_t* receive_message(message_queue_t* q) {
  g_return_val_if_fail(q != nullptr, nullptr);
  return static_cast<message_t*>(g_async_queue_pop(q->queue));
}

void deinit_message_handler(message_queue_t* msg) {
  if (msg == nullptr) return;
  g_async_queue_unref(msg->queue);
  g_free(msg);
}
