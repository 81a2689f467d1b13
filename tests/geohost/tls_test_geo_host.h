#pragma once

#include <functional>
#include <string>

#include "test_certificates.h"
#include "test_geo_host.h"

// The test geo host over TLS (OpenSSL's server side), and the plain host's move to it.

/// What the TLS host does on one connection before any request.
enum class TlsHandshake {
  kComplete,          // the full handshake with the host's certificate
  kResetAfterHello,   // reads the client's hello, then resets the connection
  kSilentAfterHello,  // reads the client's hello, then says nothing until the client closes
};

/// A stream maker for TestGeoHost that makes each connection a TLS server, presenting the
/// certificate (with its key) and doing what handshake gives for the connection's number (by
/// default, the full handshake on every connection).
HostStreamMaker TlsStreamMaker(const KeyAndCertificate& certificate,
                               std::function<TlsHandshake(int connection)> handshake = {});

/// The plain host's answer that moves the requested page to https://host and the same path:
/// the status line of status (301 Moved Permanently, 302 Found, ...) and a Location header.
HostReply MoveToHttps(const std::string& request, const std::string& host, int status = 301);
