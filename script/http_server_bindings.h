// FFI::Misc methods of the development HTTP server (httpserver_init,
// http_respond), and the per-frame hand-off of complete requests to the
// runtime object's new_http_request. Simulation thread; the close at
// shutdown runs on the main thread after the simulation thread has ended.
#pragma once

#include <mruby.h>

void define_http_server_bindings(mrb_state* mrb, RClass* misc_class);

// Frame routine: polls the server once and calls the runtime's
// new_http_request(remote_host, method, uri, headers, body, request) for
// every request that became complete, newest first.
void deliver_http_server_requests();

// Shutdown: answers what is pending with 503 and closes the server.
void close_http_server();
