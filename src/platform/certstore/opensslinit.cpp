#include "platform/certstore/opensslinit.h"

#include <mutex>
#include <openssl/provider.h>

namespace {

// The providers this process loaded, given back when it ends. Made after the first load, which
// registers OpenSSL's own clean-up at exit first; so this one runs before it and nothing of the
// providers is left behind.
struct LoadedProviders {
    OSSL_PROVIDER* legacy;
    OSSL_PROVIDER* standard;
    ~LoadedProviders() {
        if (standard)
            OSSL_PROVIDER_unload(standard);
        if (legacy)
            OSSL_PROVIDER_unload(legacy);
    }
};

} // namespace

bool LoadOpenSSLProviders() {
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        // Loading a provider by hand switches off the implicit default one, so both are asked
        // for. They stay loaded for the life of the process.
        static const LoadedProviders providers{OSSL_PROVIDER_load(nullptr, "legacy"),
                                               OSSL_PROVIDER_load(nullptr, "default")};
        loaded = providers.legacy && providers.standard;
    });
    return loaded;
}
