// The page's built files (ui/dist), compiled into the program by the build's asset generator.
#pragma once

#include "platform/shell/asset_table.hpp"

#include <cstddef>

namespace velmora_app::context {

const platform::shell::AssetTable& embedded_assets();

// The size of all embedded files before compression.
std::size_t embedded_uncompressed_bytes();

}  // namespace velmora_app::context
