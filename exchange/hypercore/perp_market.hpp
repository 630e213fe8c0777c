// Market metadata as the system uses it: one `PerpMarket` per perpetual market of a dex, with
// its exchange asset index, and the builder-deployed dexes.
//
// Asset indices: the default dex numbers its markets 0, 1, 2, ... in universe order; the dex at
// position i of the "perpDexs" answer (null entries counted) numbers them 100000 + 10000·i + p.
#pragma once

#include "exchange/decimal/decimal.hpp"
#include "exchange/hypercore/http/error.hpp"
#include "exchange/hypercore/perp_meta.hpp"
#include "exchange/hypercore/spot_meta.hpp"
#include "exchange/hypercore/spot_token.hpp"
#include "platform/net/http_client.hpp"
#include "platform/rt/notify.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quandrel::hypercore {

struct PerpMarket {
    std::string name;
    std::uint64_t asset_index = 0;
    std::int64_t sz_decimals = 0;
    std::int64_t px_decimals = 0;  // 6 - sz_decimals (negative when sz_decimals exceeds 6)
    std::uint64_t max_leverage = 0;
    SpotToken collateral;
    bool only_isolated = false;
    std::optional<MarginMode> margin_mode;
    bool growth_mode = false;
    bool aligned_quote_token = false;
    bool operator==(const PerpMarket&) const = default;
};

// A builder-deployed perpetuals dex.
struct Dex {
    std::string name;
    std::uint64_t index = 0;  // position in the "perpDexs" answer, null entries counted
    std::optional<Decimal> deployer_fee_scale;
    bool operator==(const Dex&) const = default;
};

inline constexpr std::string_view kCollateralOutOfBounds = "collateral token index out of bounds";
// A dex numbers at most this many markets apart from its neighbours.
inline constexpr std::size_t kMaxMarketsPerDex = 10000;
inline constexpr std::string_view kTooManyMarkets = "asset index out of range";

// The markets of `dex` (of the default dex without one) from a spot metadata and a "meta"
// answer: fails with "collateral token index out of bounds" when the collateral index is not a
// position of the spot tokens, and with "asset index out of range" when the dex lists more than
// 10000 markets (their numbers would reach into another dex's or the spot assets' range).
http::Result<std::vector<PerpMarket>> build_perp_markets(const SpotTokens& spot, const PerpTokens& meta,
                                                         const std::optional<Dex>& dex);

// The "perpDexs" answer without its null entries, each dex with its position.
std::vector<Dex> dexes_from(const std::vector<std::optional<PerpDex>>& entries);

// {"type":"spotMeta"}.
platform::rt::Task<http::Result<SpotTokens>> raw_spot_markets(platform::net::HttpUrl base_url,
                                                              platform::net::HttpClientHandle http);

// The spot metadata, then {"type":"meta"} (with "dex" when a dex is given), one after the other.
// A failed "meta" request is wrapped as "meta" with the HTTP error as its cause.
platform::rt::Task<http::Result<std::vector<PerpMarket>>> perp_markets(platform::net::HttpUrl base_url,
                                                                       platform::net::HttpClientHandle http,
                                                                       std::optional<Dex> dex);

// {"type":"perpDexs"}. A failed request is wrapped as "info" with the HTTP error as its cause.
platform::rt::Task<http::Result<std::vector<Dex>>> perp_dexs(platform::net::HttpUrl base_url,
                                                             platform::net::HttpClientHandle http);

}  // namespace quandrel::hypercore
