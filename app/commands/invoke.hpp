// The command dispatcher of the page's command bridge. Every page call whose name is not a shell
// plugin command comes here: `set_network` is answered inside the call; every other command of the
// table runs as its own task on the runtime, decodes its arguments, runs its body and answers once
// with compact JSON or one error text.
#pragma once

#include "exchange/json/value.hpp"
#include "platform/shell/app.hpp"

#include <string_view>

namespace velmora_app::commands {

// True when `call.command` is one of the application's commands (the call is then answered);
// false without answering otherwise.
bool invoke_handler(platform::shell::Invocation& call);

// Answers the call with `result` as compact JSON (a float that is NaN or infinite becomes null).
void answer(const platform::shell::Invocation& call, const quandrel::json::Value& result);

// Whether `name` is one of the application's 20 commands (exact, case-sensitive).
bool is_command(std::string_view name);

}  // namespace velmora_app::commands
