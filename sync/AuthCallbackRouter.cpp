/*
 * Passes a sign-in callback to the registered handler, or holds it until SetHandler brings one.
 * The state is static and guarded by one mutex, and a handler runs on the calling thread once the
 * lock is released.
 */
#include "sync/AuthCallbackRouter.h"

namespace qm {

std::mutex AuthCallbackRouter::mutex_;
AuthCallbackRouter::Handler AuthCallbackRouter::handler_;
std::optional<std::string> AuthCallbackRouter::pending_;

bool AuthCallbackRouter::IsAuthCallback(std::string_view text) {
    static constexpr std::string_view scheme = "quillmarch://";
    if (text.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != scheme[i]) return false;
    }
    return true;
}

void AuthCallbackRouter::Dispatch(const std::string& text) {
    if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return;
    if (!IsAuthCallback(text)) return;
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        if (!handler_) {
            // Only the latest is held: a second callback before SetHandler replaces the first.
            pending_ = text;
            return;
        }
        handler = handler_;
    }
    handler(text);  // outside the lock, so the handler may call back into the router
}

void AuthCallbackRouter::SetHandler(Handler handler) {
    std::optional<std::string> taken;
    Handler current;
    {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
        // Taken under the lock that sets the handler, so no Dispatch can slip between the two
        // steps.
        taken.swap(pending_);
        current = handler_;
    }
    if (taken && current) current(*taken);
}

void AuthCallbackRouter::ResetForTests() {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
    pending_.reset();
}

}  // namespace qm
