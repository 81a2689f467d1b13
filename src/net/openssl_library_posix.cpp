#include <dlfcn.h>

#include <type_traits>

#include "net/posix/openssl_library.h"

namespace {

// Finds every call of the table in the library that exports it; false at the first one missing.
bool FindCalls(void* ssl, void* crypto, OpenSslLibrary& library) {
  bool found = true;
  const auto find = [&found](void* from, const char* name, auto& call) {
    void* const address = found ? dlsym(from, name) : nullptr;
    found = address != nullptr;
    call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(address);
  };
#define QUINDRALOTEX_FIND_SSL(name) find(ssl, #name, library.name);
#define QUINDRALOTEX_FIND_CRYPTO(name) find(crypto, #name, library.name);
  QUINDRALOTEX_OPENSSL_CALLS(QUINDRALOTEX_FIND_SSL, QUINDRALOTEX_FIND_CRYPTO)
#undef QUINDRALOTEX_FIND_SSL
#undef QUINDRALOTEX_FIND_CRYPTO
  return found;
}

const OpenSslLibrary* Load() {
  // The libraries stay loaded for the rest of the run: sessions may live until its end.
  void* const ssl = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
  void* const crypto = ssl ? dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL) : nullptr;
  static OpenSslLibrary library;
  if (!crypto || !FindCalls(ssl, crypto, library)) return nullptr;
  return &library;
}

}  // namespace

const OpenSslLibrary* LoadOpenSsl() {
  static const OpenSslLibrary* const loaded = Load();
  return loaded;
}
