#include "minimal_tls_context.h"

SSL_CTX* NewMinimalTlsContext() {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (!context || SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_default_verify_paths(context) != 1) {
    SSL_CTX_free(context);
    return nullptr;
  }
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  // A host that closes without close_notify still gave its answer.
  SSL_CTX_set_options(context, SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Reads take what has come, not a record header and then its body in two calls.
  SSL_CTX_set_read_ahead(context, 1);
  return context;
}
