#pragma once

#include <openssl/ssl.h>

/// The TLS context of the link benchmark's minimal TLS clients: TLS 1.2 at least, the system's
/// trust store loaded once, the host's certificate verified, reads that take what has come. Null
/// when OpenSSL cannot set it up.
SSL_CTX* NewMinimalTlsContext();
