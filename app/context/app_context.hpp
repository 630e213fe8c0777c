// The application context handed to the window shell: identity, the one window, the content
// security policy, the embedded page, the icon, the shell command permissions and the updater's
// settings. Built once at start-up, on its own thread (large constant tables).
#pragma once

#include "platform/shell/context.hpp"

namespace velmora_app::context {

inline constexpr const char* kContentSecurityPolicy =
    "default-src 'self'; connect-src 'self' https: wss:; script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
    "style-src 'self' 'unsafe-inline'; img-src 'self' data: https: blob:; frame-src 'self' https:";

inline constexpr const char* kIdentifier = "com.velmora.app";
inline constexpr const char* kVersion = "0.1.39";

platform::shell::AppContext build_app_context();

}  // namespace velmora_app::context
