#include "net/failure_words.h"

namespace {

constexpr std::string_view kResetCause = "the connection was reset";

}  // namespace

std::string OneLine(std::string_view text) {
  std::string line;
  for (const char c : text) {
    const bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
    if (!blank) {
      line += c;
    } else if (!line.empty() && line.back() != ' ') {
      line += ' ';
    }
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

std::string ReasonLine(std::string_view reason) {
  std::string line = OneLine(reason);
  return line.empty() ? "no reason given" : line;
}

std::string_view LookUpFailureCause(LookUpStatus status) {
  switch (status) {
    case LookUpStatus::kFound:
      return {};
    case LookUpStatus::kNotFound:
      return "the host name could not be found";
    case LookUpStatus::kNoAnswer:
      return "no answer from the name server in time";
    case LookUpStatus::kNotTried:
      break;
  }
  return "the host name could not be looked up";
}

std::string_view ConnectFailureCause(ConnectStatus status) {
  switch (status) {
    case ConnectStatus::kConnected:
      return {};
    case ConnectStatus::kRefused:
      return "the connection was refused";
    case ConnectStatus::kTimedOut:
      return "no answer in time at connect";
    case ConnectStatus::kNetworkUnreachable:
      return "the connection could not be made (network unreachable)";
    case ConnectStatus::kHostUnreachable:
      return "the connection could not be made (host unreachable)";
    case ConnectStatus::kFailed:
      break;
  }
  return "the connection could not be made";
}

std::string TlsFailureCause(TlsFailure failure, std::string_view reason) {
  switch (failure) {
    case TlsFailure::kRefused:
      break;
    case TlsFailure::kTimedOut:
      return "no answer in time during the TLS handshake";
    case TlsFailure::kReset:
      return std::string(kResetCause);
    case TlsFailure::kClosed:
      return "the connection was closed during the TLS handshake";
    case TlsFailure::kBroken:
      return "the connection failed during the TLS handshake";
    case TlsFailure::kNotSent:
      return "the TLS handshake could not be sent";
    case TlsFailure::kNotSetUp:
      return std::string(kTlsNotSetUpCause);
  }
  return "the TLS handshake failed (" + ReasonLine(reason) + ")";
}

std::string_view ReceiveFailureCause(ReceiveStatus status) {
  switch (status) {
    case ReceiveStatus::kData:
    case ReceiveStatus::kClosed:
      return {};
    case ReceiveStatus::kTimedOut:
      return "no answer in time while receiving";
    case ReceiveStatus::kReset:
      return kResetCause;
    case ReceiveStatus::kFailed:
      break;
  }
  return "the connection failed while receiving";
}
