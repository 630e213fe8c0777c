// Build-time generator of the embedded page table.
//
//   velmora_embed_assets <ui/dist> <output dir>
//
// Walks the page's build output, compresses every file with Brotli, computes the SHA-256 hash
// source of every script and of the inline scripts and styles of every HTML page, places the paths
// in a perfect-hash map (hash-and-displace) and writes:
//   <output dir>/embedded_assets.bin  the compressed files, one after the other
//   <output dir>/embedded_assets.cpp  the table (velmora_app::context::embedded_assets())
// Files are rewritten only when their content changes, so an unchanged page costs no rebuild.
// Without a built page (no index.html in the folder) the table holds one placeholder page.
#include "platform/shell/siphash.hpp"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using platform::shell::phf_hash;
using platform::shell::phf_slot;
using platform::shell::PhfHashes;

namespace {

constexpr std::size_t kKeysPerDisplacement = 5;

struct File {
    std::string key;
    std::string bytes;
    std::string compressed;
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool write_if_changed(const fs::path& p, const std::string& content) {
    if (fs::exists(p) && read_file(p) == content) return false;
    const fs::path tmp = p.string() + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << content;
        if (!out) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, p);
    return true;
}

std::string brotli(const std::string& in) {
    std::size_t size = BrotliEncoderMaxCompressedSize(in.size());
    if (size == 0) size = in.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                               reinterpret_cast<const uint8_t*>(in.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string sha256_source(const std::string& bytes) {
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
    unsigned char b64[64];
    const int n = EVP_EncodeBlock(b64, digest, 32);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), static_cast<std::size_t>(n)) + "'";
}

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Hash sources of the inline <script> (without src) and <style> elements of one HTML page.
std::vector<std::string> inline_hash_sources(const std::string& html) {
    std::vector<std::string> out;
    const std::string low = lower(html);
    for (const std::string tag : {"script", "style"}) {
        std::size_t pos = 0;
        while ((pos = low.find("<" + tag, pos)) != std::string::npos) {
            const std::size_t open_end = low.find('>', pos);
            if (open_end == std::string::npos) break;
            const std::string attrs = low.substr(pos, open_end - pos);
            const std::size_t close = low.find("</" + tag, open_end);
            if (close == std::string::npos) break;
            const bool external = tag == "script" && attrs.find(" src") != std::string::npos;
            if (!external) out.push_back(sha256_source(html.substr(open_end + 1, close - open_end - 1)));
            pos = close;
        }
    }
    return out;
}

struct Phf {
    std::uint64_t key = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> displacements;
    std::vector<std::size_t> order;  // slot -> index of the key
};

std::optional<Phf> try_build(const std::vector<std::string>& keys, std::uint64_t seed) {
    const std::size_t n = keys.size();
    const std::size_t buckets_n = (n + kKeysPerDisplacement - 1) / kKeysPerDisplacement;
    std::vector<PhfHashes> hashes;
    for (const auto& k : keys) hashes.push_back(phf_hash(seed, k));
    std::vector<std::vector<std::size_t>> buckets(buckets_n);
    for (std::size_t i = 0; i < n; ++i) buckets[hashes[i].g % buckets_n].push_back(i);
    std::vector<std::size_t> bucket_order(buckets_n);
    for (std::size_t i = 0; i < buckets_n; ++i) bucket_order[i] = i;
    std::stable_sort(bucket_order.begin(), bucket_order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });
    Phf phf{seed, std::vector<std::pair<std::uint32_t, std::uint32_t>>(buckets_n, {0, 0}),
            std::vector<std::size_t>(n, SIZE_MAX)};
    std::vector<std::uint32_t> slots;
    for (std::size_t b : bucket_order) {
        bool placed = false;
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                slots.clear();
                bool ok = true;
                for (std::size_t i : buckets[b]) {
                    const std::uint32_t s = phf_slot(hashes[i], d1, d2, static_cast<std::uint32_t>(n));
                    if (phf.order[s] != SIZE_MAX || std::find(slots.begin(), slots.end(), s) != slots.end()) {
                        ok = false;
                        break;
                    }
                    slots.push_back(s);
                }
                if (!ok) continue;
                for (std::size_t j = 0; j < buckets[b].size(); ++j) phf.order[slots[j]] = buckets[b][j];
                phf.displacements[b] = {d1, d2};
                placed = true;
            }
        }
        if (!placed) return std::nullopt;
    }
    return phf;
}

Phf build_phf(const std::vector<std::string>& keys) {
    std::uint64_t seed = 0x2545f4914f6cdd1dULL;  // fixed start: the same page gives the same table
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (auto phf = try_build(keys, seed)) return *phf;
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    }
    throw std::runtime_error("no perfect hash found");
}

std::string cpp_string(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string hex64(std::uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%016llxULL", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace

int main(int argc, char** argv) try {
    if (argc != 3) {
        std::cerr << "usage: velmora_embed_assets <dist dir> <output dir>\n";
        return 2;
    }
    const fs::path dist = argv[1];
    const fs::path out_dir = argv[2];
    fs::create_directories(out_dir);

    // The page's files, in path order, with their uncompressed bytes.
    std::vector<File> files;
    if (fs::exists(dist / "index.html")) {
        for (const auto& e : fs::recursive_directory_iterator(dist)) {
            if (!e.is_regular_file()) continue;
            files.push_back(File{"/" + fs::relative(e.path(), dist).generic_string(), read_file(e.path()), {}});
        }
    } else {
        std::cerr << "velmora_embed_assets: " << dist.string()
                  << " holds no built page; embedding a placeholder (run `make ui`)\n";
        files.push_back(File{"/index.html",
                             "<!doctype html><html><head><meta charset=\"utf-8\"><title>Velmora</title></head>"
                             "<body><p>The page has not been built: run make ui.</p></body></html>\n",
                             {}});
    }
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.key < b.key; });

    // Skip the heavy work when nothing changed since the last run.
    std::string fingerprint_input;
    for (const auto& f : files) {
        fingerprint_input += f.key;
        fingerprint_input += '\0';
        fingerprint_input += sha256_source(f.bytes);
    }
    const std::string fingerprint = sha256_source(fingerprint_input);
    const fs::path cpp_path = out_dir / "embedded_assets.cpp";
    const fs::path bin_path = out_dir / "embedded_assets.bin";
    if (fs::exists(cpp_path) && fs::exists(bin_path) &&
        read_file(cpp_path).find(fingerprint) != std::string::npos) {
        return 0;
    }

    std::vector<std::string> script_sources;
    std::map<std::string, std::vector<std::string>> page_sources;
    std::size_t total = 0;
    for (auto& f : files) {
        f.compressed = brotli(f.bytes);
        total += f.bytes.size();
        const auto dot = f.key.rfind('.');
        const std::string ext = dot == std::string::npos ? "" : f.key.substr(dot);
        if (ext == ".js") script_sources.push_back(sha256_source(f.bytes));
        if (ext == ".html") page_sources[f.key] = inline_hash_sources(f.bytes);
    }

    std::vector<std::string> keys;
    for (const auto& f : files) keys.push_back(f.key);
    const Phf asset_phf = build_phf(keys);
    std::vector<std::string> page_keys;
    for (const auto& [k, _] : page_sources) page_keys.push_back(k);
    const Phf page_phf = build_phf(page_keys);

    std::string blob;
    std::vector<std::size_t> offsets;
    for (const auto& f : files) {
        offsets.push_back(blob.size());
        blob += f.compressed;
    }

    const std::string bin_abs = fs::absolute(bin_path).string();
    if (bin_abs.find_first_of("\"\\\n") != std::string::npos) throw std::runtime_error("unusable output path");
    std::ostringstream cpp;
    cpp << "// Generated by velmora_embed_assets from the page's build output. Do not edit.\n"
        << "#include \"app/context/embedded_assets.hpp\"\n\n"
        << "// " << files.size() << " files, " << total << " bytes, " << blob.size() << " bytes compressed.\n"
        << "extern \"C\" const unsigned char velmora_embedded_asset_blob[];\n"
        << "__asm__(\".section .rodata\\n.balign 16\\n.hidden velmora_embedded_asset_blob\\n"
        << ".global velmora_embedded_asset_blob\\nvelmora_embedded_asset_blob:\\n.incbin \\\"" << bin_abs
        << "\\\"\\n.byte 0\\n.previous\\n\");\n\n";
    cpp << "namespace velmora_app::context {\nnamespace {\n"
        << "// Identifies the embedded content; a changed page changes this text and so this file.\n"
        << "[[maybe_unused]] const char kFingerprint[] = " << cpp_string(fingerprint) << ";\n\n"
        << "const platform::shell::AssetEntry kAssets[] = {\n";
    for (std::size_t slot = 0; slot < files.size(); ++slot) {
        const std::size_t i = asset_phf.order[slot];
        cpp << "    {" << cpp_string(files[i].key) << ", velmora_embedded_asset_blob + " << offsets[i] << ", "
            << files[i].compressed.size() << "},\n";
    }
    cpp << "};\n\nconst platform::shell::Displacement kAssetDisplacements[] = {\n";
    for (const auto& [d1, d2] : asset_phf.displacements) cpp << "    {" << d1 << "u, " << d2 << "u},\n";
    cpp << "};\n\nconst std::string_view kScriptHashSources[] = {\n";
    for (const auto& s : script_sources) cpp << "    " << cpp_string(s) << ",\n";
    if (script_sources.empty()) cpp << "    {},\n";
    cpp << "};\n\n";
    std::size_t page_index = 0;
    for (const auto& [k, sources] : page_sources) {
        cpp << "const std::string_view kPageSources" << page_index++ << "[] = {";
        for (const auto& s : sources) cpp << cpp_string(s) << ", ";
        if (sources.empty()) cpp << "{}";
        cpp << "};\n";
    }
    cpp << "\nconst platform::shell::PageHashes kPages[] = {\n";
    for (std::size_t slot = 0; slot < page_keys.size(); ++slot) {
        const std::size_t i = page_phf.order[slot];
        cpp << "    {" << cpp_string(page_keys[i]) << ", std::span<const std::string_view>(kPageSources" << i
            << ", " << page_sources[page_keys[i]].size() << ")},\n";
    }
    cpp << "};\n\nconst platform::shell::Displacement kPageDisplacements[] = {\n";
    for (const auto& [d1, d2] : page_phf.displacements) cpp << "    {" << d1 << "u, " << d2 << "u},\n";
    cpp << "};\n}  // namespace\n\n"
        << "const platform::shell::AssetTable& embedded_assets() {\n"
        << "    static const platform::shell::AssetTable table{\n"
        << "        {" << hex64(asset_phf.key) << ", kAssetDisplacements, kAssets},\n"
        << "        std::span<const std::string_view>(kScriptHashSources, " << script_sources.size() << "),\n"
        << "        {" << hex64(page_phf.key) << ", kPageDisplacements, kPages},\n"
        << "    };\n    return table;\n}\n\n"
        << "std::size_t embedded_uncompressed_bytes() { return " << total << "u; }\n\n"
        << "}  // namespace velmora_app::context\n";

    write_if_changed(bin_path, blob);
    write_if_changed(cpp_path, cpp.str());
    std::cerr << "velmora_embed_assets: " << files.size() << " files, " << total << " bytes -> " << blob.size()
              << " bytes compressed\n";
    return 0;
} catch (const std::exception& e) {
    std::cerr << "velmora_embed_assets: " << e.what() << "\n";
    return 1;
}
