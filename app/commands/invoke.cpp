/*
 * Routes a page call by its command name to the code that answers it. invoke_handler looks the
 * name up in a fixed table, handles set_network on the spot, and moves other known calls into a
 * task where run decodes the arguments and calls the body. Bodies answer through the call's
 * responder, either directly or from a task they spawn, and what they throw before returning is
 * turned into a rejection by run.
 */
#include "app/commands/invoke.hpp"

#include "app/commands/args.hpp"
#include "app/commands/dashboard.hpp"
#include "app/commands/engine.hpp"
#include "app/commands/market.hpp"
#include "app/commands/network.hpp"
#include "app/commands/snapshot.hpp"
#include "app/commands/wallet.hpp"
#include "exchange/json/value.hpp"
#include "platform/log.hpp"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <utility>

namespace velmora_app::commands {

using platform::shell::Invocation;

namespace {

// One command body run inside its task: decodes the arguments (in table order) and answers.
using Body = void (*)(const Invocation&, const Args&);

void get_config(const Invocation& call, const Args&) { answer(call, quandrel::json::Object{}); }

// The config key must be present, since any throws ArgError without it, but its value may be of
// any type and changes nothing.
void update_config(const Invocation& call, const Args& args) {
    (void)args.any("config");  // decoded, then discarded
    answer(call, nullptr);
}

struct Entry {
    std::string_view name;
    Body body;
};

// The null body of set_network must never reach run, which calls the pointer unchecked;
// invoke_handler branches off by name first. The array size is fixed, so a new command needs the
// count raised with its row, and a count larger than the rows would add nameless entries with null
// bodies.
constexpr std::array<Entry, 20> kCommands{{
    {"get_status", engine::get_status_call},
    {"start_bot", engine::start_bot_call},
    {"stop_bot", engine::stop_bot_call},
    {"set_signal_only", engine::set_signal_only_call},
    {"set_network", nullptr},  // answered inside the call
    {"get_live_snapshot", snapshot::get_live_snapshot_call},
    {"get_mid_prices", market::get_mid_prices},
    {"get_candle_history", market::get_candle_history},
    {"get_trade_log", dashboard::get_trade_log},
    {"get_recent_signals", dashboard::get_recent_signals},
    {"get_indicator_history", dashboard::get_indicator_history},
    {"get_heartbeat_history", dashboard::get_heartbeat_history},
    {"get_equity_curve", dashboard::get_equity_curve},
    {"get_stats", dashboard::get_stats},
    {"get_config", get_config},
    {"update_config", update_config},
    {"generate_wallet", wallet::generate_wallet_call},
    {"agent_wallet_address", wallet::agent_wallet_address_call},
    {"save_master_address", wallet::save_master_address_call},
    {"check_balance", wallet::check_balance_call},
}};

// The pointer refers to the constant table and stays valid for the whole run of the program; null
// means the name is unknown.
const Entry* find(std::string_view name) {
    for (const auto& e : kCommands) {
        if (e.name == name) return &e;
    }
    return nullptr;
}

// Runs a body; an argument error or any escaping failure becomes the call's one error text.
void run(Body body, const Invocation& call) {
    try {
        const Args args = Args::parse(call.command, call.args);
        body(call, args);
    } catch (const ArgError& e) {
        // ArgError derives from std::exception, so this handler has to come first; otherwise bad
        // arguments would also be logged as command failures.
        call.responder.reject(e.what());
    } catch (const std::exception& e) {
        platform::log::error("velmora_app::commands", "command failed",
                             {platform::log::field("command", call.command), platform::log::field("error", e.what())});
        call.responder.reject(e.what());
    } catch (...) {
        // Whatever a body throws ends only its own call, never the worker thread under it.
        platform::log::error("velmora_app::commands", "command failed", {platform::log::field("command", call.command)});
        call.responder.reject(fmt::format("command {} failed", call.command));
    }
}

}  // namespace

void answer(const Invocation& call, const quandrel::json::Value& result) { call.responder.resolve_json(result.to_json()); }

bool is_command(std::string_view name) { return find(name) != nullptr; }

bool invoke_handler(Invocation& call) {
    const Entry* entry = find(call.command);
    if (entry == nullptr) return false;
    // Answered before invoke_handler returns, with no task in between, which is why this branch
    // needs its own handling of ArgError.
    if (entry->name == "set_network") {
        try {
            const Args args = Args::parse(call.command, call.args);
            const std::string network = args.text("network");
            if (auto error = network::set_network(network)) {
                call.responder.reject(std::move(*error));
            } else {
                answer(call, nullptr);
            }
        } catch (const ArgError& e) {
            call.responder.reject(e.what());
        }
        return true;
    }
    const Body body = entry->body;
    // Copied out first because the next line moves call into the task; spawning through call.app
    // would use a handle inside the object being moved from.
    auto app = call.app;
    app.spawn([body, call = std::move(call)]() { run(body, call); });
    return true;
}

}  // namespace velmora_app::commands
