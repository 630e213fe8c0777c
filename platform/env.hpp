// The environment as this system reads it: the process environment, overlaid by the values that
// the engine start loads from its ".env" file.
//
//   platform::env::set_overlay({{"NTFY_TOKEN", "tk_..."}});   // at an engine start
//   if (auto token = platform::env::get("NTFY_TOKEN")) ...
//
// The overlay never touches the process environment (no setenv): other threads and libraries keep
// reading the environment the process started with, and nothing races on it. Only this system's
// own reads (trading key, notification token and topic) go through here.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::env {

// The overlay's value when it has the name, else the process environment's, else nothing.
std::optional<std::string> get(std::string_view name);

// Replaces the whole overlay. Safe to call while other threads read.
void set_overlay(std::map<std::string, std::string, std::less<>> values);

}  // namespace platform::env
