/*
 * Drives the updater from manifest to installed program against an HTTP server that runs in the
 * test process. A key pair made for the run signs the program, the signature goes into a manifest,
 * and the server hands out both, so one sound release and several altered ones share the same
 * path. The test looks up a release, downloads it under a public key taken from the settings, and
 * installs the bytes over an older file. A second test feeds bad input straight to the signature
 * check. Routes are set before the fetches that need them, and the server outlives them all.
 */
#include "app/context/json_codec.hpp"
#include "platform/shell/updater.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <unistd.h>
#include <sstream>
#include <thread>

namespace {

namespace http = boost::beast::http;
using boost::asio::ip::tcp;
using namespace platform::shell;

// EVP_EncodeBlock writes four characters for each started group of three bytes and then a NUL,
// which the extra byte makes room for. A 32-byte key needs 4 * 11 + 1 = 45 bytes; the call returns
// 44, and the resize cuts off the NUL.
std::string b64(const unsigned char* data, std::size_t n) {
    std::string out(4 * ((n + 2) / 3) + 1, '\0');
    const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(n));
    out.resize(static_cast<std::size_t>(len));
    return out;
}

// An Ed25519 key made for this test run.
struct TestKey {
    // Owned here and freed by the destructor, so a TestKey is used in place and not copied.
    EVP_PKEY* key = nullptr;
    TestKey() {
        EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
        EVP_PKEY_keygen_init(ctx);
        EVP_PKEY_keygen(ctx, &key);
        EVP_PKEY_CTX_free(ctx);
    }
    ~TestKey() { EVP_PKEY_free(key); }
    std::string public_b64() const {
        unsigned char raw[32];
        // Goes in as the room available in raw and comes back as the length written.
        std::size_t n = sizeof raw;
        EVP_PKEY_get_raw_public_key(key, raw, &n);
        return b64(raw, n);
    }
    std::string sign(const std::string& data) const {
        unsigned char sig[64];
        std::size_t n = sizeof sig;
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        // Ed25519 hashes internally, so no digest is named, and the message must be signed in one
        // EVP_DigestSign call instead of in updates.
        EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, key);
        EVP_DigestSign(ctx, sig, &n, reinterpret_cast<const unsigned char*>(data.data()), data.size());
        EVP_MD_CTX_free(ctx);
        return b64(sig, n);
    }
};

// A loopback HTTP server answering fixed paths, one request per connection.
class Server {
public:
    // Port 0 lets the system pick a free port. The acceptor is already listening when the body
    // starts the thread, so a client may connect at once.
    Server()
        : acceptor_(io_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        thread_ = std::thread([this] { loop(); });
    }
    ~Server() {
        // The order matters: the flag is raised first, then a throwaway connection wakes the
        // blocking accept, and the loop sees the flag and returns. Without the connection, join()
        // would wait forever.
        stop_ = true;
        boost::system::error_code ec;
        tcp::socket poke(io_);
        poke.connect(acceptor_.local_endpoint(), ec);
        thread_.join();
    }
    void set(const std::string& path, std::string body) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(body);
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
    }

private:
    void loop() {
        while (!stop_) {
            tcp::socket socket(io_);
            boost::system::error_code ec;
            acceptor_.accept(socket, ec);
            if (ec || stop_) return;
            boost::beast::flat_buffer buffer;
            http::request<http::string_body> req;
            http::read(socket, buffer, req, ec);
            if (ec) continue;
            http::response<http::string_body> res;
            // Held to the end of the iteration, so a set() from the test thread waits until this
            // response is written.
            std::lock_guard lock(mutex_);
            const auto it = routes_.find(std::string(req.target()));
            res.result(it == routes_.end() ? http::status::not_found : http::status::ok);
            res.body() = it == routes_.end() ? "" : it->second;
            // Sets Content-Length from the body, so it has to follow the assignment of the body.
            res.prepare_payload();
            http::write(socket, res, ec);
        }
    }
    std::mutex mutex_;
    std::map<std::string, std::string> routes_;
    // Declared before the acceptor, which is built on it and must be destroyed first.
    boost::asio::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
};

// The values are pasted in without JSON escaping, so they must hold no quotes or backslashes.
std::string manifest(const std::string& version, const std::string& url, const std::string& sig) {
    return R"({"version":")" + version + R"(","notes":"n","pub_date":"2026-01-01T00:00:00Z","platforms":{"linux-x86_64":{"url":")" +
           url + R"(","signature":")" + sig + R"("}}})";
}

const SemVer kCurrent = *SemVer::parse("0.1.39");

// Supplies the application's JSON codec. The qualified call inside reaches the updater's own
// function, not this one.
std::optional<updater::Release> check(const UpdaterSettings& settings, const SemVer& current,
                                      const updater::Fetcher& fetch) {
    return updater::check(settings, current, fetch, *velmora_app::context::json_codec());
}

}  // namespace

TEST(Updater, InstallsOnlyWhatVerifies) {
    TestKey key;
    const std::string program = "#!/bin/sh\necho new version\n";
    const std::string signature = key.sign(program);
    Server server;
    const std::string base = server.url("");
    server.set("/bin", program);
    // Served under the signature of the untouched program, so the bytes and the signature
    // disagree.
    server.set("/tampered-bin", program + "tampered");
    server.set("/good.json", manifest("0.2.0", base + "/bin", signature));
    server.set("/tampered.json", manifest("0.2.0", base + "/tampered-bin", signature));
    server.set("/older.json", manifest("0.1.38", base + "/bin", signature));
    server.set("/same.json", manifest("0.1.39", base + "/bin", signature));
    // A pre-release sorts below its release: 0.1.39-rc.1 is older than 0.1.39.
    server.set("/pre.json", manifest("0.1.39-rc.1", base + "/bin", signature));
    server.set("/garbage.json", "not json");
    auto fetch = updater::http_fetcher();
    const auto settings = [&](const std::string& path, std::string pubkey) {
        return UpdaterSettings{{server.url(path)}, std::move(pubkey)};
    };

    // Good: offered, downloaded, verified, installed atomically.
    const auto good = check(settings("/good.json", key.public_b64()), kCurrent, fetch);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->version, "0.2.0");
    const std::string bytes = updater::download(settings("/good.json", key.public_b64()), *good, fetch);
    EXPECT_EQ(bytes, program);
    const auto dir = std::filesystem::temp_directory_path() / ("velmora-updater-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto target = dir / "velmora";
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before install() runs. The file is created without execute permission, which makes the
    // permission check below meaningful.
    std::ofstream(target) << "old";
    updater::install(bytes, target.string());
    std::stringstream installed;
    installed << std::ifstream(target).rdbuf();
    EXPECT_EQ(installed.str(), program);
    EXPECT_NE(std::filesystem::status(target).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);
    std::filesystem::remove_all(dir);

    // Tampered file, or a key that did not sign it: refused.
    const auto tampered = check(settings("/tampered.json", key.public_b64()), kCurrent, fetch);
    // The release is still offered, as its manifest is well formed and newer; the mismatch shows
    // up at the download.
    ASSERT_TRUE(tampered);
    EXPECT_THROW(updater::download(settings("/tampered.json", key.public_b64()), *tampered, fetch), std::runtime_error);
    TestKey other;
    // The same release fails under another key, since the key comes from the settings and not from
    // the manifest.
    EXPECT_THROW(updater::download(settings("/good.json", other.public_b64()), *good, fetch), std::runtime_error);
    EXPECT_THROW(updater::download(settings("/good.json", ""), *good, fetch), std::runtime_error);

    // Not newer: nothing offered.
    for (const char* path : {"/older.json", "/same.json", "/pre.json"}) {
        EXPECT_FALSE(check(settings(path, key.public_b64()), kCurrent, fetch)) << path;
    }
    // No endpoint, a broken manifest, a missing one, or a plain-HTTP remote endpoint: an error.
    EXPECT_THROW(check(UpdaterSettings{}, kCurrent, fetch), std::runtime_error);
    EXPECT_THROW(check(settings("/garbage.json", key.public_b64()), kCurrent, fetch), std::runtime_error);
    // No route was set for this path, so the server answers 404.
    EXPECT_THROW(check(settings("/missing.json", key.public_b64()), kCurrent, fetch), std::runtime_error);
    // The loopback endpoints above are plain HTTP too and are accepted; the remote host makes the
    // difference.
    EXPECT_THROW(check(UpdaterSettings{{"http://example.com/latest.json"}, key.public_b64()}, kCurrent, fetch),
                 std::runtime_error);
}

// Bad keys and signatures give false here instead of an exception, and a change of one letter in
// the data is enough.
TEST(Updater, SignatureCheckRejectsMalformedInput) {
    TestKey key;
    const std::string sig = key.sign("data");
    EXPECT_TRUE(updater::verify_signature(key.public_b64(), "data", sig));
    EXPECT_FALSE(updater::verify_signature(key.public_b64(), "datA", sig));
    EXPECT_FALSE(updater::verify_signature("", "data", sig));
    EXPECT_FALSE(updater::verify_signature(key.public_b64(), "data", ""));
    EXPECT_FALSE(updater::verify_signature("not base64!", "data", sig));
}
