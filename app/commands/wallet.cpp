/*
 * Creates and looks up the agent wallet, stores the master address and reads a USDC balance over
 * JSON-RPC. The functions ending in `_call` decode arguments, run a body and turn its result or
 * error text into one answer. The three wallet bodies work on the shared database and finish
 * before their handler returns. The balance check instead runs as a spawned coroutine: it
 * validates its input, encodes the call, posts it through `eth_call` and decodes the returned
 * word. Failures travel as text through each layer, which may add a prefix saying which step
 * failed.
 */
#include "app/commands/wallet.hpp"

#include "app/commands/invoke.hpp"
#include "app/state.hpp"
#include "app/wallet.hpp"
#include "exchange/eth/address.hpp"
#include "exchange/eth/hex.hpp"
#include "platform/log.hpp"
#include "platform/net/http_client.hpp"
#include "platform/rt/runtime.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <utility>
#include <variant>
#include <vector>

namespace velmora_app::commands::wallet {

namespace {

constexpr std::string_view kTarget = "velmora_app::commands::wallet";

using platform::shell::Invocation;
using quandrel::Fallible;
using quandrel::eth::Address;
using quandrel::json::Array;
using quandrel::json::Object;
using quandrel::json::Value;

// The JSON-RPC client's overall deadline for one balance request.
constexpr auto kRpcTimeout = std::chrono::seconds(10);

// balanceOf(address): the selector, then the address as one 32-byte word.
std::array<std::uint8_t, 36> balance_of_call_data(const Address& owner) {
    // The braces set the 4 selector bytes and zero the other 32. The 20 address bytes start at 16,
    // after 4 selector bytes and 12 bytes of zero padding, and end exactly at 36.
    std::array<std::uint8_t, 36> data{0x70, 0xa0, 0x82, 0x31};
    std::copy(owner.bytes().begin(), owner.bytes().end(), data.begin() + 16);
    return data;
}

// Builds the request body. The id can stay 1 because one HTTP exchange carries one request, and
// `read_eth_call_reply` does not compare it. The "pending" tag asks for the state including
// transactions not yet in a block.
std::string eth_call_request(const Address& contract, std::span<const std::uint8_t> input) {
    const Value request = Object{
        {"jsonrpc", "2.0"},
        {"id", 1},
        {"method", "eth_call"},
        {"params", Array{Object{{"to", contract.to_hex()}, {"input", quandrel::eth::to_hex_prefixed(input)}}, "pending"}},
    };
    return request.to_json();
}

bool is_success(unsigned status) { return status >= 200 && status <= 299; }

std::string http_status_text(unsigned status) {
    return fmt::format("HTTP error {} {}", status, platform::net::reason_phrase(status));
}

// The bytes of a JSON-RPC answer's result, or why there are none: the node's error, an answer that
// is no JSON-RPC response, or a result that is not hexadecimal bytes.
Fallible<std::vector<std::uint8_t>> read_eth_call_reply(const platform::net::HttpResponse& response) {
    using Out = Fallible<std::vector<std::uint8_t>>;
    // The body is read before the status, so a node's own error text survives a failing HTTP
    // status. Status 429 with an error of code -32005 and message "limit" gives "JSON-RPC error
    // -32005: limit", while a 502 with an HTML page falls back to the HTTP error text.
    auto parsed = Value::parse(response.body);
    if (!parsed.ok() || !parsed->is_object()) {
        if (!is_success(response.status)) return Out::failure(http_status_text(response.status));
        return Out::failure(parsed.ok() ? "invalid JSON-RPC response: not an object"
                                        : "invalid JSON-RPC response: " + parsed.error().to_string());
    }
    // An "error" member that is null counts as no error, so a reply carrying both a null error and
    // a result is still read.
    if (const Value* error = parsed->find("error"); error != nullptr && !error->is_null()) {
        const Value* code = error->find("code");
        const Value* message = error->find("message");
        // An error without a code or without a text message is reported as its raw JSON, so no
        // detail is lost.
        if (code == nullptr || message == nullptr || !message->is_string()) {
            return Out::failure("JSON-RPC error: " + error->to_json());
        }
        return Out::failure(fmt::format("JSON-RPC error {}: {}", code->to_json(), message->as_string()));
    }
    const Value* result = parsed->find("result");
    if (result == nullptr) {
        if (!is_success(response.status)) return Out::failure(http_status_text(response.status));
        return Out::failure("invalid JSON-RPC response: no result");
    }
    if (!result->is_string()) return Out::failure("invalid JSON-RPC result: " + result->unexpected().to_string());
    auto bytes = quandrel::eth::from_hex(result->as_string());
    // Length is not checked here; `balance_from_word` decides what a short or long reply means.
    if (!bytes) return Out::failure("invalid JSON-RPC result: not hexadecimal bytes");
    return std::move(*bytes);
}

// One eth_call on a client of its own; the returned bytes, or the client's description of the
// failure.
platform::rt::Task<Fallible<std::vector<std::uint8_t>>> eth_call(platform::net::HttpUrl url, Address contract,
                                                                 std::array<std::uint8_t, 36> input) {
    using Out = Fallible<std::vector<std::uint8_t>>;
    // The client belongs to this coroutine's frame, so it outlives the awaited post and is
    // released when the call ends.
    platform::net::HttpClientOptions options;
    options.timeout = kRpcTimeout;
    auto created = platform::net::HttpClient::create(std::move(options));
    if (auto* why = std::get_if<std::string>(&created)) co_return Out::failure(*why);
    auto http = std::get<platform::net::HttpClientHandle>(std::move(created));
    std::string body = eth_call_request(contract, input);
    auto answer = co_await http->post_json(url, std::move(body));
    // This branch covers a request that brought back no response; a response, with its status, is
    // judged by `read_eth_call_reply`.
    if (auto* e = std::get_if<platform::net::HttpError>(&answer)) co_return Out::failure(e->full_text());
    co_return read_eth_call_reply(std::get<platform::net::HttpResponse>(answer));
}

// Whole USDC from the returned word: 0 for a reply shorter than one word or a value that does not
// fit in 64 bits; bytes after the first word do not count.
double balance_from_word(std::span<const std::uint8_t> reply) {
    // A call to an address that holds no contract code returns no bytes, so it reads as a balance
    // of 0 and not as an error.
    if (reply.size() < 32) return 0.0;
    // The word is a big-endian 256-bit number: its value fits in 64 bits exactly when the first 24
    // bytes are zero.
    for (std::size_t i = 0; i < 24; ++i) {
        if (reply[i] != 0) return 0.0;
    }
    std::uint64_t units = 0;
    // Each step shifts the earlier bytes up and adds the next one. A word ending in 0F 42 40 runs
    // through 15, 3906 and 1000000, which the division below turns into 1.0.
    for (std::size_t i = 24; i < 32; ++i) units = units << 8 | reply[i];
    // USDC counts in millionths. A double holds the unit count exactly up to 2^53, about 9 billion
    // USDC; larger counts are rounded.
    return static_cast<double>(units) / 1'000'000.0;
}

void reject(const Invocation& call, std::string error) { call.responder.reject(std::move(error)); }

}  // namespace

Value GenerateWalletResult::to_json() const { return Object{{"address", address}}; }

Value BalanceResult::to_json() const { return Object{{"balance", balance}}; }

// The log line shows the address in checksum form and the result carries it in lower case, so the
// two can differ in letter case for the same wallet.
Fallible<GenerateWalletResult> generate_wallet(Database& db, const SecretStore& store) {
    auto address = velmora_app::wallet::generate_and_store_wallet(db, store);
    if (!address) {
        platform::log::error(kTarget, "generate_wallet failed", {platform::log::field("error", address.error())});
        return Fallible<GenerateWalletResult>::failure("wallet generation failed: " + address.error());
    }
    platform::log::info(kTarget, "generate_wallet: new agent wallet created",
                        {platform::log::field("address", address->to_checksum())});
    return GenerateWalletResult{address->to_hex()};
}

// Keeps three outcomes apart: a failed lookup is a failure, a missing entry is a success holding
// an empty optional, and a stored address is a success holding text.
Fallible<std::optional<std::string>> agent_wallet_address(Database& db) {
    auto stored = db.get_kv(velmora_app::wallet::kAgentAddressKey);
    if (!stored) {
        platform::log::error(kTarget, "agent_wallet_address lookup failed",
                             {platform::log::field("error", stored.error().message)});
        return Fallible<std::optional<std::string>>::failure("failed to look up agent address: " +
                                                             stored.error().message);
    }
    return std::move(*stored);
}

std::optional<std::string> save_master_address(Database& db, std::string_view address) {
    if (auto saved = db.set_kv(velmora_app::wallet::kMasterAddressKey, address); !saved) {
        platform::log::error(kTarget, "save_master_address DB write failed",
                             {platform::log::field("error", saved.error().message)});
        return "failed to store master address in DB: " + saved.error().message;
    }
    platform::log::info(kTarget, "master wallet address saved", {platform::log::field("address", address)});
    return std::nullopt;
}

// Both parameters are taken by value because the coroutine suspends on the network. The wallet
// address and then the URL are checked first, so bad input ends the call before a request is sent.
platform::rt::Task<Fallible<BalanceResult>> check_balance(NetworkConfig config, std::string wallet_address) {
    using Out = Fallible<BalanceResult>;
    const auto owner = Address::from_hex(wallet_address);
    if (!owner) co_return Out::failure("invalid wallet address");
    auto url = platform::net::parse_http_url(config.rpc_url);
    if (auto* why = std::get_if<std::string>(&url)) co_return Out::failure("bad rpc url: " + *why);
    auto endpoint = std::get<platform::net::HttpUrl>(std::move(url));
    const Address contract(config.usdc_address);
    const auto input = balance_of_call_data(*owner);
    auto reply = co_await eth_call(std::move(endpoint), contract, input);
    if (!reply) co_return Out::failure("RPC call failed: " + reply.error());
    co_return BalanceResult{balance_from_word(*reply)};
}

void generate_wallet_call(const Invocation& call, const Args&) {
    const auto state = call.app.state<AppState>();
    auto result = generate_wallet(*state->db, velmora_app::wallet::agent_key_store());
    if (!result) return reject(call, result.error());
    answer(call, result->to_json());
}

void agent_wallet_address_call(const Invocation& call, const Args&) {
    const auto state = call.app.state<AppState>();
    auto stored = agent_wallet_address(*state->db);
    if (!stored) return reject(call, stored.error());
    // The first dereference opens the result and the second the optional. An address that was
    // never stored is answered as null, not as an error.
    answer(call, stored->has_value() ? Value(std::move(**stored)) : Value(nullptr));
}

void save_master_address_call(const Invocation& call, const Args& args) {
    const std::string address = args.text("address");
    const auto state = call.app.state<AppState>();
    if (auto error = save_master_address(*state->db, address)) return reject(call, std::move(*error));
    answer(call, nullptr);
}

void check_balance_call(const Invocation& call, const Args& args) {
    std::string wallet_address = args.text("walletAddress");
    // The request waits on the network: it runs as a coroutine of the runtime, which answers.
    auto respond = [](platform::shell::Responder responder, NetworkConfig config,
                      std::string address) -> platform::rt::Task<void> {
        auto balance = co_await check_balance(std::move(config), std::move(address));
        if (!balance) {
            responder.reject(balance.error());
        } else {
            responder.resolve_json(balance->to_json().to_json());
        }
    };
    // `respond` captures nothing: captures would live in the lambda object, which is gone once
    // this handler returns, whereas parameters are kept in the coroutine frame. The network
    // configuration is read here, so switching networks later does not change a balance request
    // already under way.
    platform::rt::spawn(respond(call.responder, network::config(), std::move(wallet_address)));
}

}  // namespace velmora_app::commands::wallet
