/*
 * Checks the table of page files built into the program against the ui/dist directory on disk,
 * then the fixed settings and access rules of the application context. The disk side is read and
 * hashed here with OpenSSL, so the table's bytes and script hashes are compared with values worked
 * out independently. Lookups go straight to the table, while requests go through serve_asset,
 * which adds the fallback to the page and the final policy text. The tests share no changing state
 * and can run in any order; those that walk or depend on the built directory skip when it has no
 * index.html.
 */
#include "app/context/app_context.hpp"
#include "app/context/embedded_assets.hpp"
#include "platform/shell/serve.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace fs = std::filesystem;
using velmora_app::context::embedded_assets;

namespace {

fs::path dist_dir() { return VELMORA_DIST_DIR; }

// Binary mode keeps line endings as they are, which the byte-for-byte comparison needs. A file
// that cannot be opened gives an empty string, not an error.
std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Builds a policy source from the raw file bytes: the SHA-256 digest in base64, between quotes.
// The digest is 32 bytes, so the base64 text is 44 characters, and EVP_EncodeBlock also writes a
// closing NUL, 45 bytes in all, which fit in the 64-byte buffer.
std::string sha256_source(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[64];
    // The returned length leaves out the NUL, so the string below is built from exactly the base64
    // text.
    const int n = EVP_EncodeBlock(b64, digest, 32);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

}  // namespace

TEST(EmbeddedAssets, EveryDistFileIsFoundByteIdenticalWithItsScriptHash) {
    if (!fs::exists(dist_dir() / "index.html")) GTEST_SKIP() << "ui/dist is not built (make ui)";
    const auto& table = embedded_assets();
    std::size_t files = 0;
    // A multiset, because two scripts with the same bytes have the same hash and must then be
    // listed twice.
    std::multiset<std::string> expected_sources;
    for (const auto& e : fs::recursive_directory_iterator(dist_dir())) {
        if (!e.is_regular_file()) continue;
        ++files;
        // Keys are rooted at the dist directory and use forward slashes on every platform, as in
        // "/assets/x.js".
        const std::string key = "/" + fs::relative(e.path(), dist_dir()).generic_string();
        const std::string bytes = read(e.path());
        const auto got = table.get(key);
        ASSERT_TRUE(got.has_value()) << key;
        EXPECT_EQ(*got, bytes) << key;
        if (e.path().extension() == ".js") expected_sources.insert(sha256_source(bytes));
    }
    // The loop shows that each file on disk is in the table; equal counts then rule out extra
    // entries left in the table.
    EXPECT_EQ(table.entries().size(), files);
    const std::multiset<std::string> sources(table.script_hash_sources.begin(), table.script_hash_sources.end());
    EXPECT_EQ(sources, expected_sources);
    // 8 characters for the opening quote and "sha256-", 44 of base64 and 1 closing quote make 53.
    for (const auto& s : sources) EXPECT_EQ(s.size(), 53u);
    EXPECT_TRUE(table.csp_hash_sources("/index.html").size() == sources.size());  // the page adds none
}

TEST(EmbeddedAssets, NearMissesAreAbsent) {
    const auto& table = embedded_assets();
    // Shows that the page is there under its exact key, so the misses below come from the spelling
    // and not from an empty table.
    ASSERT_TRUE(table.get("/index.html").has_value());
    for (const char* path : {"index.html", "/INDEX.html", "/index.html/", "//index.html", "/index.htm", "/index.html ",
                             "", "/", "/assets", "/../index.html"}) {
        EXPECT_FALSE(table.get(path).has_value()) << path;
    }
}

// A path with no file of its own is answered with the page, so that the page's own routes can be
// opened directly; a path that names a file gets that file.
TEST(EmbeddedAssets, ServingFallsBackToThePage) {
    const auto& table = embedded_assets();
    const std::string csp = velmora_app::context::kContentSecurityPolicy;
    struct Case {
        const char* request;
        const char* answered_by;
    };
    for (const Case& c : {Case{"/", "/index.html"}, Case{"/index.html", "/index.html"}, Case{"/index", "/index.html"},
                          Case{"/dashboard", "/index.html"}, Case{"/some/deep/route", "/index.html"},
                          Case{"/favicon.svg", "/favicon.svg"}}) {
        const auto served = platform::shell::serve_asset(table, c.request, csp);
        ASSERT_TRUE(served.has_value()) << c.request;
        EXPECT_EQ(served->path, c.answered_by) << c.request;
    }
    const auto page = platform::shell::serve_asset(table, "/", csp);
    EXPECT_EQ(page->mime_type, "text/html");
    ASSERT_TRUE(page->csp.has_value());
    // rfind with position 0 is a starts-with test. Everything before "script-src" must come
    // through unchanged, since the hashes are added after that point.
    EXPECT_EQ(page->csp->rfind(csp.substr(0, csp.find("script-src")), 0), 0u);
    // The policy goes out with the page only; an image is answered without one.
    EXPECT_FALSE(platform::shell::serve_asset(table, "/favicon.svg", csp)->csp.has_value());
}

TEST(EmbeddedAssets, PageLoadsItsModuleScriptAndStylesheetUnderThePolicy) {
    if (!fs::exists(dist_dir() / "index.html")) GTEST_SKIP() << "ui/dist is not built (make ui)";
    const auto& table = embedded_assets();
    const auto page = table.get("/index.html");
    ASSERT_TRUE(page.has_value());
    // The module script and the stylesheet the page names are in the table.
    const std::regex script(R"re(<script type="module"[^>]* src="(/assets/index-[^"]+\.js)")re");
    const std::regex style(R"re(<link rel="stylesheet"[^>]* href="(/assets/index-[^"]+\.css)")re");
    std::smatch m;
    // The match holds iterators into the page text, so m[1] is valid only while page lives and
    // until the next search reuses m.
    ASSERT_TRUE(std::regex_search(*page, m, script)) << *page;
    EXPECT_TRUE(table.get(m[1].str()).has_value()) << m[1];
    ASSERT_TRUE(std::regex_search(*page, m, style)) << *page;
    EXPECT_TRUE(table.get(m[1].str()).has_value()) << m[1];

    // The page's own hash list is empty; its answer's script-src lists every script file's hash.
    const auto* own = table.page_hashes.find("/index.html");
    // A missing entry and an entry with an empty list are different results, so the pointer is
    // checked before the list.
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->sources.empty());
    const std::string csp = velmora_app::context::kContentSecurityPolicy;
    const auto served = platform::shell::serve_asset(table, "/index.html", csp);
    ASSERT_TRUE(served && served->csp);
    std::string expected_script_src = "script-src 'self' 'unsafe-inline' 'unsafe-eval'";
    // The hashes follow the policy's own sources in the table's order; the comparison below is of
    // the whole text, so a changed order fails too.
    for (const auto& source : table.script_hash_sources) expected_script_src += " " + std::string(source);
    EXPECT_EQ(*served->csp, "default-src 'self'; connect-src 'self' https: wss:; " + expected_script_src +
                                "; style-src 'self' 'unsafe-inline'; img-src 'self' data: https: blob:; "
                                "frame-src 'self' https:");
}

TEST(AppContext, IdentityWindowPolicyAndAccess) {
    const auto ctx = velmora_app::context::build_app_context();
    EXPECT_EQ(ctx.config.content_security_policy,
              "default-src 'self'; connect-src 'self' https: wss:; script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
              "style-src 'self' 'unsafe-inline'; img-src 'self' data: https: blob:; frame-src 'self' https:");
    // Pins the length as well, so a change to the policy has to be made here in both places.
    EXPECT_EQ(ctx.config.content_security_policy.size(), 193u);
    EXPECT_EQ(ctx.config.product_name, "Velmora");
    EXPECT_EQ(ctx.config.identifier, "com.velmora.app");
    EXPECT_EQ(ctx.package.name, "velmora-app");
    EXPECT_EQ(ctx.package.description, "Velmora desktop trading application");
    EXPECT_EQ(ctx.package.authors, "");
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    const auto& w = ctx.config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Velmora");
    EXPECT_EQ(w.width, 1280);
    EXPECT_EQ(w.height, 800);
    EXPECT_EQ(w.min_width, 960);
    EXPECT_EQ(w.min_height, 600);
    // 32 by 32 pixels at 4 bytes each make 4096; icon_size is checked below.
    EXPECT_EQ(ctx.icon_rgba.size(), 4096u);
    EXPECT_EQ(ctx.package.version, "0.1.39");
    EXPECT_EQ(w.url, "index.html");
    EXPECT_TRUE(w.resizable);
    EXPECT_EQ(ctx.icon_size, 32);

    // Allowed shell commands per plugin, and which of them hold a second grant.
    std::map<std::string, std::size_t> per_plugin;
    std::vector<std::string> doubled;
    for (const auto& [name, grants] : ctx.access.allowed) {
        ASSERT_EQ(name.rfind("plugin:", 0), 0u) << name;
        // Takes the plugin's name between the 7-character prefix and the bar: in
        // "plugin:opener|open_url" the bar is at 13, so 6 characters from 7 give "opener".
        per_plugin[name.substr(7, name.find('|') - 7)]++;
        for (const auto& g : grants) {
            EXPECT_EQ(g.window_pattern, "main") << name;
            EXPECT_TRUE(g.local_only) << name;
        }
        if (grants.size() == 2) doubled.push_back(name);
        EXPECT_LE(grants.size(), 2u) << name;
    }
    const std::map<std::string, std::size_t> expected_per_plugin = {
        {"app", 7},  {"event", 4},     {"image", 5}, {"menu", 22},    {"opener", 2},   {"path", 8},
        {"process", 1}, {"resources", 1}, {"tray", 11}, {"updater", 4}, {"webview", 4}, {"window", 31}};
    EXPECT_EQ(per_plugin, expected_per_plugin);
    // The counts fit together: 100 commands, 27 of them with two grants, give 73 + 54 = 127
    // grants, so no command is listed with an empty grant list.
    EXPECT_EQ(doubled.size(), 27u);
    EXPECT_NE(std::find(doubled.begin(), doubled.end(), "plugin:opener|open_url"), doubled.end());
    const std::vector<std::string> global = {"mailto:*", "tel:*", "http://*", "https://*"};
    EXPECT_EQ(ctx.access.opener_global_allow, global);
    EXPECT_EQ(ctx.access.allowed.size(), 100u);
    EXPECT_EQ(ctx.access.grant_count(), 127u);
    EXPECT_TRUE(ctx.config.updater.endpoints.empty());

    // A command passes only with the exact name, the right window label and a local page; each
    // refusal below changes one of these or names a command that is not granted.
    const auto& a = ctx.access;
    EXPECT_TRUE(a.allows("plugin:event|listen", "main", true));
    EXPECT_TRUE(a.allows("plugin:updater|check", "main", true));
    EXPECT_TRUE(a.allows("plugin:process|restart", "main", true));
    EXPECT_FALSE(a.allows("plugin:process|restart", "other", true));  // other window label
    EXPECT_FALSE(a.allows("plugin:process|restart", "main", false));  // remote page
    EXPECT_FALSE(a.allows("plugin:process|exit", "main", true));
    EXPECT_FALSE(a.allows("plugin:opener|OPEN_URL", "main", true));
    // For opening a URL the command's grant is not enough: the address must also match an allowed
    // pattern, and the file and javascript schemes match none.
    EXPECT_TRUE(a.url_allowed("plugin:opener|open_url", "main", "https://app.hyperliquid.xyz/"));
    EXPECT_TRUE(a.url_allowed("plugin:opener|open_url", "main", "mailto:a@b.c"));
    EXPECT_FALSE(a.url_allowed("plugin:opener|open_url", "main", "file:///etc/passwd"));
    EXPECT_FALSE(a.url_allowed("plugin:opener|open_url", "main", "javascript:alert(1)"));
}
