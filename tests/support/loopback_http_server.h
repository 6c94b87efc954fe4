// A small HTTP/1.1 server on 127.0.0.1 for tests of the HTTP client: it
// records each request exactly as received (head and body) and lets the
// test answer with raw bytes, slowly, in pieces, or not at all. One thread
// accepts; each connection is served on a thread of its own; every
// connection is closed after one response.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ReceivedRequest {
  std::string method;
  std::string target;
  std::string head;  // request line and header lines, as received
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

class LoopbackConnection {
 public:
  // Sends bytes; false when the client has gone.
  bool send(const std::string& bytes);
  // Waits, unless the server is stopping. False when it is.
  bool wait_ms(int milliseconds);
  // Blocks until the server stops (a server that never answers).
  void hold();

 private:
  friend class LoopbackHttpServer;
  int socket_ = -1;
  class LoopbackHttpServer* server_ = nullptr;
};

class LoopbackHttpServer {
 public:
  using Handler = std::function<void(const ReceivedRequest& request, LoopbackConnection& connection)>;

  explicit LoopbackHttpServer(Handler handler);
  ~LoopbackHttpServer();
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  std::vector<ReceivedRequest> requests() const;

  // A complete response with Content-Length and "Connection: close".
  static std::string response(int status, const std::string& body,
                              const std::vector<std::string>& header_lines = {});

 private:
  friend class LoopbackConnection;
  void accept_loop();
  void serve(int socket);

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex lock_;
  std::condition_variable stopped_;
  std::vector<ReceivedRequest> requests_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// A TCP port on 127.0.0.1 that nothing listens on (bound, then closed).
int unused_loopback_port();
