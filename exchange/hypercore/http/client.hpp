// The exchange's REST client for one network.
//
// Two endpoints, both JSON POSTs: "/info" (read-only queries) and "/exchange" (signed actions).
// Every request goes through one shared HTTP client with an overall deadline of 10 s per request,
// from the connection to the last byte of the body. The client keeps no state beyond its
// construction, takes no lock and logs nothing: callers log.
//
// Order operations sign when they are called (the nonce and signature are fixed then, a signing
// failure is reported when the result is awaited, without a request) and send when their task is
// awaited. Dropping the task abandons the request.
#pragma once

#include "exchange/eth/address.hpp"
#include "exchange/eth/private_key.hpp"
#include "exchange/hypercore/chain.hpp"
#include "exchange/hypercore/http/action_error.hpp"
#include "exchange/hypercore/http/error.hpp"
#include "exchange/hypercore/perp_market.hpp"
#include "exchange/hypercore/types/actions/action.hpp"
#include "exchange/hypercore/types/actions/action_request.hpp"
#include "exchange/hypercore/types/api/basic_order.hpp"
#include "exchange/hypercore/types/api/order_response.hpp"
#include "exchange/hypercore/types/api/user_balance.hpp"
#include "exchange/hypercore/types/api/user_role.hpp"
#include "exchange/hypercore/types/candle.hpp"
#include "exchange/hypercore/types/candle_interval.hpp"
#include "exchange/hypercore/types/clearinghouse_state.hpp"
#include "exchange/hypercore/types/fill.hpp"
#include "platform/net/http_client.hpp"
#include "platform/rt/notify.hpp"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quandrel::hypercore::http {

// The REST endpoint of each network (scheme and host, no path).
std::string_view base_url_for(Chain chain);

inline constexpr std::chrono::seconds kRequestTimeout{10};

template <class T>
using OrderResult = Outcome<std::vector<types::api::OrderResponseStatus>, ActionError<T>>;

class Client;
using ClientHandle = std::shared_ptr<const Client>;

class Client {
public:
    // The client of `chain` at its base address. Fails only when the address does not parse or
    // the HTTP client cannot be made (a configuration fault).
    static Outcome<ClientHandle, std::string> create(Chain chain);

    // For tests only: the client of `chain` at another base address (the loopback fake) with its
    // own HTTP settings (a shorter deadline, the fake's certificate authority).
    static Outcome<ClientHandle, std::string> for_test_endpoint(Chain chain, std::string_view base_url,
                                                                platform::net::HttpClientOptions options);

    Chain chain() const { return chain_; }
    const platform::net::HttpUrl& base_url() const { return base_url_; }
    const platform::net::HttpClientHandle& http() const { return http_; }

    using ExpiresAfter = std::optional<std::chrono::system_clock::time_point>;

    // Success: the answer's statuses, unchanged and in its order (Error entries included).
    platform::rt::Task<OrderResult<types::Cloid>> place(const eth::PrivateKey& signer, types::BatchOrder batch,
                                                        std::uint64_t nonce,
                                                        std::optional<eth::Address> vault_address = std::nullopt,
                                                        ExpiresAfter expires_after = std::nullopt) const;
    platform::rt::Task<OrderResult<types::OidOrCloid>> modify(
        const eth::PrivateKey& signer, types::BatchModify batch, std::uint64_t nonce,
        std::optional<eth::Address> vault_address = std::nullopt, ExpiresAfter expires_after = std::nullopt) const;
    platform::rt::Task<OrderResult<std::uint64_t>> cancel(const eth::PrivateKey& signer, types::BatchCancel batch,
                                                          std::uint64_t nonce,
                                                          std::optional<eth::Address> vault_address = std::nullopt,
                                                          ExpiresAfter expires_after = std::nullopt) const;
    platform::rt::Task<OrderResult<types::Cloid>> cancel_by_cloid(
        const eth::PrivateKey& signer, types::BatchCancelCloid batch, std::uint64_t nonce,
        std::optional<eth::Address> vault_address = std::nullopt, ExpiresAfter expires_after = std::nullopt) const;

    // "/info" queries. The HTTP status is not examined; a body that does not read as the answer
    // fails with "error decoding response body" and the reader's message as its cause.
    platform::rt::Task<Result<types::ClearinghouseState>> clearinghouse_state(
        eth::Address user, std::optional<std::string> dex = std::nullopt) const;
    platform::rt::Task<Result<std::vector<types::api::UserBalance>>> user_balances(eth::Address user) const;
    platform::rt::Task<Result<std::vector<types::Candle>>> candle_snapshot(std::string coin,
                                                                           types::CandleInterval interval,
                                                                           std::uint64_t start_time_ms,
                                                                           std::uint64_t end_time_ms) const;
    // The open orders of `user` on `dex` (the default dex without one).
    platform::rt::Task<Result<std::vector<types::api::BasicOrder>>> open_orders(
        eth::Address user, std::optional<std::string> dex = std::nullopt) const;
    // The fills of `user` from `start_time_ms` to `end_time_ms` (milliseconds since the epoch, both
    // inclusive; without an end, up to the exchange's present). The exchange lists at most 2000
    // fills in one answer, so a full answer may not be the whole range.
    platform::rt::Task<Result<std::vector<types::Fill>>> user_fills_by_time(
        eth::Address user, std::uint64_t start_time_ms, std::optional<std::uint64_t> end_time_ms = std::nullopt) const;
    // What `user` is to the exchange: its own account, an agent (with the approving account), ...
    platform::rt::Task<Result<types::api::UserRole>> user_role(eth::Address user) const;

    // The markets of one builder-deployed dex.
    platform::rt::Task<Result<std::vector<PerpMarket>>> perps_from(Dex dex) const;

    // What the success of an order operation is.
    enum class SuccessKind : std::uint8_t { Order, Cancel };

    Client(Chain chain, platform::net::HttpUrl base_url, platform::net::HttpClientHandle http);

private:
    Chain chain_;
    platform::net::HttpUrl base_url_;
    platform::net::HttpClientHandle http_;
};

// The error text of an answer to a signed action, or none when it is a success of `kind`
// (then `statuses` holds the answer's statuses). Shared by the four order operations.
std::optional<std::string> read_exchange_answer(unsigned status, const std::string& body, Client::SuccessKind kind,
                                                std::vector<types::api::OrderResponseStatus>& statuses);

// Whether a failing answer to a signed action leaves its outcome unknown: a server error (5xx),
// an answer that does not read, or a success of another kind. A refused request (other statuses
// outside 2xx) and the exchange's error message are definite.
bool exchange_answer_outcome_unknown(unsigned status, const std::string& body);

}  // namespace quandrel::hypercore::http
