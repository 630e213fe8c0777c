/*
 * Serves the page's updater commands by finding a newer release, downloading it and replacing the
 * running program. A check asks the configured endpoints in order, stores the release it finds
 * under a numeric id and gives that id to the page. A later command sends the id back; the stored
 * release is then fetched, its signature tested against the configured key, and the bytes renamed
 * over the executable. The jobs run off the main thread, share one state object and turn
 * exceptions into rejections.
 */
#include "platform/shell/updater.hpp"

#include "platform/log.hpp"
#include "platform/shell/shell.hpp"

#include <fmt/format.h>
#include <libsoup/soup.h>
#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace platform::shell::updater {

namespace {

// EVP_DecodeBlock counts padding as decoded zero bytes, so the result is cut by one byte for each
// trailing equals sign. A 32-byte key is 44 characters with one sign: 33 bytes decoded, 32 kept. A
// 64-byte signature is 88 characters with two: 66 decoded, 64 kept.
std::optional<std::string> base64_decode(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t len = static_cast<std::size_t>(n);
    if (text.back() == '=') --len;
    if (text.size() >= 2 && text[text.size() - 2] == '=') --len;
    out.resize(len);
    return out;
}

std::string field(const JsonCodec& json, std::string_view object, std::string_view key) {
    const auto member = json.member(object, key);
    return member ? json.string(*member).value_or(std::string()) : std::string();
}

}  // namespace

bool endpoint_allowed(std::string_view url) {
    if (url.starts_with("https://")) return true;
    // Each loopback prefix ends in a colon or slash, so a longer host name that merely begins with
    // localhost does not match.
    for (std::string_view local : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/",
                                   "http://[::1]:", "http://[::1]/"}) {
        if (url.starts_with(local)) return true;
    }
    return false;
}

bool verify_signature(std::string_view pubkey_b64, std::string_view data, std::string_view signature_b64) {
    const auto key = base64_decode(pubkey_b64);
    const auto sig = base64_decode(signature_b64);
    // Raw Ed25519 keys are 32 bytes and signatures 64. Text that failed to decode ends here too,
    // as a plain false rather than an exception.
    if (!key || key->size() != 32 || !sig || sig->size() != 64) return false;
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                                 reinterpret_cast<const unsigned char*>(key->data()), key->size());
    if (pkey == nullptr) return false;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // Ed25519 does its own hashing, so no digest is named and the whole message goes through one
    // EVP_DigestVerify call. The comparison with 1 matters because some errors give a negative
    // value, which a bare test would take as true.
    bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
              EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                               reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

std::optional<Release> read_manifest(const JsonCodec& json, std::string_view body) {
    if (!json.is_object(body)) return std::nullopt;
    Release r{field(json, body, "version"), field(json, body, "notes"), field(json, body, "pub_date"),
              field(json, body, "url"), field(json, body, "signature")};
    if (const auto platforms = json.member(body, "platforms"); platforms && json.is_object(*platforms)) {
        // A platform entry replaces URL and signature together, even with empty text, so a
        // top-level signature is not paired with a platform's URL. If either ends up empty, check
        // refuses the manifest as incomplete.
        if (const auto mine = json.member(*platforms, "linux-x86_64"); mine && json.is_object(*mine)) {
            r.url = field(json, *mine, "url");
            r.signature = field(json, *mine, "signature");
        }
    }
    return r;
}

// A failing endpoint leaves its reason in last_error and the loop moves on, so what is thrown at
// the end is the last failure. A 204 or a complete manifest ends the search, even if a later
// endpoint would offer something newer. An equal version counts as not newer.
std::optional<Release> check(const UpdaterSettings& settings, const SemVer& current, const Fetcher& fetch,
                             const JsonCodec& json) {
    if (settings.endpoints.empty()) throw std::runtime_error("the updater has no endpoints configured");
    std::string last_error = "no endpoint answered";
    for (const auto& endpoint : settings.endpoints) {
        if (!endpoint_allowed(endpoint)) {
            last_error = fmt::format("endpoint {} is not https", endpoint);
            continue;
        }
        std::string error;
        const auto got = fetch(endpoint, error);
        if (!got) {
            last_error = fmt::format("could not fetch {}: {}", endpoint, error);
            continue;
        }
        if (got->status == 204) return std::nullopt;  // the server says: nothing newer
        if (got->status != 200) {
            last_error = fmt::format("{} answered status {}", endpoint, got->status);
            continue;
        }
        const auto manifest = read_manifest(json, got->body);
        if (!manifest) {
            last_error = fmt::format("{} sent a malformed release manifest", endpoint);
            continue;
        }
        const Release& r = *manifest;
        const auto version = SemVer::parse(r.version);
        if (!version || r.url.empty() || r.signature.empty()) {
            last_error = fmt::format("{} sent an incomplete release manifest", endpoint);
            continue;
        }
        if (!semver_less(current, *version)) return std::nullopt;
        return r;
    }
    throw std::runtime_error(last_error);
}

std::string download(const UpdaterSettings& settings, const Release& release, const Fetcher& fetch) {
    if (settings.pubkey.empty()) throw std::runtime_error("the updater has no public key configured");
    // The URL comes from the manifest, not from the settings, so it has to pass the same test as
    // the endpoints.
    if (!endpoint_allowed(release.url)) throw std::runtime_error(fmt::format("update url {} is not https", release.url));
    std::string error;
    const auto got = fetch(release.url, error);
    if (!got) throw std::runtime_error(fmt::format("download failed: {}", error));
    if (got->status != 200) throw std::runtime_error(fmt::format("download failed: status {}", got->status));
    // The bytes are returned only after this check passes; install does no checking itself and
    // relies on it.
    if (!verify_signature(settings.pubkey, got->body, release.signature)) {
        throw std::runtime_error("the update's signature does not verify");
    }
    return got->body;
}

void install(const std::string& bytes, const std::string& target) {
    // The temporary file sits beside the target because rename replaces a file atomically only
    // within one file system. mkstemp overwrites the six X characters in name.
    const std::string tmp = target + ".update-XXXXXX";
    std::string name = tmp;
    const int fd = mkstemp(name.data());
    if (fd < 0) throw std::runtime_error(fmt::format("install failed: {}", std::strerror(errno)));
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
    }
    // mkstemp creates the file without execute permission, hence the mode change. fsync comes
    // before the rename so that the contents reach the disk before the target's name points at
    // them.
    ok = ok && fchmod(fd, 0755) == 0 && fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    if (!ok || std::rename(name.c_str(), target.c_str()) != 0) {
        // A failed rename has left its code in errno, while an earlier failure is in saved, kept
        // before close could change it. Either is read ahead of unlink for the same reason.
        const int err = ok ? errno : saved;
        ::unlink(name.c_str());
        throw std::runtime_error(fmt::format("install failed: {}", std::strerror(err)));
    }
}

// Each call makes its own session and releases it before returning, so concurrent jobs share none.
// It blocks until the whole body is in memory.
Fetcher http_fetcher() {
    return [](const std::string& url, std::string& error) -> std::optional<Fetched> {
        SoupSession* session = soup_session_new_with_options("timeout", 60, nullptr);
        SoupMessage* msg = soup_message_new("GET", url.c_str());
        if (msg == nullptr) {
            g_object_unref(session);
            error = "malformed url";
            return std::nullopt;
        }
        GError* gerr = nullptr;
        // A null body means the transfer itself failed. An HTTP error page still yields a body, so
        // callers have to look at the status.
        GBytes* body = soup_session_send_and_read(session, msg, nullptr, &gerr);
        std::optional<Fetched> out;
        if (body == nullptr) {
            error = gerr != nullptr ? gerr->message : "unknown error";
            if (gerr != nullptr) g_error_free(gerr);
        } else {
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
            out = Fetched{static_cast<int>(soup_message_get_status(msg)), std::string(data, size)};
            g_bytes_unref(body);
        }
        g_object_unref(msg);
        g_object_unref(session);
        return out;
    };
}

}  // namespace platform::shell::updater

namespace platform::shell {

namespace {

// The mutex guards offered and next. The fetcher is called without holding it, so a slow download
// does not hold up another check.
struct UpdaterState {
    std::mutex mutex;
    std::map<std::int64_t, updater::Release> offered;
    std::int64_t next = 1;
    updater::Fetcher fetch = updater::http_fetcher();
};

std::string current_executable() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) throw std::runtime_error("install failed: cannot find the running program");
    std::string path(exe, static_cast<std::size_t>(n));
    // Linux appends this suffix to the link once the running file has been replaced, as install
    // does through its rename. Cutting it lets a second update in the same run find the right
    // path.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return path;
}

// Sends one download progress event on the channel the page named in "onEvent", if any.
void emit_progress(const Invocation& call, const JsonCodec& json, const char* event, std::string data_json) {
    const auto channel_text = json.member(call.args, "onEvent");
    auto channel = channel_text ? json.string(*channel_text) : std::nullopt;
    if (!channel) return;
    call.app.emit_json(std::move(*channel),
                       "{\"event\":" + json.quote(event) + ",\"data\":" + std::move(data_json) + "}");
}

}  // namespace

Plugin updater_plugin() {
    auto state = std::make_shared<UpdaterState>();
    return Plugin{"updater", [state](std::string_view command, Invocation& call, const PluginEnv& env) {
        // False leaves the call untouched for other commands. True means that a job was handed
        // over, not that it succeeded.
        if (command != "check" && command != "download" && command != "install" && command != "download_and_install") {
            return false;
        }
        // The job may outlive this handler call, so it gets its own copies of the settings,
        // version and call, and shares ownership of the codec.
        const UpdaterSettings settings = env.context.config.updater;
        const SemVer current = env.context.package.semver;
        const std::string current_text = env.context.package.version;
        const std::string cmd(command);
        const std::shared_ptr<const JsonCodec> json_ptr = env.context.json;
        // Network and disk work runs off the main thread.
        call.app.spawn([state, settings, current, current_text, cmd, call, json_ptr]() {
            const JsonCodec& json = *json_ptr;
            try {
                if (cmd == "check") {
                    auto release = updater::check(settings, current, state->fetch, json);
                    if (!release) {
                        call.responder.resolve_json("null");
                        return;
                    }
                    std::lock_guard lock(state->mutex);
                    const std::int64_t rid = state->next++;
                    state->offered[rid] = *release;
                    call.responder.resolve_json("{\"rid\":" + std::to_string(rid) +
                                                ",\"currentVersion\":" + json.quote(current_text) +
                                                ",\"version\":" + json.quote(release->version) +
                                                ",\"date\":" + json.quote(release->date) +
                                                ",\"body\":" + json.quote(release->notes) + "}");
                    return;
                }
                // The other three commands share this path. The page supplies just the id; URL and
                // signature come from the stored release, copied so that the lock is released
                // before the download.
                const auto rid_text = json.member(call.args, "rid");
                const auto rid = rid_text ? json.integer(*rid_text) : std::nullopt;
                if (!rid) throw std::runtime_error("invalid args `rid`: expected the id of a checked update");
                updater::Release release;
                {
                    std::lock_guard lock(state->mutex);
                    const auto it = state->offered.find(*rid);
                    if (it == state->offered.end()) throw std::runtime_error("no such update");
                    release = it->second;
                }
                emit_progress(call, json, "Started", "{}");
                const std::string bytes = updater::download(settings, release, state->fetch);
                // The fetcher delivers the body in one piece, so a single Progress event carries
                // the full size. Finished marks the end of the download, before install runs, so
                // the call can still be rejected after it.
                emit_progress(call, json, "Progress", "{\"chunkLength\":" + std::to_string(bytes.size()) + "}");
                emit_progress(call, json, "Finished", "{}");
                updater::install(bytes, current_executable());
                platform::log::info("platform::shell", "update installed",
                                    {platform::log::field("version", release.version)});
                call.responder.resolve_json("null");
            } catch (const std::exception& e) {
                call.responder.reject(e.what());
            }
        });
        return true;
    }};
}

}  // namespace platform::shell
