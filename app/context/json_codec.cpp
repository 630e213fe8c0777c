/*
 * Answers the shell's JSON questions by parsing the given text afresh on each call, so no parsed
 * value outlives the call. Text that does not parse gives false or nothing, the same answer as a
 * value of the wrong type. Nested reads go in steps: member returns a field as JSON text, which
 * string or integer then takes as input.
 */
#include "app/context/json_codec.hpp"

#include "exchange/json/value.hpp"
#include "exchange/json/writer.hpp"

#include <limits>

namespace velmora_app::context {

namespace {

namespace json = quandrel::json;

class Codec final : public platform::shell::JsonCodec {
public:
    bool is_object(std::string_view text) const override {
        const auto v = json::Value::parse(text);
        return v.ok() && v->is_object();
    }

    std::optional<std::string> member(std::string_view object, std::string_view key) const override {
        const auto v = json::Value::parse(object);
        if (!v.ok()) return std::nullopt;
        const json::Value* m = v->find(key);
        if (m == nullptr) return std::nullopt;
        // Still JSON text: a string member keeps its quotes until string() reads it.
        return m->to_json();
    }

    std::optional<std::string> string(std::string_view text) const override {
        auto v = json::Value::parse(text);
        if (!v.ok() || !v->is_string()) return std::nullopt;
        return v->as_string();
    }

    std::optional<std::int64_t> integer(std::string_view text) const override {
        const auto v = json::Value::parse(text);
        if (!v.ok() || !v->is_number()) return std::nullopt;
        const json::Number& n = v->as_number();
        if (n.kind == json::Number::Kind::I64) return n.i;
        // One above 9223372036854775807 would not fit the signed result, so it gives nothing.
        if (n.kind == json::Number::Kind::U64 &&
            n.u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return static_cast<std::int64_t>(n.u);
        }
        return std::nullopt;
    }

    std::string quote(std::string_view text) const override {
        std::string out;
        json::append_escaped(out, text);
        return out;
    }
};

}  // namespace

std::shared_ptr<const platform::shell::JsonCodec> json_codec() {
    // Codec has no fields, so one instance serves every caller.
    static const auto codec = std::make_shared<const Codec>();
    return codec;
}

}  // namespace velmora_app::context
