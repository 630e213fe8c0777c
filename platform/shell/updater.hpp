// The self-updater: looks for a newer release at the configured endpoints, downloads it and
// installs it only when its Ed25519 signature verifies against the configured public key. With no
// endpoints (or no key) configured it never offers (or never installs) an update.
//
// Release manifest served at an endpoint (JSON):
//   {"version": "0.2.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://.../velmora", "signature": "<Base64>"}}}
// The signature is over the downloaded file's bytes; the file is the new program, which replaces
// the running one atomically (rename within its directory).
#pragma once

#include "platform/shell/context.hpp"
#include "platform/shell/json.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::shell::updater {

struct Release {
    std::string version;
    std::string notes;
    std::string date;
    std::string url;
    std::string signature;  // Base64
};

struct Fetched {
    int status = 0;
    std::string body;
};
// Fetches a URL; an error text on transport failure.
using Fetcher = std::function<std::optional<Fetched>(const std::string& url, std::string& error)>;

// HTTPS only; plain HTTP only towards a loopback address (local testing).
bool endpoint_allowed(std::string_view url);

// Reads a release manifest (the layout above); nothing when it is not a JSON object. Fields that
// are absent or not strings read as empty.
std::optional<Release> read_manifest(const JsonCodec& json, std::string_view body);

// The newest release offered by the first endpoint that answers, when newer than `current`;
// nothing when none is newer. Throws std::runtime_error with the updater's error text.
std::optional<Release> check(const UpdaterSettings& settings, const SemVer& current, const Fetcher& fetch,
                             const JsonCodec& json);

// Whether `signature_b64` is a valid Ed25519 signature of `data` under `pubkey_b64` (32 raw bytes).
bool verify_signature(std::string_view pubkey_b64, std::string_view data, std::string_view signature_b64);

// Downloads `release` and verifies it; the file's bytes. Throws std::runtime_error.
std::string download(const UpdaterSettings& settings, const Release& release, const Fetcher& fetch);

// Atomically replaces `target` with `bytes` (executable). Throws std::runtime_error.
void install(const std::string& bytes, const std::string& target);

// The fetcher over libsoup (system TLS trust).
Fetcher http_fetcher();

}  // namespace platform::shell::updater
