/*
 * Computes EIP-712 hashes for a flat message described by a type string. The type string is split
 * into members, and for each one struct_hash looks up the value by name, checks it against the
 * declared type and feeds it to a StructEncoder. The type string, not the message, therefore
 * decides the encoding order. signing_hash then joins the struct hash with the domain separator.
 */
#include "exchange/eth/typed_data.hpp"

#include "exchange/eth/hex.hpp"

#include <charconv>

namespace quandrel::eth {

namespace {

using Result = Fallible<Hash32>;

struct Member {
    std::string_view type;
    std::string_view name;
};

// Splits "A(string x,uint64 t)" into {string, x} and {uint64, t}; "A()" gives an empty list. The
// members are views into type_string, which must outlive them.
std::optional<std::vector<Member>> members_of(std::string_view type_string) {
    const auto open = type_string.find('(');
    if (open == std::string_view::npos || type_string.empty() || type_string.back() != ')') return std::nullopt;
    // The '(' found and the ')' at the end are two different characters, so the size is at least
    // open + 2 and the subtraction cannot wrap.
    std::string_view list = type_string.substr(open + 1, type_string.size() - open - 2);
    std::vector<Member> out;
    while (!list.empty()) {
        const auto comma = list.find(',');
        const std::string_view item = list.substr(0, comma);
        const auto space = item.find(' ');
        // A space right after a comma is refused too, since the item would then start with an
        // empty type.
        if (space == std::string_view::npos || space == 0 || space + 1 == item.size()) return std::nullopt;
        out.push_back(Member{item.substr(0, space), item.substr(space + 1)});
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return out;
}

bool is_uint_type(std::string_view type) {
    if (type.substr(0, 4) != "uint") return false;
    if (type.size() == 4) return true;
    unsigned bits = 0;
    const auto* end = type.data() + type.size();
    const auto r = std::from_chars(type.data() + 4, end, bits);
    // The whole suffix must be a number: "uint64" passes, while "uint7", "uint264" and "uint64[]"
    // do not.
    return r.ec == std::errc() && r.ptr == end && bits >= 8 && bits <= 256 && bits % 8 == 0;
}

Result misfit(const Member& m) {
    return Result::failure("typed data: value of " + std::string(m.name) + " does not fit type " +
                           std::string(m.type));
}

}  // namespace

std::string TypedData::encoded_type() const {
    const auto open = type_string.find('(');
    return primary_type + (open == std::string::npos ? std::string() : type_string.substr(open));
}

Fallible<Hash32> TypedData::struct_hash() const {
    const auto members = members_of(type_string);
    if (!members) return Result::failure("typed data: malformed type " + type_string);
    StructEncoder enc(encoded_type());
    for (const auto& m : *members) {
        const TypedValue* value = nullptr;
        // The first entry with the name wins if the message holds it twice.
        for (const auto& [name, v] : message) {
            if (name == m.name) {
                value = &v;
                break;
            }
        }
        if (value == nullptr) return Result::failure("typed data: missing member " + std::string(m.name));
        if (m.type == "string") {
            // A null text is hashed as the empty text, as the exchange does for an unnamed agent.
            if (std::holds_alternative<std::monostate>(*value)) {
                enc.string("");
            } else if (const auto* s = std::get_if<std::string>(value)) {
                enc.string(*s);
            } else {
                return misfit(m);
            }
        } else if (is_uint_type(m.type)) {
            // The variant must hold the integer itself; a number given as text is a misfit.
            const auto* u = std::get_if<std::uint64_t>(value);
            if (u == nullptr) return misfit(m);
            enc.uint(*u);
        } else if (m.type == "bool") {
            const auto* b = std::get_if<bool>(value);
            if (b == nullptr) return misfit(m);
            enc.boolean(*b);
        } else if (m.type == "address" || m.type == "bytes32") {
            const auto* s = std::get_if<std::string>(value);
            // With the 0x prefix, an address is 42 characters and a bytes32 is 66.
            const std::size_t want = m.type == "address" ? 20 : 32;
            if (s == nullptr || s->size() != 2 + 2 * want || s->substr(0, 2) != "0x") return misfit(m);
            std::array<std::uint8_t, 32> raw{};
            if (!decode_hex(std::string_view(*s).substr(2), std::span(raw.data(), want))) return misfit(m);
            if (want == 20) {
                enc.address(*Address::from_bytes(std::span(raw.data(), want)));
            } else {
                enc.bytes32(raw);
            }
        } else {
            // Other types, such as signed integers, arrays and nested structs, fail here instead
            // of entering the hash in a wrong form.
            return Result::failure("typed data: unsupported type " + std::string(m.type));
        }
    }
    return enc.hash();
}

Fallible<Hash32> TypedData::signing_hash() const {
    auto s = struct_hash();
    if (!s) return Result::failure(s.error());
    // The eth:: qualifier is needed because the member of the same name hides the free function.
    return eth::signing_hash(domain_separator(domain), *s);
}

}  // namespace quandrel::eth
