#include "platform/certstore/opensslinit.h"

#include <memory>
#include <mutex>
#include <openssl/provider.h>

namespace {

struct ProviderUnload {
    void operator()(OSSL_PROVIDER* provider) const noexcept { OSSL_PROVIDER_unload(provider); }
};
using ProviderPtr = std::unique_ptr<OSSL_PROVIDER, ProviderUnload>;

} // namespace

bool LoadOpenSSLProviders() {
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] {
        // Loading a provider by hand switches off the implicit default one, so both are asked
        // for. They stay loaded for the life of the process and are unloaded at its end: the
        // holder below is made after the loads, so it is destroyed before OpenSSL's own clean-up
        // at exit (registered when OpenSSL started) runs.
        OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
        OSSL_PROVIDER* standard = OSSL_PROVIDER_load(nullptr, "default");
        static const ProviderPtr held[] = {ProviderPtr(legacy), ProviderPtr(standard)};
        loaded = held[0] && held[1];
    });
    return loaded;
}
