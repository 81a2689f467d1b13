#pragma once

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

// The system's OpenSSL 3, loaded when the first TLS connection is needed rather than linked: a
// run whose host never moves to HTTPS then pays nothing for loading and relocating it. The
// headers still give the types and constants; the calls go through this table. Macros such as
// SSL_set_tlsext_host_name expand to the *_ctrl calls, which the callers make themselves.

// Every OpenSSL call the TLS connections make, with the library that exports it.
#define QUINDRALOTEX_OPENSSL_CALLS(SSL_CALL, CRYPTO_CALL) \
  SSL_CALL(TLS_client_method)                             \
  SSL_CALL(SSL_CTX_new)                                   \
  SSL_CALL(SSL_CTX_free)                                  \
  SSL_CALL(SSL_CTX_ctrl)                                  \
  SSL_CALL(SSL_CTX_set_options)                           \
  SSL_CALL(SSL_CTX_set_verify)                            \
  SSL_CALL(SSL_CTX_set_default_verify_paths)              \
  SSL_CALL(SSL_new)                                       \
  SSL_CALL(SSL_free)                                      \
  SSL_CALL(SSL_ctrl)                                      \
  SSL_CALL(SSL_set_bio)                                   \
  SSL_CALL(SSL_set_connect_state)                         \
  SSL_CALL(SSL_get0_param)                                \
  SSL_CALL(SSL_set1_host)                                 \
  SSL_CALL(SSL_set_hostflags)                             \
  SSL_CALL(SSL_do_handshake)                              \
  SSL_CALL(SSL_get_error)                                 \
  SSL_CALL(SSL_get_verify_result)                         \
  SSL_CALL(SSL_version)                                   \
  SSL_CALL(SSL_read)                                      \
  SSL_CALL(SSL_write)                                     \
  SSL_CALL(SSL_shutdown)                                  \
  SSL_CALL(SSL_get1_session)                              \
  SSL_CALL(SSL_set_session)                               \
  SSL_CALL(SSL_SESSION_free)                              \
  SSL_CALL(SSL_SESSION_is_resumable)                      \
  CRYPTO_CALL(BIO_new)                                    \
  CRYPTO_CALL(BIO_s_mem)                                  \
  CRYPTO_CALL(BIO_free)                                   \
  CRYPTO_CALL(BIO_read)                                   \
  CRYPTO_CALL(BIO_write)                                  \
  CRYPTO_CALL(BIO_ctrl)                                   \
  CRYPTO_CALL(ERR_clear_error)                            \
  CRYPTO_CALL(ERR_peek_last_error)                        \
  CRYPTO_CALL(ERR_reason_error_string)                    \
  CRYPTO_CALL(X509_VERIFY_PARAM_set1_ip_asc)              \
  CRYPTO_CALL(X509_verify_cert_error_string)

struct OpenSslLibrary {
#define QUINDRALOTEX_OPENSSL_MEMBER(name) decltype(&::name) name = nullptr;
  QUINDRALOTEX_OPENSSL_CALLS(QUINDRALOTEX_OPENSSL_MEMBER, QUINDRALOTEX_OPENSSL_MEMBER)
#undef QUINDRALOTEX_OPENSSL_MEMBER
};

/// Loads libssl.so.3 and libcrypto.so.3 at the first call and finds every call of the table; the
/// same answer after that. Null when a library or a call is missing: TLS cannot be set up.
const OpenSslLibrary* LoadOpenSsl();
