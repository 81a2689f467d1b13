#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_socket.h"

/// What the host does on one connection, after it has read a request (up to its blank line, or
/// whatever came before the client stopped sending).
struct HostReply {
  enum class After {
    kClose,    // close in an orderly way once the bytes are out
    kSilence,  // keep the connection open and say nothing more until the client closes
    kReset,    // abort the connection (TCP reset) once the bytes are out
    // over a secure layer: say the close in the layer (TLS close_notify), then keep the
    // connection open until the client closes, as a host that waits for the client's own does
    kNotifyThenSilence,
    // keep the connection open and read the next request on it, for as long as the client keeps
    // it
    kKeep,
  };
  std::string bytes;
  After after = After::kClose;
  /// Send the bytes in pieces of this size with a gap between them; 0 sends them at once. The
  /// host stops sending once the client has gone.
  std::size_t piece_bytes = 0;
  std::chrono::milliseconds gap{0};
  /// How long to wait after the bytes before closing, going silent or resetting.
  std::chrono::milliseconds hold{0};
  /// Over a secure layer: an orderly close says so in the layer (TLS close_notify) first.
  bool close_notify = true;

  static HostReply Answer(std::string bytes) { return {std::move(bytes)}; }
  static HostReply Silent() { return {{}, After::kSilence}; }
};

/// What the host received on one connection: the bytes and the sizes of the reads, and how many
/// requests it read (the script's calls for it).
struct ReceivedRequest {
  std::string bytes;
  std::vector<std::size_t> reads;
  std::size_t requests = 0;
  /// The client ended the connection in order: over TLS, with close_notify.
  bool ended_in_order = false;
};

/// One accepted connection as the host reads and writes it: the socket itself, or a secure layer
/// over it (see tls_test_geo_host.h).
class HostStream {
 public:
  virtual ~HostStream() = default;
  /// Reads once: the number of bytes, 0 when the peer has closed, -1 on failure.
  virtual std::ptrdiff_t Receive(char* buffer, std::size_t capacity) = 0;
  /// True when Receive has bytes that need no wait for the socket.
  virtual bool HasBuffered() { return false; }
  /// Sends all bytes; false at the first failure.
  virtual bool Send(std::string_view bytes) = 0;
  /// Ends the sending side in an orderly way, in the layer too when notify is set.
  virtual void ShutDownSending(bool notify) = 0;
  /// Says the close in the layer alone, leaving the connection open.
  virtual void NotifyClose() {}
};

/// Makes the stream of a new connection (its number from 0). Null when the connection is to go
/// no further; the maker has then closed the socket.
using HostStreamMaker = std::function<std::unique_ptr<HostStream>(HostSocket socket, int connection,
                                                                  const StopSignal& stop)>;

/// A real TCP server for the tool's fetch: answers each request by a script that sees the request
/// bytes and the number of the connection (from 0), and, for a host that keeps connections, the
/// number of the request on its connection (from 0).
class TestGeoHost {
 public:
  using Script = std::function<HostReply(const std::string& request, int connection)>;
  using KeptScript =
      std::function<HostReply(const std::string& request, int connection, int on_connection)>;

  /// Listens on address:port (port 0 picks a free one). Throws when it cannot. Without a
  /// stream maker the connections carry the bytes as they are.
  explicit TestGeoHost(Script script, std::uint16_t port = 0,
                       const std::string& address = "127.0.0.1", HostStreamMaker make_stream = {});
  explicit TestGeoHost(KeptScript script, std::uint16_t port = 0,
                       const std::string& address = "127.0.0.1", HostStreamMaker make_stream = {});
  ~TestGeoHost();
  TestGeoHost(const TestGeoHost&) = delete;
  TestGeoHost& operator=(const TestGeoHost&) = delete;

  std::uint16_t port() const { return port_; }
  /// The requests of the connections that have ended, in the order they were accepted.
  std::vector<ReceivedRequest> Requests();
  /// Waits until n connections have ended; false when timeout passes first.
  bool WaitForConnections(std::size_t n, std::chrono::milliseconds timeout);

 private:
  void AcceptLoop();
  void Serve(HostSocket connection, int number);
  // False on timeout (-1: none), or once the host is being stopped.
  bool WaitReadable(HostSocket socket, int timeout_ms);
  // Waits for the time given, or less when the host is being stopped; false then.
  bool Pause(std::chrono::milliseconds time);

  KeptScript script_;
  HostStreamMaker make_stream_;
  HostSocket listener_ = kNoHostSocket;
  StopSignal stop_;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable connection_ended_;
  std::vector<std::thread> workers_;
  std::vector<std::pair<int, ReceivedRequest>> finished_;
};

/// A port on 127.0.0.1 on which nothing listens.
std::uint16_t UnusedPort();

/// n bytes of a pattern that holds every byte value and shifts every 256 bytes, so that a lost,
/// doubled or moved piece of an answer shows.
std::string PatternBytes(std::size_t n);
