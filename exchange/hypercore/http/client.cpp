/*
 * Sends signed order operations to "/exchange" and read-only queries to "/info". An order
 * operation collects the ids of its batch, signs at once, and hands both to sign_and_send, which
 * posts the body and turns the answer into statuses or an ActionError carrying those ids.
 * read_exchange_answer decides whether the answer is a success, and
 * exchange_answer_outcome_unknown whether a failed action may still have run. Queries wrap their
 * arguments in an InfoRequest and leave sending and decoding to info_query or perp_markets.
 */
#include "exchange/hypercore/http/client.hpp"

#include "exchange/hypercore/http/info_query.hpp"

#include <fmt/format.h>

namespace quandrel::hypercore::http {

namespace api = types::api;
namespace net = platform::net;
using platform::rt::Task;

std::string_view base_url_for(Chain chain) {
    return chain == Chain::Mainnet ? "https://api.hyperliquid.xyz" : "https://api.hyperliquid-testnet.xyz";
}

Client::Client(Chain chain, net::HttpUrl base_url, net::HttpClientHandle http)
    : chain_(chain), base_url_(std::move(base_url)), http_(std::move(http)) {}

namespace {

// Shared by both factories. The address is parsed before the HTTP client is made, so a bad address
// is reported first, and either failure comes back as text with its cause appended.
Outcome<ClientHandle, std::string> make_client(Chain chain, std::string_view base_url, net::HttpClientOptions options) {
    auto url = net::parse_http_url(base_url);
    if (auto* e = std::get_if<std::string>(&url)) return "invalid base URL " + std::string(base_url) + ": " + *e;
    auto http = net::HttpClient::create(std::move(options));
    if (auto* e = std::get_if<std::string>(&http)) return "cannot create the HTTP client: " + *e;
    return ClientHandle(std::make_shared<const Client>(chain, std::get<net::HttpUrl>(std::move(url)).with_path("/"),
                                                       std::get<net::HttpClientHandle>(std::move(http))));
}

// The parameters are taken by value because the coroutine can run after the calling method has
// returned; references to that method's locals would dangle by then.
template <class T>
Task<OrderResult<T>> sign_and_send(net::HttpClientHandle http, net::HttpUrl url,
                                   Fallible<types::ActionRequest> request, std::vector<T> ids,
                                   Client::SuccessKind kind) {
    // A signing failure ends here without a request, and outcome_unknown keeps its default of
    // false because nothing was sent.
    if (!request) co_return ActionError<T>{std::move(ids), request.error()};
    // Arguments of a co_await are named first: g++ 12 mishandles temporaries built inside it.
    std::string body = request->to_json();
    // A signed action is sent once: a copy that reached the exchange before the connection broke
    // may already be executed, so a failure is reported rather than hidden by a resend.
    auto answer = co_await http->post_json(url, std::move(body), /*repeatable=*/false);
    // An invalid URL is the one transport error taken as proof that the request never left. The
    // other kinds mark the outcome unknown, so a caller should not assume that the orders do not
    // exist.
    if (auto* e = std::get_if<net::HttpError>(&answer))
        co_return ActionError<T>{std::move(ids), e->message, e->kind != net::HttpError::Kind::InvalidUrl};
    const auto& res = std::get<net::HttpResponse>(answer);
    std::vector<api::OrderResponseStatus> statuses;
    if (auto err = read_exchange_answer(res.status, res.body, kind, statuses))
        co_return ActionError<T>{std::move(ids), std::move(*err), exchange_answer_outcome_unknown(res.status, res.body)};
    // Reaching this point means the answer was of the expected kind, not that each order was
    // accepted: a status in the list may itself be an error.
    co_return statuses;
}

}  // namespace

// The checks run from the outside in: HTTP status, decoding, the exchange's own error message,
// then the kind of success. `statuses` is written only on the two paths that return no error.
std::optional<std::string> read_exchange_answer(unsigned status, const std::string& body, Client::SuccessKind kind,
                                                std::vector<api::OrderResponseStatus>& statuses) {
    if (status < 200 || status > 299) return fmt::format("HTTP {} {} body={}", status, net::reason_phrase(status), body);
    auto response = json::from_text<api::Response>(body);
    if (!response) return fmt::format("decode failed: {}; body={}", response.error().to_string(), body);
    // A refusal by the exchange can arrive with a 2xx status, so the body must be looked at even
    // then. Its message is passed on unchanged.
    if (auto* message = std::get_if<std::string>(&response->value)) return *message;
    auto& ok = std::get<api::OkResponse>(response->value);
    // The kind asked for picks the one alternative that is accepted. A cancel answer to an order
    // request, or the reverse, falls through to the error at the end.
    if (kind == Client::SuccessKind::Order) {
        if (auto* order = std::get_if<api::OkOrder>(&ok.value)) {
            statuses = std::move(order->statuses);
            return std::nullopt;
        }
    } else if (auto* cancel = std::get_if<api::OkCancel>(&ok.value)) {
        statuses = std::move(cancel->statuses);
        return std::nullopt;
    }
    return "unexpected response type: " + api::debug_text(*response);
}

// Meant for answers that read_exchange_answer has already refused; a success of the right kind
// would also give true here. For example, 503 gives true and 404 gives false, while 200 gives true
// for an unreadable body and false for the exchange's error message.
bool exchange_answer_outcome_unknown(unsigned status, const std::string& body) {
    if (status >= 500) return true;
    if (status < 200 || status > 299) return false;
    // A readable answer is either the exchange's own error message (definite) or a success of
    // another kind than asked for (the action may have run).
    auto response = json::from_text<api::Response>(body);
    return !response || !std::holds_alternative<std::string>(response->value);
}

Outcome<ClientHandle, std::string> Client::create(Chain chain) {
    net::HttpClientOptions options;
    options.timeout = kRequestTimeout;
    return make_client(chain, base_url_for(chain), std::move(options));
}

// Only the address and HTTP settings differ from create: actions are still signed for `chain`.
Outcome<ClientHandle, std::string> Client::for_test_endpoint(Chain chain, std::string_view base_url,
                                                             net::HttpClientOptions options) {
    return make_client(chain, base_url, std::move(options));
}

Task<OrderResult<types::Cloid>> Client::place(const eth::PrivateKey& signer, types::BatchOrder batch,
                                              std::uint64_t nonce, std::optional<eth::Address> vault_address,
                                              ExpiresAfter expires_after) const {
    std::vector<types::Cloid> ids;
    ids.reserve(batch.orders.size());
    // The ids are copied before the batch is moved into the action; afterwards its orders could no
    // longer be relied on. The other three order operations keep the same order of steps.
    for (const auto& o : batch.orders) ids.push_back(o.cloid);
    // Signing happens in this plain method, not in the coroutine, so `signer` is not needed once
    // the call returns.
    auto request =
        types::Action::sign_sync(types::Action{std::move(batch)}, signer, nonce, vault_address, expires_after, chain_);
    return sign_and_send<types::Cloid>(http_, base_url_.with_path("/exchange"), std::move(request), std::move(ids),
                                       SuccessKind::Order);
}

Task<OrderResult<types::OidOrCloid>> Client::modify(const eth::PrivateKey& signer, types::BatchModify batch,
                                                    std::uint64_t nonce, std::optional<eth::Address> vault_address,
                                                    ExpiresAfter expires_after) const {
    std::vector<types::OidOrCloid> ids;
    ids.reserve(batch.modifies.size());
    // An order may be referred to by order id or by Cloid, and the reference is kept in the form
    // the caller gave, so an error prints it as Left(...) or Right(...).
    for (const auto& m : batch.modifies) ids.push_back(m.oid);
    auto request =
        types::Action::sign_sync(types::Action{std::move(batch)}, signer, nonce, vault_address, expires_after, chain_);
    // A modify is expected to be answered like a placement, with order statuses, hence
    // SuccessKind::Order.
    return sign_and_send<types::OidOrCloid>(http_, base_url_.with_path("/exchange"), std::move(request),
                                            std::move(ids), SuccessKind::Order);
}

Task<OrderResult<std::uint64_t>> Client::cancel(const eth::PrivateKey& signer, types::BatchCancel batch,
                                                std::uint64_t nonce, std::optional<eth::Address> vault_address,
                                                ExpiresAfter expires_after) const {
    std::vector<std::uint64_t> ids;
    ids.reserve(batch.cancels.size());
    // These are numeric order ids; cancel_by_cloid is the counterpart for orders known by their
    // Cloid.
    for (const auto& c : batch.cancels) ids.push_back(c.oid);
    auto request =
        types::Action::sign_sync(types::Action{std::move(batch)}, signer, nonce, vault_address, expires_after, chain_);
    return sign_and_send<std::uint64_t>(http_, base_url_.with_path("/exchange"), std::move(request), std::move(ids),
                                        SuccessKind::Cancel);
}

Task<OrderResult<types::Cloid>> Client::cancel_by_cloid(const eth::PrivateKey& signer, types::BatchCancelCloid batch,
                                                        std::uint64_t nonce,
                                                        std::optional<eth::Address> vault_address,
                                                        ExpiresAfter expires_after) const {
    std::vector<types::Cloid> ids;
    ids.reserve(batch.cancels.size());
    for (const auto& c : batch.cancels) ids.push_back(c.cloid);
    auto request =
        types::Action::sign_sync(types::Action{std::move(batch)}, signer, nonce, vault_address, expires_after, chain_);
    return sign_and_send<types::Cloid>(http_, base_url_.with_path("/exchange"), std::move(request), std::move(ids),
                                       SuccessKind::Cancel);
}

// For a coin of a builder-deployed dex, such as "xyz:NVDA", pass the result of dex_of, here "xyz";
// without it the positions in that coin are not in the answer.
Task<Result<types::ClearinghouseState>> Client::clearinghouse_state(eth::Address user,
                                                                    std::optional<std::string> dex) const {
    return info_query<types::ClearinghouseState>(base_url_, http_,
                                                 api::InfoRequest{api::info::ClearinghouseState{user, std::move(dex)}});
}

namespace {
// A free coroutine with its own copies of the URL and the HTTP handle, so the task does not depend
// on the Client staying alive. A member coroutine would keep a pointer to it.
Task<Result<std::vector<api::UserBalance>>> balances_query(net::HttpUrl url, net::HttpClientHandle http,
                                                           eth::Address user) {
    api::InfoRequest request{api::info::SpotClearinghouseState{user}};
    auto answer = co_await info_query<api::Balances>(std::move(url), std::move(http), std::move(request));
    if (!answer) co_return std::move(answer).error();
    // Strips the Balances wrapper so that callers get the plain list.
    co_return std::move(answer->balances);
}
}  // namespace

Task<Result<std::vector<api::UserBalance>>> Client::user_balances(eth::Address user) const {
    return balances_query(base_url_, http_, user);
}

Task<Result<std::vector<types::Candle>>> Client::candle_snapshot(std::string coin, types::CandleInterval interval,
                                                                 std::uint64_t start_time_ms,
                                                                 std::uint64_t end_time_ms) const {
    // The fields are filled by position and both times have the same type, so swapping start and
    // end would still compile.
    api::CandleSnapshotRequest req{std::move(coin), interval, start_time_ms, end_time_ms};
    return info_query<std::vector<types::Candle>>(base_url_, http_,
                                                  api::InfoRequest{api::info::CandleSnapshot{std::move(req)}});
}

Task<Result<std::vector<api::BasicOrder>>> Client::open_orders(eth::Address user,
                                                               std::optional<std::string> dex) const {
    // The request is the FrontendOpenOrders query, although its entries are read as BasicOrder.
    return info_query<std::vector<api::BasicOrder>>(base_url_, http_,
                                                    api::InfoRequest{api::info::FrontendOpenOrders{user, std::move(dex)}});
}

Task<Result<std::vector<types::Fill>>> Client::user_fills_by_time(eth::Address user, std::uint64_t start_time_ms,
                                                                  std::optional<std::uint64_t> end_time_ms) const {
    // Makes one request and does not page: a caller that gets a full answer has to ask again for
    // the rest of the range. A missing end is passed on as missing, not replaced by the local
    // clock.
    return info_query<std::vector<types::Fill>>(
        base_url_, http_, api::InfoRequest{api::info::UserFillsByTime{user, start_time_ms, end_time_ms}});
}

Task<Result<api::UserRole>> Client::user_role(eth::Address user) const {
    return info_query<api::UserRole>(base_url_, http_, api::InfoRequest{api::info::UserRole{user}});
}

Task<Result<std::vector<PerpMarket>>> Client::perps_from(Dex dex) const {
    return perp_markets(base_url_, http_, std::move(dex));
}

}  // namespace quandrel::hypercore::http
