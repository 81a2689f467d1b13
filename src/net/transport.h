#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "net/address_race.h"
#include "net/page_socket.h"
#include "net/tls_connection.h"

// What a fetch carries its requests and answers over: the socket and TLS calls, the bounds of
// its waits, and the send of a whole request.

/// The socket calls that a fetch makes, in a form that tests can count, cut short or refuse.
struct PageSocketCalls {
  std::function<LookUpResult(std::string_view host, std::chrono::microseconds)> look_up =
      LookUpAddresses;
  std::function<RacedConnect(std::span<const IpAddress>, std::uint16_t, std::chrono::microseconds)>
      connect = ConnectToAnyAddress;
  std::function<std::ptrdiff_t(PageSocket&, std::string_view, std::chrono::microseconds)> send =
      SendOnSocket;
  std::function<SocketReceive(PageSocket&, char*, std::size_t, std::chrono::microseconds)> receive =
      ReceiveFromSocket;
};

/// The TLS calls that a fetch makes once the host has moved to HTTPS, in a form that tests can
/// count, cut short or refuse.
struct TlsCalls {
  std::function<bool()> library_loads = TlsLibraryLoads;
  std::function<TlsClientConfigPtr()> make_config = MakeTlsClientConfig;
  std::function<TlsStart(TlsClientConfig&, PageSocket&, std::string_view host,
                         std::chrono::microseconds)>
      start = StartTls;
  std::function<std::ptrdiff_t(TlsConnection&, std::string_view, std::chrono::microseconds)> send =
      SendOnTls;
  std::function<SocketReceive(TlsConnection&, char*, std::size_t, std::chrono::microseconds)>
      receive = ReceiveFromTls;
  std::function<void(TlsConnection&, std::chrono::microseconds)> close = CloseTls;
};

/// The longest that a single wait for the connection lasts, derived from a connection's timeout
/// value: timeout_value / 1024 whole seconds and (timeout_value % 1024) * 1024 microseconds; 5500
/// gives 5.389120 s.
std::chrono::microseconds WaitBound(std::int32_t timeout_value);

/// The bound of one wait of a fetch that must end by deadline: what is left of the time, at most
/// wait_bound.
std::chrono::microseconds WaitWithin(std::chrono::steady_clock::time_point deadline,
                                     std::chrono::microseconds wait_bound);

/// How sending a whole request ended.
enum class RequestSend { kSent, kOutOfTime, kFailed };

/// The cause of a request that was not sent whole: the words of a silence when the time ran out
/// (kOutOfTime), otherwise kRequestNotSentCause. Empty for kSent.
std::string_view RequestSendFailureCause(RequestSend sent);

/// Sends all of request with as many calls of send as it takes, each waiting at most
/// WaitWithin(deadline, wait_bound); the first call that takes nothing ends it.
RequestSend SendRequest(
    const std::function<std::ptrdiff_t(std::string_view, std::chrono::microseconds)>& send,
    std::string_view request, std::chrono::steady_clock::time_point deadline,
    std::chrono::microseconds wait_bound);
