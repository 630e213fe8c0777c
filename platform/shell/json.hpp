// The shell holds no JSON layer of its own. It carries every argument object, result and event
// payload as JSON text, and the application lends it the little JSON reading and quoting it needs
// for its bridge messages, its own plugins' arguments and the updater's release manifest (the
// application backs this with the system's one JSON layer).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::shell {

class JsonCodec {
public:
    virtual ~JsonCodec() = default;

    // Whether `text` is exactly one valid JSON object (whitespace around it allowed).
    virtual bool is_object(std::string_view text) const = 0;
    // The compact JSON text of the member `key` of the JSON object `object` (the last one when
    // the key repeats); nothing when `object` is not a valid JSON object or has no such member.
    virtual std::optional<std::string> member(std::string_view object, std::string_view key) const = 0;
    // The string a JSON string text stands for; nothing for any other text.
    virtual std::optional<std::string> string(std::string_view text) const = 0;
    // The integer a JSON integer text stands for, within the signed 64-bit range; nothing for any
    // other text (a number written with a fraction or exponent included).
    virtual std::optional<std::int64_t> integer(std::string_view text) const = 0;
    // `text` as a JSON string: quoted, with the writer's escapes.
    virtual std::string quote(std::string_view text) const = 0;
};

}  // namespace platform::shell
