/*
 * Finds embedded files by path through a perfect-hash map and unpacks them on request.
 * AssetTable::get() decompresses anew on each call, and gives nullopt both for an unknown path and
 * for data that does not decode.
 */
#include "platform/shell/asset_table.hpp"

#include "platform/shell/siphash.hpp"

#include <brotli/decode.h>

namespace platform::shell {

template <class Entry>
const Entry* PerfectHashMap<Entry>::find(std::string_view path) const {
    // Either table being empty would make a modulo by zero possible below.
    if (entries.empty() || displacements.empty()) return nullptr;
    const PhfHashes h = phf_hash(key, path);
    const Displacement& d = displacements[h.g % displacements.size()];
    const std::uint32_t slot = phf_slot(h, d.d1, d.d2, static_cast<std::uint32_t>(entries.size()));
    const Entry& candidate = entries[slot];
    // Unknown paths hash to some slot as well, so the stored path must be compared.
    return candidate.path == path ? &candidate : nullptr;
}

// The template's body is visible only here, so each entry type needs its instantiation in this
// place.
template struct PerfectHashMap<AssetEntry>;
template struct PerfectHashMap<PageHashes>;

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    std::string out;
    const uint8_t* next_in = data;
    std::size_t avail_in = size;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    char buffer[64 * 1024];
    // All input is supplied up front, so a request for more means a truncated stream: the loop
    // ends and the result is refused below.
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t* next_out = reinterpret_cast<uint8_t*>(buffer);
        std::size_t avail_out = sizeof buffer;
        result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(buffer, sizeof buffer - avail_out);
    }
    BrotliDecoderDestroyInstance(state);
    // Trailing bytes after a finished stream count as corruption too.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
    return out;
}

std::optional<std::string> AssetTable::get(std::string_view path) const {
    const AssetEntry* e = assets.find(path);
    if (e == nullptr) return std::nullopt;
    return brotli_decompress(e->data, e->size);
}

std::vector<std::string> AssetTable::csp_hash_sources(std::string_view html_path) const {
    std::vector<std::string> out(script_hash_sources.begin(), script_hash_sources.end());
    // A page without an entry of its own still gets the shared script sources.
    if (const PageHashes* page = page_hashes.find(html_path)) {
        out.insert(out.end(), page->sources.begin(), page->sources.end());
    }
    return out;
}

}  // namespace platform::shell
