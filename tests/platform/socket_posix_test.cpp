#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/socket.h"

namespace {

// A non-blocking listener on 127.0.0.1 at a port the system picks.
PlatformSocket open_loopback_listener(uint16_t* port) {
  PlatformSocketAddress addresses[4];
  char error[256];
  int count = platform_resolve_listen_addresses(0, PLATFORM_FAMILY_IPV4, false, addresses, 4, error,
                                                sizeof error);
  if (count < 1) return PLATFORM_NO_SOCKET;
  PlatformSocket listener = platform_socket_create(PLATFORM_FAMILY_IPV4);
  if (listener == PLATFORM_NO_SOCKET) return listener;
  if (!platform_socket_set_nonblocking(listener) || !platform_socket_bind(listener, &addresses[0]) ||
      !platform_socket_listen(listener, 8)) {
    platform_socket_close(listener);
    return PLATFORM_NO_SOCKET;
  }
  *port = platform_socket_local_port(listener);
  return listener;
}

int connect_to_loopback(uint16_t port) {
  int client = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(client);
    return -1;
  }
  return client;
}

// Accept answers "would block" while nobody waits, hands over each waiting
// connection once, and reports a socket that cannot accept as a failure
// rather than as an empty queue (the server closes such a listener).
TEST(PlatformSocketTest, AcceptTellsAnEmptyQueueFromAConnectionAndFromAFailure) {
  uint16_t port = 0;
  PlatformSocket listener = open_loopback_listener(&port);
  ASSERT_NE(listener, PLATFORM_NO_SOCKET);
  ASSERT_NE(port, 0);

  PlatformSocketAddress peer;
  int result = 12345;
  EXPECT_EQ(platform_socket_accept(listener, &peer, &result), PLATFORM_NO_SOCKET);
  EXPECT_EQ(result, PLATFORM_SOCKET_WOULD_BLOCK);

  int client = connect_to_loopback(port);
  ASSERT_GE(client, 0);
  PlatformSocket accepted = platform_socket_accept(listener, &peer, &result);
  ASSERT_NE(accepted, PLATFORM_NO_SOCKET);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(peer.family, PLATFORM_FAMILY_IPV4);
  char host[64];
  ASSERT_TRUE(platform_socket_address_text(&peer, host, sizeof host));
  EXPECT_STREQ(host, "127.0.0.1");

  EXPECT_EQ(platform_socket_accept(listener, &peer, &result), PLATFORM_NO_SOCKET);
  EXPECT_EQ(result, PLATFORM_SOCKET_WOULD_BLOCK);

  // A socket that was never told to listen.
  PlatformSocket idle = platform_socket_create(PLATFORM_FAMILY_IPV4);
  ASSERT_NE(idle, PLATFORM_NO_SOCKET);
  ASSERT_TRUE(platform_socket_set_nonblocking(idle));
  EXPECT_EQ(platform_socket_accept(idle, &peer, &result), PLATFORM_NO_SOCKET);
  EXPECT_EQ(result, PLATFORM_SOCKET_FAILED);

  close(client);
  platform_socket_close(accepted);
  platform_socket_close(idle);
  platform_socket_close(listener);
}

}  // namespace
