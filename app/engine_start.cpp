/*
 * Brings one engine run from a coin name to a running loop. start_engine works in a fixed order:
 * environment file, trading key, exchange client, market, account, then the ingestion tasks,
 * equity, an existing position and candle history, and finally the telemetry writer and the loop.
 * Steps before ingestion can end the start with a failure; later ones log a warning and go on with
 * less data. The key and the account it reads may have different addresses, which is why approval
 * is checked between them. A run with a random key is forced to signal-only in both the engine and
 * its handle.
 */
#include "app/engine_start.hpp"

#include "app/network.hpp"
#include "app/telemetry_writer.hpp"
#include "app/wallet.hpp"
#include "core/engine/dispatch.hpp"
#include "core/ingestion/convert.hpp"
#include "core/ingestion/equity_ws.hpp"
#include "exchange/hypercore/coin_dex.hpp"
#include "exchange/hypercore/perp_market.hpp"
#include "exchange/json/number.hpp"
#include "platform/env.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

namespace velmora_app::engine_task {

namespace log = platform::log;
namespace http = quandrel::hypercore::http;
namespace types = quandrel::hypercore::types;
namespace eth = quandrel::eth;
using platform::rt::Task;
using StartResult = quandrel::Fallible<EngineRun>;

namespace {

log::Field float_field(std::string_view name, double value) {
    return log::Field{std::string(name), quandrel::json::format_double(value)};
}

// Decodes each sequence to its code point, because the byte pattern alone does not rule out every
// bad form. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9, which is accepted; C0 80 gives 0, below
// the two-byte minimum of 0x80, and is refused.
bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2, cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3, cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4, cp = c & 0x07;
        } else {
            // A continuation byte (80 to BF) in leading position, or a lead byte of F8 and above.
            return false;
        }
        // A sequence cut off by the end of the text is refused before the loop below would read
        // past it.
        if (i + len > text.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values beyond U+10FFFF are not UTF-8.
        static constexpr std::array<std::uint32_t, 5> kMin{0, 0, 0x80, 0x800, 0x10000};
        // kMin is indexed by the sequence length, 2 to 4; its first two entries are not used,
        // since one-byte characters took the branch above.
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

std::optional<std::filesystem::path> running_program() {
    std::array<char, 4096> buf{};
    // readlink writes no terminating NUL, so the path is built from the returned length. A path
    // longer than 4095 bytes would be cut off there without an error.
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return std::nullopt;
    return std::filesystem::path(std::string(buf.data(), static_cast<std::size_t>(n)));
}

// Microseconds (or ms) since the Unix epoch; none for a clock before 1970.
std::optional<std::uint64_t> since_epoch_us() {
    const auto d = std::chrono::system_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    if (us < 0) return std::nullopt;
    return static_cast<std::uint64_t>(us);
}

constexpr std::string_view kClockBeforeEpoch = "system clock before epoch";

// The trading key of the run and where it came from.
struct TradingKey {
    std::shared_ptr<const eth::PrivateKey> key;
    eth::Address address;
    bool random = false;
    // For a random key: why no approved key was found.
    std::string random_cause;
};

// The answer to switching a random-key run to live trading. Names the cause, never a key.
std::string live_refusal_text(std::string_view cause) {
    // The cause is the error from loading the agent wallet, which start_engine carries here
    // through TradingKey::random_cause.
    return fmt::format(
        "live trading refused: this run has no approved trading key (agent wallet not loaded: {}; PRIVATE_KEY not "
        "set), so its orders would be signed by a random key no account approved; it stays signal-only",
        cause);
}

// Tries the stored agent wallet, then PRIVATE_KEY, then a generated key. A missing wallet is not a
// failure, but a PRIVATE_KEY that does not parse is: falling back to a random key there would hide
// the bad setting.
quandrel::Fallible<TradingKey> choose_trading_key(Database& db, const std::optional<SecretStore>& store) {
    auto stored = store ? wallet::load_agent_signer(db, *store) : wallet::load_agent_signer(db);
    if (stored) {
        log::info(kLogTarget, "loaded agent wallet from DB", {log::field("address", stored->address.to_checksum())});
        return TradingKey{std::make_shared<const eth::PrivateKey>(std::move(stored->key)), stored->address, false};
    }
    log::warn(kLogTarget, "could not load agent wallet from DB", {log::field("error", stored.error())});
    const auto from_env = platform::env::get("PRIVATE_KEY");
    if (from_env && valid_utf8(*from_env)) {
        // Only a lower-case "0x" prefix; the text is taken as it stands. The parse error is not
        // passed on: it could quote the key.
        std::optional<eth::PrivateKey> parsed;
        if (!(from_env->size() >= 2 && (*from_env)[0] == '0' && (*from_env)[1] == 'X')) {
            parsed = eth::PrivateKey::from_hex(*from_env);
        }
        if (!parsed) return quandrel::Fallible<TradingKey>::failure("PRIVATE_KEY must be a valid hex private key");
        // Taken before the key is moved into the shared pointer on the way out.
        const auto address = eth::Address(parsed->address());
        log::info(kLogTarget, "loaded trading key from environment", {log::field("address", address.to_checksum())});
        return TradingKey{std::make_shared<const eth::PrivateKey>(std::move(*parsed)), address, false};
    }
    log::warn(kLogTarget, "no agent wallet or PRIVATE_KEY — using random key, trading disabled");
    auto key = eth::PrivateKey::generate();
    const auto address = eth::Address(key.address());
    return TradingKey{std::make_shared<const eth::PrivateKey>(std::move(key)), address, true, stored.error()};
}

// Without a DEX name in the coin, the default perp list is searched; otherwise the DEX is looked
// up first and its own markets are searched. Names are compared exactly, including case. `client`
// is held by reference across the awaits, so the caller has to keep it alive until the task is
// done, as start_engine does by awaiting it.
Task<quandrel::Fallible<quandrel::hypercore::PerpMarket>> resolve_market(const http::Client& client,
                                                                         std::string coin) {
    using Found = quandrel::Fallible<quandrel::hypercore::PerpMarket>;
    const auto dex_name = quandrel::hypercore::dex_of(coin);
    if (!dex_name) {
        auto query = quandrel::hypercore::perp_markets(client.base_url(), client.http(), std::nullopt);
        auto markets = co_await std::move(query);
        if (!markets) co_return Found::failure(markets.error().to_string());
        for (auto& market : *markets) {
            if (market.name == coin) co_return std::move(market);
        }
        co_return Found::failure(fmt::format("coin '{}' not found in Hyperliquid perp universe", coin));
    }
    auto dex_query = quandrel::hypercore::perp_dexs(client.base_url(), client.http());
    auto dexes = co_await std::move(dex_query);
    if (!dexes) co_return Found::failure(dexes.error().to_string());
    std::optional<quandrel::hypercore::Dex> dex;
    for (auto& d : *dexes) {
        if (d.name == *dex_name) {
            dex = std::move(d);
            break;
        }
    }
    if (!dex) co_return Found::failure(fmt::format("HIP-3 DEX '{}' not found", *dex_name));
    auto market_query = client.perps_from(std::move(*dex));
    auto markets = co_await std::move(market_query);
    if (!markets) co_return Found::failure(markets.error().to_string());
    for (auto& market : *markets) {
        if (market.name == coin) co_return std::move(market);
    }
    // Both failure texts name the coin as it was passed in; this one adds the DEX, so the reader
    // can tell which list was searched.
    co_return Found::failure(fmt::format("coin '{}' not found in HIP-3 DEX '{}'", coin, *dex_name));
}

// A value that does not convert counts as 0, which the callers below treat as absent: no equity,
// no position or no entry price.
double f64_or_zero(const quandrel::Decimal& value) { return kelvane::ingestion::to_f64(value).value_or(0.0); }

struct WarmUpInterval {
    types::CandleInterval interval;
    std::string_view name;
    std::uint64_t lookback_ms;
};
// The order matters: start_engine passes the closes to warm_up_candles by index. The lookbacks
// cover 100 candles for the first two intervals (6,000,000 / 60,000 and 30,000,000 / 300,000) and
// 50 for the last two (45,000,000 / 900,000 and 90,000,000 / 1,800,000).
constexpr std::array<WarmUpInterval, 4> kWarmUp{{
    {types::CandleInterval::OneMinute, "OneMinute", 6'000'000},
    {types::CandleInterval::FiveMinutes, "FiveMinutes", 30'000'000},
    {types::CandleInterval::FifteenMinutes, "FifteenMinutes", 45'000'000},
    {types::CandleInterval::ThirtyMinutes, "ThirtyMinutes", 90'000'000},
}};

}  // namespace

// The program's directory, except that a build directory leads to the project above it:
// "/srv/app/target/release/prog" gives "/srv/app", while "/opt/app/prog" gives "/opt/app". A
// program without a directory part, or none at all, gives the current directory, and an empty path
// if that cannot be read.
std::filesystem::path base_directory(const std::optional<std::filesystem::path>& program) {
    if (program && program->has_parent_path()) {
        const std::filesystem::path dir = program->parent_path();
        std::vector<std::string> parts;
        for (const auto& part : dir) parts.push_back(part.string());
        // A trailing separator leaves an empty last component.
        while (!parts.empty() && parts.back().empty()) parts.pop_back();
        const std::size_t n = parts.size();
        // Both components must match, so a directory that is merely called "release" is kept as it
        // is.
        if (n >= 2 && parts[n - 2] == "target" && (parts[n - 1] == "debug" || parts[n - 1] == "release")) {
            return dir.parent_path().parent_path();
        }
        return dir;
    }
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    if (ec) return {};
    return cwd;
}

// Reads KEY=VALUE lines and skips what it cannot use instead of failing. The split is at the first
// '=', so "A=b=c" gives A the value "b=c". Spaces are trimmed before the double quotes are
// stripped, so spaces inside the quotes survive.
std::map<std::string, std::string, std::less<>> parse_env_text(std::string_view text) {
    std::map<std::string, std::string, std::less<>> values;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a newline; the rest then becomes empty and the loop ends after
        // this line.
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, eq));
        std::string_view value = trim(line.substr(eq + 1));
        while (!value.empty() && value.front() == '"') value.remove_prefix(1);
        while (!value.empty() && value.back() == '"') value.remove_suffix(1);
        // Catches comment lines that contain an '=', such as "# A=1"; those without one were
        // skipped above. A '#' inside a value is kept as part of it.
        if (key.empty() || key.front() == '#') continue;
        // An environment value is a C string and would end at an embedded NUL, so such a line is
        // dropped whole.
        if (key.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) continue;
        // When a key appears more than once, the last line wins.
        values.insert_or_assign(std::string(key), std::string(value));
    }
    return values;
}

// The file is optional: if it is missing, unreadable or not valid UTF-8, the function returns
// without setting an overlay and the start goes on.
void load_env_file(const std::filesystem::path& base_dir) {
    std::ifstream in(base_dir / ".env", std::ios::binary);
    if (!in) return;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) return;
    const std::string text = std::move(content).str();
    if (!valid_utf8(text)) return;
    platform::env::set_overlay(parse_env_text(text));
}

// Returns nothing when the key may act for the account, otherwise the text of the refusal. A key
// acting for its own account passes without a look at the role.
std::optional<std::string> approval_refusal(const eth::Address& key_address, const eth::Address& data_address,
                                            const types::api::UserRole& role) {
    if (key_address == data_address) return std::nullopt;
    // Being an agent is not enough: it must be an agent of this very account. A role without a
    // user, or with an address that does not parse, falls through to the refusal.
    if (role.role == "agent" && role.data && role.data->user) {
        const auto approver = eth::Address::from_hex(*role.data->user);
        if (approver && *approver == data_address) return std::nullopt;
    }
    return fmt::format("trading key {} is not an approved agent of account {}", key_address.to_checksum(),
                       data_address.to_checksum());
}

// Not a coroutine itself: it forwards to the overload below with default settings and returns that
// task.
Task<StartResult> start_engine(std::string coin, double max_leverage, std::shared_ptr<Database> db) {
    return start_engine(std::move(coin), max_leverage, std::move(db), StartSettings{});
}

Task<StartResult> start_engine(std::string coin, double max_leverage, std::shared_ptr<Database> db,
                               StartSettings settings) {
    // 1-3: the base directory and its ".env" file.
    const auto base_dir = base_directory(settings.program ? settings.program : running_program());
    log::info(kLogTarget, "starting engine",
              {log::field("coin", coin), float_field("max_leverage", max_leverage),
               log::field("base_dir", base_dir.string())});
    // Has to come before choose_trading_key, which looks up PRIVATE_KEY through platform::env.
    load_env_file(base_dir);

    // 4-5: the network, the trading key and the exchange client. The client is made after the key
    // is chosen: a start that fails on its key builds nothing.
    const auto chain = network::chain();
    auto chosen = choose_trading_key(*db, settings.key_store);
    if (!chosen) co_return StartResult::failure(chosen.error());
    TradingKey trading = std::move(chosen).value();
    auto created = settings.client ? settings.client(chain) : http::Client::create(chain);
    if (!created) co_return StartResult::failure(created.error());
    const http::ClientHandle client = std::move(created).value();

    // 6: the market.
    auto market_query = resolve_market(*client, coin);
    auto resolved = co_await std::move(market_query);
    if (!resolved) co_return StartResult::failure(resolved.error());
    const quandrel::hypercore::PerpMarket market = std::move(resolved).value();
    log::info(kLogTarget, "resolved asset index",
              {log::field("coin", coin), log::field("asset_index", market.asset_index),
               log::field("sz_decimals", market.sz_decimals)});
    const auto dex = quandrel::hypercore::dex_of(coin);

    // 7-8: the event channel and the start time.
    auto events = platform::rt::bounded<kelvane::events::Event>(kEventChannelCapacity);
    const auto start_us = since_epoch_us();
    if (!start_us) co_return StartResult::failure(std::string(kClockBeforeEpoch));
    // Whole milliseconds, rounded down: 1,700,000,000,123,456 us becomes 1,700,000,000,123 ms.
    const std::uint64_t start_time_ms = *start_us / 1000;

    // 9: the account the run reads.
    eth::Address data_address = trading.address;
    if (auto master = wallet::load_master_address(*db)) {
        log::info(kLogTarget, "using master wallet for data queries",
                  {log::field("master", master->to_checksum()), log::field("agent", trading.address.to_checksum())});
        // From here on, data_address is the account that is read and traded for, while
        // trading.address remains the signer's.
        data_address = *master;
    } else {
        log::info(kLogTarget, "no master address stored, using signer address for data queries",
                  {log::field("address", trading.address.to_checksum())});
    }

    // The key must be allowed to act for that account: its own, or an agent it approved. A random
    // key acts for nobody; its run is signal-only instead.
    if (!trading.random && trading.address != data_address) {
        // Asked for the signer's address, not the account's: the answer says whose agent the
        // signer is. If the question itself fails, the start fails too, since the approval is then
        // unknown.
        auto role_query = client->user_role(trading.address);
        auto role = co_await std::move(role_query);
        if (!role) co_return StartResult::failure(role.error().to_string());
        if (auto refusal = approval_refusal(trading.address, data_address, *role)) {
            co_return StartResult::failure(std::move(*refusal));
        }
    }

    // 10: the ingestion tasks. From here on nothing fails.
    const bool testnet = chain == quandrel::hypercore::Chain::Testnet;
    const platform::rt::Executor executor =
        settings.executor ? *settings.executor : platform::rt::Runtime::global().executor();
    // The tasks take over the sending end of the event channel. They start before the requests
    // below, so events that arrive during the rest of the start wait in the channel until the loop
    // gets the receiver.
    kelvane::ingestion::spawn_all(executor, std::move(events.tx), data_address, start_time_ms, client, coin, testnet,
                                  settings.ingestion ? std::move(*settings.ingestion)
                                                     : kelvane::ingestion::IngestionSettings{});

    // 11: the initial equity.
    double initial_equity = 0.0;
    auto state_query = client->clearinghouse_state(data_address, dex);
    auto account = co_await std::move(state_query);
    if (account) {
        const double withdrawable = f64_or_zero(account->withdrawable);
        const double cross = f64_or_zero(account->cross_margin_summary.account_value);
        const double margin = f64_or_zero(account->margin_summary.account_value);
        // The cross-margin value is preferred and the overall margin value stands in when it is
        // not positive. With withdrawable 120, cross 0 and margin 150, value is 150 and the equity
        // becomes 150.
        const double value = cross > 0.0 ? cross : margin;
        initial_equity = std::fmax(withdrawable, value);
    } else {
        log::warn(kLogTarget, "failed to fetch account state", {log::field("error", account.error().to_string())});
    }
    // Reached both when the account holds nothing and when its state could not be fetched, since
    // initial_equity then still has its starting 0.
    if (initial_equity == 0.0) {
        auto balance_query = client->user_balances(data_address);
        auto balances = co_await std::move(balance_query);
        if (balances) {
            for (const auto& balance : *balances) {
                if (balance.coin != "USDC") continue;
                const double spot_usdc = f64_or_zero(balance.total);
                if (spot_usdc > 0.0) {
                    log::info(kLogTarget, "using spot USDC balance as initial equity",
                              {float_field("spot_usdc", spot_usdc)});
                    initial_equity = spot_usdc;
                }
                // Ends at the first USDC entry, whatever its amount; a zero balance leaves the
                // equity at 0 and the run starts all the same.
                break;
            }
        }
    }
    log::info(kLogTarget, "fetched account equity", {float_field("initial_equity", initial_equity)});

    // 12-13: the telemetry channel, the order manager, the configuration and the engine.
    auto telemetry = platform::rt::unbounded<kelvane::telemetry::TelemetryEvent>();
    kelvane::orders::OrderManagerSettings order_settings;
    order_settings.coin = coin;
    // The account, not the signer: with an agent key the two differ, and the signing key is handed
    // over separately below.
    order_settings.user = data_address;
    order_settings.asset = static_cast<std::uint32_t>(market.asset_index);
    // Clamped before the cast to unsigned, where -1 would turn into 4,294,967,295.
    order_settings.size_decimals = static_cast<std::uint32_t>(std::max<std::int64_t>(market.sz_decimals, 0));
    order_settings.max_price_decimals = market.px_decimals;
    order_settings.entry_timeout_us = kEntryTimeoutUs;
    // The key moves into the order manager and trading.key is empty afterwards; the code below
    // uses just trading.random and trading.random_cause.
    kelvane::orders::OrderManager orders(client, std::move(trading.key), std::move(order_settings));
    auto config = engine_config(max_leverage);
    // Copied out now because config is moved into the engine on the next line, and adopting a
    // position below still needs it.
    const double stop_bps = config.stop_bps;
    auto engine = std::make_unique<kelvane::engine::Engine>(std::move(config), false, std::move(orders),
                                                            std::move(telemetry.tx), coin);
    engine->set_equity(initial_equity);
    // Without the account state the position the account holds is unknown: the run goes on, but
    // decides no entry until the account state has been read (the stream, or the exchange asked
    // again) and a position found then is adopted.
    if (!account) engine->await_account_state();

    // 14: a position the exchange already holds.
    if (account) {
        const std::uint64_t now_us = since_epoch_us().value_or(0);
        for (const auto& asset : account->asset_positions) {
            const auto& position = asset.position;
            if (position.coin != coin) continue;
            const double size = f64_or_zero(position.szi);
            // A size of 0 means that there is no open position in this coin, so there is nothing
            // to adopt.
            if (size == 0.0) break;
            const double entry = position.entry_px ? f64_or_zero(*position.entry_px) : 0.0;
            // Written as a negation so that a NaN is turned away together with zero and negative
            // prices. A missing entry price has become 0 above and ends here too.
            if (!(entry > 0.0)) break;
            // The sign of the size carries the direction and the engine gets the magnitude: -0.5
            // is adopted as a Short of 0.5. The opening time is not taken from the exchange; the
            // position counts from now.
            engine->adopt_open_position(size > 0.0 ? kelvane::delta::Direction::Long : kelvane::delta::Direction::Short,
                                        now_us, entry, std::fabs(size), stop_bps,
                                        kelvane::ingestion::isolated_leverage(position));
            break;
        }
    }

    // 15: the RSI warm-up from candle history, one request after the other.
    const std::uint64_t now_ms = since_epoch_us().value_or(0) / 1000;
    std::array<std::vector<double>, kWarmUp.size()> closes;
    for (std::size_t i = 0; i < kWarmUp.size(); ++i) {
        const auto& w = kWarmUp[i];
        // Stops at 0 because the subtraction is unsigned and would wrap around to a huge start
        // time.
        const std::uint64_t from = now_ms > w.lookback_ms ? now_ms - w.lookback_ms : 0;
        auto candle_query = client->candle_snapshot(coin, w.interval, from, now_ms);
        auto candles = co_await std::move(candle_query);
        if (!candles) {
            log::warn(kLogTarget, "candle warmup failed",
                      {log::field("error", candles.error().to_string()), log::field("interval", w.name)});
            // The interval keeps an empty list and the remaining ones are still requested.
            continue;
        }
        closes[i].reserve(candles->size());
        for (const auto& candle : *candles) {
            // A close that does not convert is left out rather than stored as 0, which would look
            // like a price crash to the RSI.
            if (auto close = kelvane::ingestion::to_f64(candle.c)) closes[i].push_back(*close);
        }
    }
    engine->warm_up_candles(closes[0], closes[1], closes[2], closes[3]);

    // A random key was approved by no account: its orders could only be refused. The run shows
    // its signals and sends nothing.
    if (trading.random) engine->set_signal_only(true);

    // 16-19: the snapshot receivers, the telemetry writer, the loop.
    auto snapshot_rx = engine->subscribe();
    auto writer_rx = engine->subscribe();
    (void)platform::rt::spawn(
        executor, telemetry_writer::telemetry_writer_task(db, std::move(telemetry.rx), std::move(writer_rx), coin));
    EngineRun run = launch(std::move(engine), std::move(events.rx), std::move(snapshot_rx), coin, executor);
    // Repeats the engine's mode in the handle, whose field starts as false; without this the
    // handle would report a random-key run as live. The refusal text set next is the answer to a
    // later request to leave signal-only mode.
    run.handle.signal_only = trading.random;
    if (trading.random) run.handle.live_refusal = live_refusal_text(trading.random_cause);
    co_return std::move(run);
}

}  // namespace velmora_app::engine_task
