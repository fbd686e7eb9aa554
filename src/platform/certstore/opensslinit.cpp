#include "platform/certstore/opensslinit.h"

#include <mutex>
#include <openssl/provider.h>

bool LoadOpenSSLProviders() {
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        // Loading a provider by hand switches off the implicit default one, so both are asked
        // for. They stay loaded for the life of the process.
        OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
        loaded = legacy && standard;
    });
    return loaded;
}
