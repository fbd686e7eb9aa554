#pragma once
// Module qelserverdatahooks: what a server description (TServerData) needs of the OAuth2 object
// it may own.
//
// The OAuth2 object belongs to the web-service client, which registers at start-up how a
// description releases one it owns and reads its Modified flag. Unset: a description refuses to
// take an OAuth2 object (SetOAuth2 raises) and counts one as unmodified.

class TSOAuth2;

struct TSOAuth2Hooks {
    void (*Release)(TSOAuth2*) noexcept = nullptr;
    bool (*Modified)(const TSOAuth2&) = nullptr;
};

// Replaces the registered hooks (main thread, at start-up).
void SetSOAuth2Hooks(const TSOAuth2Hooks& hooks);
