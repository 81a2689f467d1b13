#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "host_socket.h"

/// What the test proxy does with one request it has read: forward it, or answer it itself.
struct ProxyReply {
  bool forward = true;
  /// When not forwarded: the bytes that go back before the connection is closed (none: it is
  /// closed without a word).
  std::string answer;

  static ProxyReply Forward() { return {}; }
  static ProxyReply Answer(std::string bytes) { return {false, std::move(bytes)}; }
  static ProxyReply Close() { return {false, {}}; }
};

/// A scripted HTTP proxy for the tests, on the origin's address (the loopback interface unless
/// told): it reads each connection's request head and asks its script what to do. A forwarded
/// GET in absolute form goes to the plain origin in origin form, without its Proxy-Authorization
/// line, and the origin's answer comes back until the origin closes; a forwarded CONNECT is
/// answered "200 Connection established" and becomes a tunnel to the secure origin, whatever host
/// it names (no name is ever looked up), for as long as both ends keep it. An origin port of 0 has
/// the proxy answer 502 Bad Gateway in its stead, as a proxy that cannot reach the host does.
class TestProxy {
 public:
  using Script = std::function<ProxyReply(const std::string& head, int connection)>;

  /// Listens on address (port 0 picks a free one), where it also finds the origin's ports;
  /// throws when it cannot.
  TestProxy(Script script, std::uint16_t plain_port, std::uint16_t secure_port,
            std::uint16_t port = 0, std::string address = "127.0.0.1");
  ~TestProxy();
  TestProxy(const TestProxy&) = delete;
  TestProxy& operator=(const TestProxy&) = delete;

  std::uint16_t port() const { return port_; }
  /// The request heads of the connections that have ended, in the order they were accepted
  /// (empty for a connection that sent none).
  std::vector<std::string> Requests();
  /// Waits until n connections have ended; false when timeout passes first.
  bool WaitForConnections(std::size_t n, std::chrono::milliseconds timeout);

 private:
  void AcceptLoop();
  void Serve(HostSocket client, int number);
  // Forwards a GET in absolute form and relays the origin's answer.
  void ForwardPlain(HostSocket client, const std::string& head);
  // Answers a CONNECT and relays the tunnel both ways.
  void OpenTunnel(HostSocket client);
  // Copies what arrives on from to to until from ends, then ends the sending side of to.
  void Relay(HostSocket from, HostSocket to);

  Script script_;
  std::string address_;
  std::uint16_t plain_port_;
  std::uint16_t secure_port_;
  HostSocket listener_ = kNoHostSocket;
  StopSignal stop_;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable connection_ended_;
  std::vector<std::thread> workers_;
  std::vector<std::pair<int, std::string>> finished_;
};

/// A proxy's answer that asks for credentials: 407 with "Proxy-Authenticate: Basic".
std::string ProxyAuthenticationRequired();

/// A script that forwards every request whose head holds the line "Proxy-Authorization:
/// " value, and answers ProxyAuthenticationRequired to any other.
TestProxy::Script RequireProxyAuthorization(std::string value);
