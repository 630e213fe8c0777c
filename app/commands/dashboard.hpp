// The page's history and statistics commands: `get_trade_log`, `get_recent_signals`,
// `get_equity_curve`, `get_heartbeat_history`, `get_indicator_history` and `get_stats`. Each runs
// its query on the shared database and answers with compact JSON (non-finite numbers as null) or
// "query error: {}". They write no log lines and never touch the engine slot.
//
//   since_micros(now_us, hours, kMicrosPerHour)   // the lower bound of a history window
#pragma once

#include "app/db/queries.hpp"
#include "platform/shell/app.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace velmora_app::commands {
class Args;
}

namespace velmora_app::commands::dashboard {

inline constexpr std::int64_t kMicrosPerHour = 3'600'000'000;
inline constexpr std::int64_t kMicrosPerDay = 86'400'000'000;

// now − count × unit, saturating at the smallest 64-bit value, so a huge span means "everything"
// instead of wrapping into the future.
std::int64_t since_micros(std::int64_t now_us, std::uint32_t count, std::int64_t unit);

// The JSON answers, keys in the page's order.
std::string to_json(const std::vector<db::TradeRecord>& rows);
std::string to_json(const std::vector<db::SignalRecord>& rows);
std::string to_json(const std::vector<db::EquityPoint>& rows);
std::string to_json(const std::vector<db::HeartbeatPoint>& rows);
std::string to_json(const std::vector<db::IndicatorPoint>& rows);
std::string to_json(const db::TradeStats& stats);

void get_trade_log(const platform::shell::Invocation& call, const Args& args);
void get_recent_signals(const platform::shell::Invocation& call, const Args& args);
void get_equity_curve(const platform::shell::Invocation& call, const Args& args);
void get_heartbeat_history(const platform::shell::Invocation& call, const Args& args);
void get_indicator_history(const platform::shell::Invocation& call, const Args& args);
void get_stats(const platform::shell::Invocation& call, const Args& args);

}  // namespace velmora_app::commands::dashboard
