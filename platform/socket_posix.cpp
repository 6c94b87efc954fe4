// POSIX implementation of the non-blocking TCP sockets (platform/socket.h).
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/socket.h"

namespace {

// Maps the native address family to the PLATFORM_FAMILY_* code stored in PlatformSocketAddress;
// anything other than AF_INET or AF_INET6 becomes PLATFORM_FAMILY_OTHER.
int family_of(int native_family) {
  if (native_family == AF_INET) return PLATFORM_FAMILY_IPV4;
  if (native_family == AF_INET6) return PLATFORM_FAMILY_IPV6;
  return PLATFORM_FAMILY_OTHER;
}

// Every family except PLATFORM_FAMILY_IPV6, PLATFORM_FAMILY_OTHER included, is treated as IPv4.
int native_family(int family) { return family == PLATFORM_FAMILY_IPV6 ? AF_INET6 : AF_INET; }

// EINTR counts as "would block" too, so an interrupted accept, recv or send is reported as
// try-again rather than as a failure.
bool would_block(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

// PlatformSocket is an intptr_t; on POSIX it only ever holds an int descriptor, so narrowing it
// back loses nothing.
int fd(PlatformSocket socket) { return static_cast<int>(socket); }

}  // namespace

bool platform_sockets_startup() { return true; }

void platform_sockets_cleanup() {}

int platform_socket_error() { return errno; }

int platform_resolve_listen_addresses(uint16_t port, int family, bool any_interface,
                                      PlatformSocketAddress* out, int capacity, char* error,
                                      size_t error_size) {
  // The largest port, 65535, is five digits plus the terminator, so eight bytes always suffice.
  char service[8];
  snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
  struct addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = native_family(family);
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // Without AI_PASSIVE and without a host name the resolver answers the
  // loopback address of the family.
  hints.ai_flags = AI_NUMERICSERV | (any_interface ? AI_PASSIVE : 0);
  struct addrinfo* list = nullptr;
  // With a null host name the resolver answers the wildcard address under AI_PASSIVE, otherwise
  // the family's loopback address.
  int status = getaddrinfo(nullptr, service, &hints, &list);
  if (status != 0) {
    if (error != nullptr && error_size > 0) snprintf(error, error_size, "%s", gai_strerror(status));
    return 0;
  }
  int count = 0;
  // Stops at `capacity` entries; with a capacity of 0 nothing is copied and the "no usable
  // address" text is written.
  for (struct addrinfo* entry = list; entry != nullptr && count < capacity; entry = entry->ai_next) {
    // An address larger than the 128-byte buffer is skipped rather than truncated, and it does not
    // use up a slot.
    if (entry->ai_addrlen > sizeof out[count].bytes) continue;
    // Zeroing first leaves the bytes past ai_addrlen as zero, so shorter IPv4 addresses carry no
    // stale data.
    memset(&out[count], 0, sizeof out[count]);
    memcpy(out[count].bytes, entry->ai_addr, entry->ai_addrlen);
    out[count].length = static_cast<uint32_t>(entry->ai_addrlen);
    out[count].family = family_of(entry->ai_family);
    count++;
  }
  freeaddrinfo(list);
  // Covers a resolver that succeeds but yields nothing that fits, so callers still get an error
  // text with the 0.
  if (count == 0 && error != nullptr && error_size > 0) {
    snprintf(error, error_size, "no usable address");
  }
  return count;
}

PlatformSocket platform_socket_create(int family) {
  // SOCK_CLOEXEC keeps the descriptor from passing into programs started with exec.
  int socket_fd = socket(native_family(family), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  return socket_fd < 0 ? PLATFORM_NO_SOCKET : socket_fd;
}

bool platform_socket_set_nonblocking(PlatformSocket socket) {
  // Reads the current status flags and adds O_NONBLOCK, so any other flags already set are kept.
  int flags = fcntl(fd(socket), F_GETFL, 0);
  if (flags < 0) return false;
  return fcntl(fd(socket), F_SETFL, flags | O_NONBLOCK) == 0;
}

bool platform_socket_set_reuse_address(PlatformSocket socket) {
  int on = 1;
  return setsockopt(fd(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

bool platform_socket_set_ipv6_only(PlatformSocket socket, bool only) {
  int value = only ? 1 : 0;
  return setsockopt(fd(socket), IPPROTO_IPV6, IPV6_V6ONLY, &value, sizeof value) == 0;
}

bool platform_socket_bind(PlatformSocket socket, const PlatformSocketAddress* address) {
  return bind(fd(socket), reinterpret_cast<const struct sockaddr*>(address->bytes),
              static_cast<socklen_t>(address->length)) == 0;
}

bool platform_socket_listen(PlatformSocket socket, int backlog) {
  return listen(fd(socket), backlog) == 0;
}

// Answers 0 both when getsockname fails and for a family other than IPv4 or IPv6; for a socket
// bound to port 0 it reports the port the kernel picked.
uint16_t platform_socket_local_port(PlatformSocket socket) {
  struct sockaddr_storage address;
  socklen_t length = sizeof address;
  if (getsockname(fd(socket), reinterpret_cast<struct sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<struct sockaddr_in*>(&address)->sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<struct sockaddr_in6*>(&address)->sin6_port);
  }
  return 0;
}

PlatformSocket platform_socket_accept(PlatformSocket listener, PlatformSocketAddress* peer,
                                      int* result) {
  // Ask first whether a connection is waiting: on Linux a non-blocking
  // accept on an empty queue still sets up and tears down a new socket
  // file before it fails, which costs tens of microseconds on every frame
  // the development server is polled.
  struct pollfd waiting = {fd(listener), POLLIN, 0};
  // A zero timeout only checks the queue. A poll error other than EINTR falls through to accept,
  // which then reports it.
  int ready = poll(&waiting, 1, 0);
  if (ready == 0 || (ready < 0 && errno == EINTR)) {
    *result = PLATFORM_SOCKET_WOULD_BLOCK;
    return PLATFORM_NO_SOCKET;
  }
  struct sockaddr_storage address;
  socklen_t length = sizeof address;
  int socket_fd = accept4(fd(listener), reinterpret_cast<struct sockaddr*>(&address), &length,
                          SOCK_CLOEXEC);
  if (socket_fd < 0) {
    // A connection that was reset before we took it is not a listener
    // failure; treat it like an empty queue.
    bool empty = would_block(errno) || errno == ECONNABORTED || errno == EPROTO;
    bool exhausted = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
    *result = empty ? PLATFORM_SOCKET_WOULD_BLOCK
                    : (exhausted ? PLATFORM_SOCKET_NO_RESOURCES : PLATFORM_SOCKET_FAILED);
    return PLATFORM_NO_SOCKET;
  }
  memset(peer, 0, sizeof *peer);
  // Clamping keeps the copy inside the 128-byte buffer whatever length the kernel reports.
  if (length > sizeof peer->bytes) length = sizeof peer->bytes;
  memcpy(peer->bytes, &address, length);
  peer->length = length;
  peer->family = family_of(address.ss_family);
  *result = 0;
  return socket_fd;
}

int platform_socket_recv(PlatformSocket socket, void* buffer, size_t size) {
  ssize_t received = recv(fd(socket), buffer, size, 0);
  if (received > 0) return static_cast<int>(received);
  if (received == 0) return 0;
  return would_block(errno) ? PLATFORM_SOCKET_WOULD_BLOCK : PLATFORM_SOCKET_FAILED;
}

int platform_socket_send(PlatformSocket socket, const void* data, size_t size) {
  // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of SIGPIPE; EPIPE is
  // not a would-block error, so it becomes PLATFORM_SOCKET_FAILED.
  ssize_t sent = send(fd(socket), data, size, MSG_NOSIGNAL);
  if (sent >= 0) return static_cast<int>(sent);
  return would_block(errno) ? PLATFORM_SOCKET_WOULD_BLOCK : PLATFORM_SOCKET_FAILED;
}

int platform_socket_close(PlatformSocket socket) {
  // POSIX close releases the descriptor even when it reports EINTR, so a
  // retry would close someone else's descriptor: report success then.
  if (close(fd(socket)) == 0 || errno == EINTR) return 0;
  return PLATFORM_SOCKET_FAILED;
}

bool platform_socket_address_text(const PlatformSocketAddress* address, char* out, size_t size) {
  if (size == 0) return false;
  // NI_NUMERICHOST prints the address itself without a reverse lookup; the null service buffer
  // leaves the port out.
  int status = getnameinfo(reinterpret_cast<const struct sockaddr*>(address->bytes),
                           static_cast<socklen_t>(address->length), out,
                           static_cast<socklen_t>(size), nullptr, 0, NI_NUMERICHOST);
  return status == 0;
}

bool platform_socket_local_address(PlatformSocket socket, PlatformSocketAddress* out) {
  struct sockaddr_storage address;
  socklen_t length = sizeof address;
  if (getsockname(fd(socket), reinterpret_cast<struct sockaddr*>(&address), &length) != 0) {
    return false;
  }
  // Same clamp-and-copy as accept: zeroed first, at most 128 bytes copied, family mapped to the
  // platform code.
  memset(out, 0, sizeof *out);
  if (length > sizeof out->bytes) length = sizeof out->bytes;
  memcpy(out->bytes, &address, length);
  out->length = length;
  out->family = family_of(address.ss_family);
  return true;
}

bool platform_host_name(char* out, size_t size) {
  if (size == 0) return false;
  if (gethostname(out, size) != 0) return false;
  // gethostname may leave a truncated name without a terminator, so the last byte is forced to
  // NUL; an empty name counts as failure.
  out[size - 1] = '\0';
  return out[0] != '\0';
}
