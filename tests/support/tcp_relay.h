// A TCP relay on 127.0.0.1 between a client under test and a real server: it
// accepts connections on a port the system chose, connects each to the
// server's port and copies octets both ways, recording the GIOP message type
// of every whole message the clients send and every segment of octets read
// in either direction, in the order it was read. One thread serves all
// connections with bounded polls; the destructor stops it and closes every
// socket.
#ifndef KORVO_TESTS_SUPPORT_TCP_RELAY_H
#define KORVO_TESTS_SUPPORT_TCP_RELAY_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "korvoORB/basetypes.h"
#include "support/tcp_plain.h"

namespace korvotest {

// The whole GIOP messages of one direction's octets (a trailing part that is
// no whole message is kept as it is).
std::vector<std::vector<std::uint8_t>> splitGiopMessages(const std::vector<std::uint8_t>& stream);

class tcpRelay {
 public:
  explicit tcpRelay(CORBA::UShort serverPort);
  ~tcpRelay();
  tcpRelay(const tcpRelay&) = delete;
  tcpRelay& operator=(const tcpRelay&) = delete;

  CORBA::UShort port() const { return pd_listener.port(); }
  // The types (octet 7) of the messages clients sent so far, in order.
  std::vector<std::uint8_t> clientMessageTypes();
  // One read from either side of one connection (numbered from 0 in the
  // order accepted), as it was passed on.
  struct segment {
    int connection;
    bool fromClient;
    std::vector<std::uint8_t> octets;
  };
  std::vector<segment> segments();
  // The whole GIOP messages one side of a connection sent, in order (a
  // trailing part that is no whole message is kept as it is).
  std::vector<std::vector<std::uint8_t>> messages(int connection, bool fromClient);
  // Connections accepted so far.
  int accepted() const { return pd_accepted.load(); }

 private:
  struct link {
    int index;
    int client;
    int server;
    std::vector<std::uint8_t> pending;  // client octets not yet a whole message
  };
  void run();
  void record(link& l, const std::uint8_t* p, std::size_t n);

  plainListener pd_listener;
  CORBA::UShort pd_serverPort;
  std::atomic<bool> pd_stop{false};
  std::atomic<int> pd_accepted{0};
  std::mutex pd_m;
  std::vector<std::uint8_t> pd_types;
  std::vector<segment> pd_segments;
  std::thread pd_thread;
};

}  // namespace korvotest

#endif  // KORVO_TESTS_SUPPORT_TCP_RELAY_H
