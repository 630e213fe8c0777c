// The JSON reading the window shell borrows: the shell's JsonCodec backed by the system's JSON
// layer (quandrel::json), so the page's bridge messages, the shell plugins' arguments and the
// updater's manifest are read by the same rules as everything else.
#pragma once

#include "platform/shell/json.hpp"

#include <memory>

namespace velmora_app::context {

std::shared_ptr<const platform::shell::JsonCodec> json_codec();

}  // namespace velmora_app::context
