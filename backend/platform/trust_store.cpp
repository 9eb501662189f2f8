/*
 * Copies the certificates of Windows' ROOT store into the context's OpenSSL store; on other
 * systems it does nothing.
 */
#if defined(_WIN32)
// Before OpenSSL's headers, which undo the names wincrypt.h takes from them.
#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>
#endif

#include "backend/platform/trust_store.hpp"

#include <openssl/x509.h>

namespace drovale::platform {

void add_system_roots(SSL_CTX* context) {
#if defined(_WIN32)
  HCERTSTORE store = ::CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return;
  X509_STORE* roots = SSL_CTX_get_cert_store(context);
  PCCERT_CONTEXT cert = nullptr;
  // Each call frees the certificate passed in, so none is left to release when null ends the loop.
  while ((cert = ::CertEnumCertificatesInStore(store, cert)) != nullptr) {
    const unsigned char* der = cert->pbCertEncoded;
    if (X509* x = d2i_X509(nullptr, &der, static_cast<long>(cert->cbCertEncoded))) {
      X509_STORE_add_cert(roots, x);
      // The store took its own reference, so this one is dropped.
      X509_free(x);
    }
  }
  ::CertCloseStore(store, 0);
#else
  (void)context;
#endif
}

}  // namespace drovale::platform
