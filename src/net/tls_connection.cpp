#include "net/tls_connection.h"

TlsFailure HandshakeFailureOf(ReceiveStatus status) {
  switch (status) {
    case ReceiveStatus::kTimedOut:
      return TlsFailure::kTimedOut;
    case ReceiveStatus::kReset:
      return TlsFailure::kReset;
    case ReceiveStatus::kClosed:
      return TlsFailure::kClosed;
    case ReceiveStatus::kData:
    case ReceiveStatus::kFailed:
      break;
  }
  return TlsFailure::kBroken;
}
