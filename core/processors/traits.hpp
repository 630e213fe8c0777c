// The four capabilities of the engine's signal processors, one operation each:
//
//   OnTrade    p.on_trade(const ExternalEvent::Trade&)        one public trade of the coin
//   OnTick     p.on_tick(std::uint64_t now_us)                 the tick time
//   OnBook     p.on_book(const BookEvent&)                     one order-book snapshot
//   OnContext  p.on_context(const ExternalEvent::AssetContext&) one asset context
//
// Each processor returns its own small change record (or nothing), so the capabilities are
// concepts rather than virtual bases: the engine holds every processor by value and calls it
// directly, in a fixed order. A processor states its capability where it is defined:
//
//   static_assert(processors::OnTrade<VpinProcessor>);
//
// The rule every implementation keeps: time comes only from the event (never the wall clock), the
// call does not allocate once warmed up, and it never throws.
#pragma once

#include "core/events/book_event.hpp"
#include "core/events/external_event.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace kelvane::processors {

template <class P>
concept OnTrade = requires(P& p, const events::ExternalEvent::Trade& trade) { p.on_trade(trade); };

template <class P>
concept OnTick = requires(P& p, std::uint64_t now_us) { p.on_tick(now_us); };

template <class P>
concept OnBook = requires(P& p, const events::BookEvent& book) { p.on_book(book); };

template <class P>
concept OnContext = requires(P& p, const events::ExternalEvent::AssetContext& context) { p.on_context(context); };

// The order in which the engine's trade path calls its processors for each public trade; a
// processor may read the outputs of those before it in the same trade. (Per book: ObiProcessor,
// then ResilienceProcessor; per asset context: FundingOiProcessor; per tick:
// VwapProcessor::on_tick.)
inline constexpr std::array<std::string_view, 14> kTradePathOrder{
    "VolatilityProcessor",
    "FlowImbalanceProcessor",
    "FundingOiProcessor::record_price",
    "KyleLambdaProcessor",
    "BipowerProcessor",
    "HawkesProcessor",
    "EntropyProcessor",
    "AmroProcessor",
    "VwapProcessor",
    "CdmProcessor",
    "VpinProcessor",
    "WalletFlowProcessor",
    "ResilienceProcessor::on_trade",
    "SweepProcessor",
};

}  // namespace kelvane::processors
