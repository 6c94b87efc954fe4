// A small HTTP/1.1 server on 127.0.0.1 for tests. See loopback_http_server.h.
#include "support/loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

namespace {

// Lowers each byte through unsigned char, so bytes above 127 never reach tolower as negative
// values; header names are stored lower-cased so lookups ignore the case the client sent.
std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Binding port 0 lets the kernel choose a free port, which getsockname then reads back into *port;
// on any failure the socket is closed, -1 is returned and *port is left as it was. SO_REUSEADDR
// lets a port be bound again while old connections linger.
int listen_on_loopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  int yes = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

// Reads until the head is complete and then Content-Length body bytes.
bool read_request(int fd, ReceivedRequest* request) {
  std::string data;
  char buffer[16384];
  size_t head_end = std::string::npos;
  // Reads until the blank line that ends the head arrives; a closed connection or failed recv
  // before then reports failure, and body bytes that came in the same reads stay in data.
  while (head_end == std::string::npos) {
    ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    if (got <= 0) return false;
    data.append(buffer, static_cast<size_t>(got));
    head_end = data.find("\r\n\r\n");
  }
  // The head keeps the CRLF of its last header line, so each header line ends in "\r\n", which the
  // loop below uses to find line ends: "GET / HTTP/1.1\r\nHost: x\r\n\r\n" gives head "GET /
  // HTTP/1.1\r\nHost: x\r\n".
  request->head = data.substr(0, head_end + 2);
  size_t line_end = request->head.find("\r\n");
  std::string request_line = request->head.substr(0, line_end);
  size_t space = request_line.find(' ');
  size_t second = request_line.find(' ', space + 1);
  request->method = request_line.substr(0, space);
  request->target = request_line.substr(space + 1, second - space - 1);
  size_t position = line_end + 2;
  while (position < request->head.size()) {
    size_t end = request->head.find("\r\n", position);
    std::string line = request->head.substr(position, end - position);
    position = end + 2;
    size_t colon = line.find(':');
    // Lines without a colon are skipped, a repeated header name keeps its last value, and only
    // leading blanks are stripped from a value.
    if (colon == std::string::npos) continue;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    request->headers[lower(line.substr(0, colon))] = value;
  }
  size_t wanted = 0;
  auto length = request->headers.find("content-length");
  // strtoul gives 0 for text that is not a number, in which case no body is awaited.
  if (length != request->headers.end()) wanted = std::strtoul(length->second.c_str(), nullptr, 10);
  // The body starts with whatever followed the head in the earlier reads; bytes beyond
  // Content-Length are kept, not trimmed.
  request->body = data.substr(head_end + 4);
  while (request->body.size() < wanted) {
    ssize_t got = recv(fd, buffer, sizeof(buffer), 0);
    if (got <= 0) return false;
    request->body.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

}  // namespace

bool LoopbackConnection::send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes writing to a closed peer return an error instead of raising SIGPIPE; the
    // loop resends after partial writes.
    ssize_t written = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (written <= 0) return false;
    sent += static_cast<size_t>(written);
  }
  return true;
}

// wait_for with a predicate returns true once stopping_ is set, so the negation is true only when
// the whole time passed; the destructor's notify_all cuts the wait short.
bool LoopbackConnection::wait_ms(int milliseconds) {
  std::unique_lock<std::mutex> guard(server_->lock_);
  return !server_->stopped_.wait_for(guard, std::chrono::milliseconds(milliseconds),
                                     [this] { return server_->stopping_.load(); });
}

void LoopbackConnection::hold() {
  std::unique_lock<std::mutex> guard(server_->lock_);
  server_->stopped_.wait(guard, [this] { return server_->stopping_.load(); });
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler) : handler_(std::move(handler)) {
  listener_ = listen_on_loopback(&port_);
  if (listener_ >= 0) acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackHttpServer::~LoopbackHttpServer() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_.store(true);
  }
  stopped_.notify_all();
  // The acceptor is joined first because it alone adds to connections_; afterwards the vector can
  // be walked without a race, and each connection thread finishes once its handler returns.
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& connection : connections_) connection.join();
  if (listener_ >= 0) close(listener_);
}

std::string LoopbackHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<ReceivedRequest> LoopbackHttpServer::requests() const {
  std::lock_guard<std::mutex> guard(lock_);
  return requests_;
}

std::string LoopbackHttpServer::response(int status, const std::string& body,
                                         const std::vector<std::string>& header_lines) {
  // The reason phrase is "Status" for every code.
  std::string text = "HTTP/1.1 " + std::to_string(status) + " Status\r\n";
  for (const std::string& line : header_lines) text += line + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  return text + body;
}

void LoopbackHttpServer::accept_loop() {
  while (!stopping_.load()) {
    pollfd waiting{listener_, POLLIN, 0};
    // The 20 ms poll timeout makes the loop see stopping_ at least that often, and accept is
    // called only when a connection is pending.
    if (poll(&waiting, 1, 20) <= 0) continue;
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) continue;
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackHttpServer::serve(int fd) {
  ReceivedRequest request;
  // A request that cannot be read is neither recorded nor handed to the handler; a read one is
  // recorded before the handler runs, so a test sees it even while the handler holds the
  // connection.
  if (read_request(fd, &request)) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      requests_.push_back(request);
    }
    LoopbackConnection connection;
    connection.socket_ = fd;
    connection.server_ = this;
    handler_(request, connection);
  }
  // Closing after the handler returns gives each connection exactly one exchange.
  close(fd);
}

// Returns the port the kernel chose for a listener that is closed again at once, or 0 when the
// socket could not be set up.
int unused_loopback_port() {
  int port = 0;
  int fd = listen_on_loopback(&port);
  if (fd >= 0) close(fd);
  return port;
}
