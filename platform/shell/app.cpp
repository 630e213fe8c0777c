/*
 * Formats the error text that names a command nobody could handle.
 */
#include "platform/shell/app.hpp"

#include <fmt/format.h>

namespace platform::shell {

std::string command_not_found(std::string_view command) { return fmt::format("command {} not found", command); }

}  // namespace platform::shell
