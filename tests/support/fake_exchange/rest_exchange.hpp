// The REST side of the loopback fake exchange: POST /info and POST /exchange.
//
// /exchange recovers the signer of each request from its signature (MessagePack of the action as
// sent, nonce, vault and expiry hashed into the agent message of the fake's chain) and answers as
// the exchange does: for a known signer, one status per order ("resting" with a fresh order id,
// or the scripted statuses, or those a responder chose by the action's content) or "success" per
// cancel; for an unknown one
// {"status":"err","response":"L1 error: User or API Wallet 0x... does not exist."}.
// /info answers by the request's "type" with a scripted reply, else with a built-in example.
// Any reply can be delayed, given an error status, or never sent.
//
// Thread-safe: the server thread calls handle(), the test thread scripts and inspects.
#pragma once

#include "exchange/eth/address.hpp"
#include "exchange/hypercore/chain.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fake_exchange {

// An /info "clearinghouseState" answer whose account (of value 1) holds `szi` of `coin` at
// `entry_px`: on cross margin, or with `isolated_leverage` above 0 on an isolated margin of that
// leverage (its value over its margin).
std::string account_state(std::string_view coin, std::string_view szi, std::string_view entry_px,
                          double isolated_leverage = 0.0);

struct RestReply {
    unsigned status = 200;
    std::string content_type = "application/json";
    std::string body;
    std::chrono::milliseconds delay{0};
    bool hang = false;
};

// One request to /exchange as the fake understood it.
struct ExchangeCall {
    std::string body;
    std::string action_type;
    std::optional<quandrel::eth::Address> signer;  // none when the signature did not recover
};

class RestExchange {
public:
    explicit RestExchange(quandrel::hypercore::Chain chain = quandrel::hypercore::Chain::Mainnet);

    // Agent addresses the fake accepts.
    void add_known_signer(const quandrel::eth::Address& signer);
    // The next /exchange answer(s) from a known signer: the whole reply, used once each, in order.
    void push_exchange_reply(RestReply reply);
    // The "statuses" of the next order answer(s) (a JSON array text), used once each.
    void push_statuses(std::string statuses_json);
    // The reply to /info queries of this "type" (kept until replaced).
    void set_info_reply(std::string type, RestReply reply);
    // The next reply to any request, before everything else (used once each, in order).
    void push_any_reply(RestReply reply);
    // Answers the actions of a known signer by their content, before the queued replies: the
    // "statuses" (a JSON array text) of its answer, or none to answer it as without a responder.
    // Called without the fake's lock, so it may script the fake (its account state, say).
    using Responder = std::function<std::optional<std::string>(const ExchangeCall&)>;
    void set_responder(Responder responder);

    RestReply handle(std::string_view method, std::string_view target, std::string_view body);

    std::vector<std::string> info_bodies() const;
    std::vector<ExchangeCall> exchange_calls() const;

    // Built-in /info examples by type.
    static std::optional<std::string> example_info(std::string_view type);

private:
    RestReply exchange(std::string_view body);
    RestReply info(std::string_view body);

    quandrel::hypercore::Chain chain_;
    mutable std::mutex m_;
    std::vector<quandrel::eth::Address> known_;
    std::deque<RestReply> exchange_replies_;
    std::deque<std::string> statuses_;
    std::deque<RestReply> any_replies_;
    Responder responder_;
    std::map<std::string, RestReply, std::less<>> info_replies_;
    std::vector<std::string> info_bodies_;
    std::vector<ExchangeCall> exchange_calls_;
    std::uint64_t next_oid_ = 1000;
};

}  // namespace fake_exchange
