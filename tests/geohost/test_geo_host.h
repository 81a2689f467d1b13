#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_socket.h"

/// What the host does on one connection, after it has read the request (up to its blank line,
/// or whatever came before the client stopped sending).
struct HostReply {
  enum class After {
    kClose,    // close in an orderly way once the bytes are out
    kSilence,  // keep the connection open and say nothing more until the client closes
    kReset,    // abort the connection (TCP reset) once the bytes are out
  };
  std::string bytes;
  After after = After::kClose;
  /// Send the bytes in pieces of this size with a gap between them; 0 sends them at once. The
  /// host stops sending once the client has gone.
  std::size_t piece_bytes = 0;
  std::chrono::milliseconds gap{0};
  /// How long to wait after the bytes before closing, going silent or resetting.
  std::chrono::milliseconds hold{0};

  static HostReply Answer(std::string bytes) { return {std::move(bytes)}; }
  static HostReply Silent() { return {{}, After::kSilence}; }
};

/// What the host received on one connection: the bytes and the sizes of the reads.
struct ReceivedRequest {
  std::string bytes;
  std::vector<std::size_t> reads;
};

/// A real TCP server for the tool's fetch: answers each accepted connection by a script that
/// sees the request bytes and the number of the connection (from 0).
class TestGeoHost {
 public:
  using Script = std::function<HostReply(const std::string& request, int connection)>;

  /// Listens on address:port (port 0 picks a free one). Throws when it cannot.
  explicit TestGeoHost(Script script, std::uint16_t port = 0,
                       const std::string& address = "127.0.0.1");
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

  Script script_;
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
