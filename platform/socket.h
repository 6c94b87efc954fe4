// Non-blocking TCP sockets for the development HTTP server: the few calls it
// makes, with the platform's error numbers and "would block" results made
// uniform. Every call here returns at once; none raises a signal (a send to
// a peer that has gone reports an error instead of SIGPIPE).
//
// Threads: whichever thread owns the server (the simulation thread while the
// engine runs, the main thread at shutdown); sockets are not shared.
#pragma once

#include <cstddef>
#include <cstdint>

using PlatformSocket = intptr_t;
constexpr PlatformSocket PLATFORM_NO_SOCKET = -1;

// Results of accept, recv, send and close besides their normal values.
constexpr int PLATFORM_SOCKET_WOULD_BLOCK = -2;
constexpr int PLATFORM_SOCKET_FAILED = -1;
// accept only: the process or the system is out of descriptors or buffers
// (EMFILE, ENFILE, ENOBUFS, ENOMEM). The connection stays queued; the
// listener is fine and a later accept can succeed.
constexpr int PLATFORM_SOCKET_NO_RESOURCES = -3;

// A socket address as the platform stores it (up to 128 bytes).
struct PlatformSocketAddress {
  uint8_t bytes[128];
  uint32_t length;
  int family;  // PLATFORM_FAMILY_*
};
enum : int { PLATFORM_FAMILY_OTHER = 0, PLATFORM_FAMILY_IPV4 = 4, PLATFORM_FAMILY_IPV6 = 6 };

// Process-wide socket library start and stop (nothing to do on POSIX).
bool platform_sockets_startup();
void platform_sockets_cleanup();

// The error number of the last failed call on this thread.
int platform_socket_error();

// Resolves stream-socket addresses for `port` of one family: the wildcard
// addresses to listen on every interface (`any_interface`), else the
// loopback address. Fills at most `capacity` entries and returns how many;
// on failure returns 0 and writes the resolver's error text to `error`.
int platform_resolve_listen_addresses(uint16_t port, int family, bool any_interface,
                                      PlatformSocketAddress* out, int capacity, char* error,
                                      size_t error_size);

// Each returns false (PLATFORM_NO_SOCKET for create) and leaves the error
// number for platform_socket_error on failure.
PlatformSocket platform_socket_create(int family);
bool platform_socket_set_nonblocking(PlatformSocket socket);
bool platform_socket_set_reuse_address(PlatformSocket socket);
bool platform_socket_set_ipv6_only(PlatformSocket socket, bool only);
bool platform_socket_bind(PlatformSocket socket, const PlatformSocketAddress* address);
bool platform_socket_listen(PlatformSocket socket, int backlog);
// The port a bound socket ended up on (0 on failure).
uint16_t platform_socket_local_port(PlatformSocket socket);

// A new connection, or PLATFORM_NO_SOCKET with `*result` set to
// PLATFORM_SOCKET_WOULD_BLOCK (none waiting), PLATFORM_SOCKET_NO_RESOURCES
// or PLATFORM_SOCKET_FAILED.
PlatformSocket platform_socket_accept(PlatformSocket listener, PlatformSocketAddress* peer,
                                      int* result);

// Bytes moved (> 0), 0 when the peer closed (recv only),
// PLATFORM_SOCKET_WOULD_BLOCK or PLATFORM_SOCKET_FAILED.
int platform_socket_recv(PlatformSocket socket, void* buffer, size_t size);
int platform_socket_send(PlatformSocket socket, const void* data, size_t size);

// 0, PLATFORM_SOCKET_WOULD_BLOCK (try again later) or PLATFORM_SOCKET_FAILED.
int platform_socket_close(PlatformSocket socket);

// The numeric host of an address (no port). False when it cannot be printed.
bool platform_socket_address_text(const PlatformSocketAddress* address, char* out, size_t size);

// The local address a connected socket was reached on. False on failure.
bool platform_socket_local_address(PlatformSocket socket, PlatformSocketAddress* out);

// This machine's host name (as gethostname gives it). False on failure.
bool platform_host_name(char* out, size_t size);
