// The page's files compiled into the program: each stored Brotli-compressed under its path
// ("/index.html", "/assets/index-....js"), found through a perfect-hash map built at build time
// (hash-and-displace: one SipHash-1-3 of the path, one displacement pair, one probe).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform::shell {

struct Displacement {
    std::uint32_t d1;
    std::uint32_t d2;
};

struct AssetEntry {
    std::string_view path;
    const unsigned char* data;  // Brotli-compressed bytes
    std::size_t size;
};

// Hash sources of one HTML page's own inline scripts and styles.
struct PageHashes {
    std::string_view path;
    std::span<const std::string_view> sources;
};

// A constant map from key to value, placed by the hash-and-displace scheme.
template <class Entry>
struct PerfectHashMap {
    std::uint64_t key = 0;
    std::span<const Displacement> displacements;
    std::span<const Entry> entries;  // in slot order

    const Entry* find(std::string_view path) const;
};

struct AssetTable {
    PerfectHashMap<AssetEntry> assets;
    // One "'sha256-<base64>'" source per script file, in the order the files were walked.
    std::span<const std::string_view> script_hash_sources;
    PerfectHashMap<PageHashes> page_hashes;

    // The uncompressed bytes of the file at `path`, or nothing when the path is not in the table
    // or its bytes do not decompress.
    std::optional<std::string> get(std::string_view path) const;
    // The compressed entry, or null.
    const AssetEntry* entry(std::string_view path) const { return assets.find(path); }
    // Every entry, in slot order.
    std::span<const AssetEntry> entries() const { return assets.entries; }
    // The script hash sources plus the page's own ones.
    std::vector<std::string> csp_hash_sources(std::string_view html_path) const;
};

// Decompresses one Brotli stream; nothing on any decoding error.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

}  // namespace platform::shell
