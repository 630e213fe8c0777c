/*
 * Looks a name up first in a mutex-guarded map and then in the process environment; readers share
 * the lock and a replacement takes it alone.
 */
#include "platform/env.hpp"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

namespace platform::env {

namespace {
std::shared_mutex overlay_mutex;
std::map<std::string, std::string, std::less<>>& overlay() {
    static std::map<std::string, std::string, std::less<>> values;
    return values;
}
}  // namespace

std::optional<std::string> get(std::string_view name) {
    {
        std::shared_lock lock(overlay_mutex);
        auto& values = overlay();
        // The result is copied before the lock is released, and an empty value still counts as
        // found.
        if (auto it = values.find(name); it != values.end()) return it->second;
    }
    const std::string key(name);
    if (const char* value = std::getenv(key.c_str())) return std::string(value);
    return std::nullopt;
}

void set_overlay(std::map<std::string, std::string, std::less<>> values) {
    std::unique_lock lock(overlay_mutex);
    overlay() = std::move(values);
}

}  // namespace platform::env
