/*
 * Turns the exchange's metadata answers into flat market and dex records. The coroutines do the
 * fetching, while build_perp_markets and dexes_from convert decoded answers without any I/O.
 * perp_markets awaits the spot metadata first and the perpetuals metadata second, because a dex
 * names its collateral only by position in the spot token list. A Dex returned by perp_dexs can be
 * passed to perp_markets, where its name selects the query and its index sets the asset numbering.
 */
#include "exchange/hypercore/perp_market.hpp"

#include "exchange/hypercore/http/info_query.hpp"

namespace quandrel::hypercore {

namespace api = types::api;

http::Result<std::vector<PerpMarket>> build_perp_markets(const SpotTokens& spot, const PerpTokens& meta,
                                                         const std::optional<Dex>& dex) {
    // Guards the subscript below; with an empty token list even position 0 is refused.
    if (meta.collateral_token >= spot.tokens.size()) return http::Error{std::string(kCollateralOutOfBounds), {}};
    // Past 10000 markets the numbers run into the next dex's range (or, for the default dex, into
    // the spot assets' 10000 + n): an order would reach another market. Refuse the whole list.
    if (meta.universe.size() > kMaxMarketsPerDex)
        return http::Error{std::string(kTooManyMarkets), {std::to_string(meta.universe.size()) + " markets in dex " +
                                                          (dex ? "\"" + dex->name + "\"" : std::string("(default)"))}};
    // Converted once, since the whole dex shares one collateral token; each market below gets its
    // own copy.
    const SpotToken collateral = SpotToken::from(spot.tokens[meta.collateral_token]);
    std::vector<PerpMarket> out;
    out.reserve(meta.universe.size());
    // The dex at index 2 has base 120000, so its market at position 3 becomes 120003; in the
    // default dex the same position is plain 3.
    const std::uint64_t base = dex ? 100000 + 10000 * dex->index : 0;
    for (std::size_t p = 0; p < meta.universe.size(); ++p) {
        const PerpUniverseItem& item = meta.universe[p];
        PerpMarket m;
        m.name = item.name;
        m.asset_index = base + p;
        m.sz_decimals = item.sz_decimals;
        // Size and price decimals share a budget of 6: sz_decimals 2 leaves 4 for the price.
        m.px_decimals = 6 - item.sz_decimals;
        m.max_leverage = item.max_leverage;
        m.collateral = collateral;
        m.only_isolated = item.only_isolated;
        m.margin_mode = item.margin_mode;
        m.growth_mode = item.growth_mode;
        m.aligned_quote_token = item.aligned_quote_token;
        out.push_back(std::move(m));
    }
    return out;
}

std::vector<Dex> dexes_from(const std::vector<std::optional<PerpDex>>& entries) {
    std::vector<Dex> out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The null entry is dropped but i still advances: null, A, null, B gives A index 1 and B
        // index 3. Renumbering the survivors would shift their asset indices.
        if (!entries[i]) continue;
        out.push_back(Dex{entries[i]->name, i, entries[i]->deployer_fee_scale});
    }
    return out;
}

platform::rt::Task<http::Result<SpotTokens>> raw_spot_markets(platform::net::HttpUrl base_url,
                                                              platform::net::HttpClientHandle http) {
    // Arguments of a co_await are named first: g++ 12 mishandles temporaries built inside it.
    api::InfoRequest request{api::info::SpotMeta{}};
    auto answer = co_await http::info_query<SpotTokens>(std::move(base_url), std::move(http), std::move(request));
    co_return answer;
}

platform::rt::Task<http::Result<std::vector<PerpMarket>>> perp_markets(platform::net::HttpUrl base_url,
                                                                       platform::net::HttpClientHandle http,
                                                                       std::optional<Dex> dex) {
    if (base_url.host.empty()) co_return http::Error{"builder error", {"URL has no host"}};
    // base_url and http are passed as copies here because the second query below needs them again.
    // A failure of this first query is returned as it came, without the "meta" wrapping.
    auto spot = co_await raw_spot_markets(base_url, http);
    if (!spot) co_return std::move(spot).error();

    // Without a dex the request's dex field stays as constructed, which asks for the default dex.
    api::info::Meta meta_request;
    if (dex) meta_request.dex = dex->name;
    api::InfoRequest request{std::move(meta_request)};
    auto body = co_await http::post_info(base_url, http, std::move(request));
    if (!body) {
        // Only a failed request is wrapped; an unreadable body keeps the HTTP layer's body error.
        if (body.error().kind == http::Error::Kind::Send) co_return body.error().wrapped("meta");
        co_return std::move(body).error();
    }
    auto meta = http::decode_body<PerpTokens>(*body);
    if (!meta) co_return std::move(meta).error();
    // dex is a by-value parameter, so it lives in the coroutine frame and is still valid after
    // both awaits; its name was copied into the request, not moved, because it is used again here.
    co_return build_perp_markets(*spot, *meta, dex);
}

platform::rt::Task<http::Result<std::vector<Dex>>> perp_dexs(platform::net::HttpUrl base_url,
                                                             platform::net::HttpClientHandle http) {
    if (base_url.host.empty()) co_return http::Error{"builder error", {"URL has no host"}};
    api::InfoRequest request{api::info::PerpDexs{}};
    // This is the only request of the operation, so the parameters can be moved into it.
    auto body = co_await http::post_info(std::move(base_url), std::move(http), std::move(request));
    if (!body) {
        if (body.error().kind == http::Error::Kind::Send) co_return body.error().wrapped("info");
        co_return std::move(body).error();
    }
    auto entries = http::decode_body<std::vector<std::optional<PerpDex>>>(*body);
    if (!entries) co_return std::move(entries).error();
    co_return dexes_from(*entries);
}

}  // namespace quandrel::hypercore
