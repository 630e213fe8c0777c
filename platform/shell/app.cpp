#include "platform/shell/app.hpp"

#include "platform/shell/json.hpp"

#include <fmt/format.h>

namespace platform::shell {

void AppHandle::emit(std::string event, const boost::json::value& payload) const {
    emit_json(std::move(event), to_json_text(payload));
}

void Responder::resolve(const boost::json::value& value) const { resolve_json(to_json_text(value)); }

std::string command_not_found(std::string_view command) { return fmt::format("command {} not found", command); }

}  // namespace platform::shell
