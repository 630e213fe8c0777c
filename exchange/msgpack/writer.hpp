// A small MessagePack writer: exactly the subset that the exchange hashes.
//
// Every value is written with its shortest header (positive fixint / uint8..uint64, fixstr / str8 /
// str16 / str32, fixarray / array16 / array32, fixmap / map16 / map32). Maps are written in the
// order the caller writes their entries; the caller states the entry count up front. Floating
// point, extension and timestamp types are never produced. Writing cannot fail: the target is an
// in-memory buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quandrel::msgpack {

class Writer {
public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}

    void nil() { out_.push_back(0xc0); }
    void boolean(bool value) { out_.push_back(value ? 0xc3 : 0xc2); }
    void uint(std::uint64_t value);
    void sint(std::int64_t value);
    void str(std::string_view text);
    void bin(std::span<const std::uint8_t> bytes);
    void array_header(std::size_t count);
    void map_header(std::size_t count);

    // A map key (always a string here).
    void key(std::string_view name) { str(name); }

    std::vector<std::uint8_t>& buffer() { return out_; }

private:
    void be(std::uint64_t value, int bytes);
    // The header code for n (one of three consecutive codes for 8-, 16- and 32-bit lengths, or of
    // two for 16- and 32-bit ones) and n itself.
    void length(std::size_t n, std::uint8_t code8);
    void length16(std::size_t n, std::uint8_t code16);

    std::vector<std::uint8_t>& out_;
};

}  // namespace quandrel::msgpack
