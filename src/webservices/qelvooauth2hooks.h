#pragma once
// Module qelvooauth2hooks: how the OAuth2 consent reaches the user's browser.
//
// The web-service layer has no user interface. The program registers at start-up an opener that
// shows an address in the desktop's browser; tests register a scripted client that follows the
// provider's redirect. A TSOAuth2 uses its own OpenWithExplorer when set, else this opener; with
// neither the consent fails with "NewAccessToken: Can not open explorer (OpenWithExplorer unset).".

#include <QString>

#include <functional>

struct TOAuth2BrowserHooks {
    std::function<void(const QString& url)> OpenUrl;
};

// Replaces the registered hooks (main thread, at start-up or in a test's set-up).
void SetOAuth2BrowserHooks(TOAuth2BrowserHooks hooks);
const TOAuth2BrowserHooks& OAuth2BrowserHooks();
