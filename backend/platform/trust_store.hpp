#pragma once
// The certificate authorities the system trusts, for TLS to the service. OpenSSL's default
// paths (SSL_CERT_FILE, SSL_CERT_DIR) hold them on Linux and macOS; Windows keeps them in its
// own certificate store, which no file names, so there they are copied in as well.
#include <openssl/ssl.h>

namespace drovale::platform {

// Adds the system store's roots to `context` (Windows); elsewhere nothing: the default verify
// paths set on the context already name them.
void add_system_roots(SSL_CTX* context);

}  // namespace drovale::platform
