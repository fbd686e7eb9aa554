// The machine's zone for one scope: TZ is set and the C library told (tzset); the previous TZ,
// or its absence, comes back when the scope ends, on every way out of it.
#pragma once

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

class TzGuard {
public:
    explicit TzGuard(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            old_ = std::string(old);
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TzGuard() {
        if (old_)
            setenv("TZ", old_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TzGuard(const TzGuard&) = delete;
    TzGuard& operator=(const TzGuard&) = delete;

private:
    std::optional<std::string> old_;
};
