/*
 * Answers HTTP requests to the fake exchange in memory and keeps a record of what arrived. Each
 * request enters through handle(), which notes it, gives any queued catch-all reply first, and
 * otherwise passes POST bodies on to exchange() or info(). exchange() rebuilds the signed bytes
 * from the JSON to learn who signed, then picks its answer in a fixed order: rejection, responder,
 * queued whole reply, queued statuses, generated statuses. The scripts, the recorded calls and the
 * order id counter are shared between threads under m_, which is released while a responder runs.
 */
#include "tests/support/fake_exchange/rest_exchange.hpp"

#include "exchange/hypercore/types/signature.hpp"
#include "exchange/hypercore/utils/hex.hpp"
#include "exchange/hypercore/utils/signing.hpp"
#include "exchange/json/value.hpp"
#include "exchange/msgpack/writer.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace fake_exchange {

namespace json = quandrel::json;
namespace utils = quandrel::hypercore::utils;
using quandrel::eth::Address;

namespace {

// The MessagePack form of a JSON value as the exchange hashes it: keys in the order sent,
// integers as integers, strings, booleans and null as themselves.
bool to_msgpack(const json::Value& v, quandrel::msgpack::Writer& w) {
    // Returns false as soon as one nested value has no encoding, which can leave half an action in
    // the writer, so the caller must drop the buffer on failure.
    switch (v.kind()) {
        case json::Value::Kind::Null: w.nil(); return true;
        case json::Value::Kind::Bool: w.boolean(v.as_bool()); return true;
        case json::Value::Kind::String: w.str(v.as_string()); return true;
        case json::Value::Kind::Number: {
            const auto& n = v.as_number();
            // The sign decides the encoding, because the bytes are hashed and a different form of
            // the same number would give another signer. A number that is neither U64 nor I64,
            // such as 1.5, fails the whole action; the exchange's decimals have to arrive as
            // strings.
            if (n.kind == json::Number::Kind::U64) w.uint(n.u);
            else if (n.kind == json::Number::Kind::I64) w.sint(n.i);
            else return false;
            return true;
        }
        case json::Value::Kind::Array:
            // MessagePack puts the element count before the elements, so the header is written
            // first, and exactly that many values must follow.
            w.array_header(v.as_array().size());
            for (const auto& e : v.as_array())
                if (!to_msgpack(e, w)) return false;
            return true;
        case json::Value::Kind::Object:
            w.map_header(v.as_object().size());
            for (const auto& m : v.as_object()) {
                w.key(m.key);
                if (!to_msgpack(m.value, w)) return false;
            }
            return true;
    }
    return false;
}

// A 256-bit value from "0x" and up to 64 hex digits.
std::optional<std::array<std::uint8_t, 32>> u256(const json::Value* v) {
    if (!v || !v->is_string()) return std::nullopt;
    std::string digits = v->as_string();
    if (digits.rfind("0x", 0) == 0) digits = digits.substr(2);
    if (digits.empty() || digits.size() > 64) return std::nullopt;
    // Zeros go on the left so that the numeric value is kept when leading zeros were trimmed by
    // the sender: "0x1" becomes 63 zeros and a 1, which puts 1 in the last of the 32 bytes. The
    // padding also gives the decoder a fixed, even number of digits.
    digits = std::string(64 - digits.size(), '0') + digits;
    auto bytes = utils::from_hex(digits);
    if (!bytes) return std::nullopt;
    std::array<std::uint8_t, 32> out{};
    std::copy(bytes->begin(), bytes->end(), out.begin());
    return out;
}

// Recomputes the digest the client should have signed and derives the address from it and the
// signature. Recovery does not compare against an expected key: if the action, nonce, vault,
// expiry or chain differs from what was signed, the usual result is some other address rather than
// none. The caller's lookup among the known signers is therefore what accepts or rejects a
// request.
std::optional<Address> recover(const json::Value& req, quandrel::hypercore::Chain chain) {
    const json::Value* action = req.find("action");
    const json::Value* nonce = req.find("nonce");
    const json::Value* sig = req.find("signature");
    if (!action || !nonce || !sig || !nonce->is_number() || nonce->as_number().kind != json::Number::Kind::U64)
        return std::nullopt;
    std::vector<std::uint8_t> packed;
    quandrel::msgpack::Writer w(packed);
    if (!to_msgpack(*action, w)) return std::nullopt;
    std::optional<quandrel::eth::Address> vault;
    // A missing or null vaultAddress means the hash is made without a vault. A string that is no
    // address stops the recovery instead of being hashed as if it were absent.
    if (const json::Value* va = req.find("vaultAddress"); va && va->is_string()) {
        auto a = Address::from_hex(va->as_string());
        if (!a) return std::nullopt;
        vault = *a;
    }
    std::optional<std::uint64_t> expires;
    if (const json::Value* ea = req.find("expiresAfter"); ea && ea->is_number()) expires = ea->as_number().u;
    auto cid = utils::connection_id(packed, nonce->as_number().u, vault, expires);
    auto digest = utils::agent_digest(cid, chain);
    quandrel::hypercore::types::Signature s;
    auto r = u256(sig->find("r"));
    auto ss = u256(sig->find("s"));
    const json::Value* v = sig->find("v");
    if (!r || !ss || !v || !v->is_number()) return std::nullopt;
    s.r = *r;
    s.s = *ss;
    s.v = v->as_number().u;
    auto who = utils::recover_signer(digest, s);
    if (!who) return std::nullopt;
    return Address(*who);
}

// Wraps a body as an immediate HTTP 200. The exchange's own errors also travel this way, with
// "status":"err" inside the body.
RestReply json_reply(std::string body) { return RestReply{200, "application/json", std::move(body)}; }

}  // namespace

RestExchange::RestExchange(quandrel::hypercore::Chain chain) : chain_(chain) {}

void RestExchange::add_known_signer(const Address& signer) {
    std::lock_guard lk(m_);
    known_.push_back(signer);
}
void RestExchange::push_exchange_reply(RestReply reply) {
    std::lock_guard lk(m_);
    exchange_replies_.push_back(std::move(reply));
}
// The queue is not tied to an action type, so a cancel takes the next entry just as an order does.
// Entries stay queued while a responder or a queued whole reply supplies the answer.
void RestExchange::push_statuses(std::string statuses_json) {
    std::lock_guard lk(m_);
    statuses_.push_back(std::move(statuses_json));
}
void RestExchange::set_info_reply(std::string type, RestReply reply) {
    std::lock_guard lk(m_);
    info_replies_.insert_or_assign(std::move(type), std::move(reply));
}
void RestExchange::push_any_reply(RestReply reply) {
    std::lock_guard lk(m_);
    any_replies_.push_back(std::move(reply));
}
void RestExchange::set_responder(Responder responder) {
    std::lock_guard lk(m_);
    responder_ = std::move(responder);
}

// Returns a copy made under the lock, so the test can walk it while the server thread goes on
// recording.
std::vector<std::string> RestExchange::info_bodies() const {
    std::lock_guard lk(m_);
    return info_bodies_;
}
std::vector<ExchangeCall> RestExchange::exchange_calls() const {
    std::lock_guard lk(m_);
    return exchange_calls_;
}

RestReply RestExchange::handle(std::string_view method, std::string_view target, std::string_view body) {
    {
        // This lock covers only the inner block: exchange() and info() lock m_ themselves, and a
        // std::mutex must not be locked twice by one thread.
        std::lock_guard lk(m_);
        if (target == "/info") info_bodies_.emplace_back(body);
        // A queued catch-all reply comes before the method and path checks, so it also replaces a
        // 405 or 404. The body is not parsed on this path, so an /exchange call is recorded with
        // an empty action type and no signer.
        if (!any_replies_.empty()) {
            RestReply r = std::move(any_replies_.front());
            any_replies_.pop_front();
            if (target == "/exchange") exchange_calls_.push_back({std::string(body), "", std::nullopt});
            return r;
        }
    }
    if (method != "POST") return RestReply{405, "text/plain", "Method Not Allowed"};
    if (target == "/exchange") return exchange(body);
    if (target == "/info") return info(body);
    return RestReply{404, "text/plain", "Not Found"};
}

RestReply RestExchange::info(std::string_view body) {
    auto req = json::Value::parse(body);
    const json::Value* type = req ? req->find("type") : nullptr;
    if (!type || !type->is_string())
        return RestReply{422, "text/plain", "Failed to deserialize the JSON body into the target type"};
    std::lock_guard lk(m_);
    // A scripted reply hides the built-in example of the same type. It is returned as a copy, so
    // it serves every later query too.
    if (auto it = info_replies_.find(type->as_string()); it != info_replies_.end()) return it->second;
    if (auto example = example_info(type->as_string())) return json_reply(*example);
    return RestReply{422, "text/plain", "Failed to deserialize the JSON body into the target type"};
}

RestReply RestExchange::exchange(std::string_view body) {
    auto req = json::Value::parse(body);
    ExchangeCall call{std::string(body), "", std::nullopt};
    // A body without an action type is still recorded before the 422, so a test can see what the
    // client sent.
    if (!req || !req->find("action") || !req->find("action")->find("type")) {
        std::lock_guard lk(m_);
        exchange_calls_.push_back(call);
        return RestReply{422, "text/plain", "Failed to deserialize the JSON body into the target type"};
    }
    const json::Value& action = *req->find("action");
    call.action_type = action.find("type")->is_string() ? action.find("type")->as_string() : "";
    call.signer = recover(*req, chain_);

    // The lock is taken only now, after parsing and signature recovery, which need no shared
    // state. It is a unique_lock because it has to be released around the responder call.
    std::unique_lock lk(m_);
    exchange_calls_.push_back(call);
    bool known = call.signer && std::find(known_.begin(), known_.end(), *call.signer) != known_.end();
    // Rejection comes before all scripted answers, so a call from an unknown signer uses up none
    // of them. When no address could be recovered, the message carries the zero address.
    if (!known) {
        std::string who = call.signer ? call.signer->to_hex() : std::string("0x0000000000000000000000000000000000000000");
        return json_reply(R"({"status":"err","response":"L1 error: User or API Wallet )" + who + R"( does not exist."})");
    }
    const bool is_cancel = call.action_type == "cancel" || call.action_type == "cancelByCloid";
    // Places a JSON array text in the success envelope without checking it. For a cancel,
    // ["success"] becomes
    // {"status":"ok","response":{"type":"cancel","data":{"statuses":["success"]}}}; every other
    // action type is labelled "order".
    const auto answer = [&](const std::string& statuses) {
        return json_reply(R"({"status":"ok","response":{"type":")" + std::string(is_cancel ? "cancel" : "order") +
                          R"(","data":{"statuses":)" + statuses + "}}}");
    };
    // The responder is copied under the lock and called without it, so it can call the setters,
    // which lock m_, without deadlock, and can be replaced meanwhile. If it returns none, the
    // queues are read after relocking, so replies it has just pushed can already apply to this
    // call.
    if (Responder responder = responder_) {
        lk.unlock();
        if (auto statuses = responder(call)) return answer(*statuses);
        lk.lock();
    }
    if (!exchange_replies_.empty()) {
        RestReply r = std::move(exchange_replies_.front());
        exchange_replies_.pop_front();
        return r;
    }
    std::string statuses;
    if (!statuses_.empty()) {
        statuses = std::move(statuses_.front());
        statuses_.pop_front();
    } else {
        const json::Value* list = action.find(is_cancel ? "cancels" : call.action_type == "batchModify" ? "modifies" : "orders");
        statuses = "[";
        // A missing or non-array list counts as empty and yields "[]".
        std::size_t n = list && list->is_array() ? list->as_array().size() : 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (i) statuses += ",";
            if (is_cancel) {
                statuses += "\"success\"";
                continue;
            }
            const json::Value& o = list->as_array()[i];
            // A batchModify entry holds its order one level down, under "order"; in the other
            // lists the entry is the order itself.
            const json::Value* order = call.action_type == "batchModify" ? o.find("order") : &o;
            const json::Value* cloid = order ? order->find("c") : nullptr;
            // Ids rise across calls and are never reused. On a new fake, two orders of which the
            // first has "c":"0xab" give
            // [{"resting":{"oid":1000,"cloid":"0xab"}},{"resting":{"oid":1001}}].
            statuses += R"({"resting":{"oid":)" + std::to_string(next_oid_++);
            if (cloid && cloid->is_string()) statuses += R"(,"cloid":")" + cloid->as_string() + "\"";
            statuses += "}}";
        }
        statuses += "]";
    }
    return answer(statuses);
}

std::optional<std::string> RestExchange::example_info(std::string_view type) {
    // Built once, on the first call, and never changed, so it needs no lock. std::less<> allows
    // the lookup by string_view without making a std::string.
    static const std::map<std::string, std::string, std::less<>> examples = {
        {"meta",
         R"({"universe":[{"name":"BTC","szDecimals":5,"maxLeverage":50},{"name":"ETH","szDecimals":4,"maxLeverage":50},)"
         R"({"name":"HPOS","szDecimals":0,"maxLeverage":3,"onlyIsolated":true},)"
         R"({"name":"LOOM","szDecimals":1,"maxLeverage":3,"isDelisted":true,"marginMode":"strictIsolated","onlyIsolated":true}],)"
         R"("marginTables":[[50,{"description":"","marginTiers":[{"lowerBound":"0.0","maxLeverage":50}]}]],"collateralToken":0})"},
        {"spotMeta",
         R"({"tokens":[{"name":"USDC","szDecimals":8,"weiDecimals":8,"index":0,"tokenId":"0x6d1e7cde53ba9467b783cb7c530ce054","isCanonical":true,"evmContract":null,"fullName":null},)"
         R"({"name":"PURR","szDecimals":0,"weiDecimals":5,"index":1,"tokenId":"0xc1fb593aeffbeb02f85e0308e9956a90","isCanonical":true,"evmContract":null,"fullName":null}],)"
         R"("universe":[{"name":"PURR/USDC","tokens":[1,0],"index":0,"isCanonical":true}]})"},
        {"perpDexs",
         R"([null,{"name":"test","fullName":"test dex","deployer":"0x5e89b26d8d66da9888c835c9bfcc2aa51813e152","oracleUpdater":null,"feeRecipient":null,)"
         R"("assetToStreamingOiCap":[["COIN1","100000.0"]],"assetToFundingMultiplier":[["COIN1","1.0"]]}])"},
        {"clearinghouseState",
         R"({"assetPositions":[{"position":{"coin":"ETH","cumFunding":{"allTime":"514.085417","sinceChange":"0.0","sinceOpen":"0.0"},)"
         R"("entryPx":"2986.3","leverage":{"rawUsd":"-95.059824","type":"isolated","value":20},"liquidationPx":"2866.26936529",)"
         R"("marginUsed":"4.967826","maxLeverage":50,"positionValue":"100.02765","returnOnEquity":"-0.0026789","szi":"0.0335",)"
         R"("unrealizedPnl":"-0.0134"},"type":"oneWay"}],"crossMaintenanceMarginUsed":"0.0",)"
         R"("crossMarginSummary":{"accountValue":"13104.514502","totalMarginUsed":"0.0","totalNtlPos":"0.0","totalRawUsd":"13104.514502"},)"
         R"("marginSummary":{"accountValue":"13109.482328","totalMarginUsed":"4.967826","totalNtlPos":"100.02765","totalRawUsd":"13009.454678"},)"
         R"("time":1708622398623,"withdrawable":"13104.514502"})"},
        {"spotClearinghouseState",
         R"({"balances":[{"coin":"USDC","token":0,"hold":"0.0","total":"14.625485","entryNtl":"0.0"},)"
         R"({"coin":"PURR","token":1,"hold":"0","total":"2000","entryNtl":"1234.56"}]})"},
        {"candleSnapshot",
         R"([{"T":1681924499999,"c":"29258.0","h":"29309.0","i":"15m","l":"29250.0","n":189,"o":"29295.0","s":"BTC","t":1681923600000,"v":"0.98639"}])"},
        {"frontendOpenOrders",
         R"([{"coin":"BTC","isPositionTpsl":false,"isTrigger":false,"limitPx":"29792.0","oid":91490942,"orderType":"Limit",)"
         R"("origSz":"5.0","reduceOnly":false,"side":"A","sz":"5.0","timestamp":1681247412573,"triggerCondition":"N/A","triggerPx":"0.0"}])"},
        {"userFillsByTime",
         R"([{"closedPnl":"0.0","coin":"AVAX","crossed":false,"dir":"Open Long",)"
         R"("hash":"0xa166e3fa63c25663024b03f2e0da011a00307e4017465df020210d3d432e7cb8","oid":90542681,"px":"18.435",)"
         R"("side":"B","startPosition":"26.86","sz":"93.53","time":1681222254710,"fee":"0.01","feeToken":"USDC",)"
         R"("builderFee":"0.01","tid":118906512037719}])"},
    };
    auto it = examples.find(type);
    if (it == examples.end()) return std::nullopt;
    return it->second;
}

std::string account_state(std::string_view coin, std::string_view szi, std::string_view entry_px,
                          double isolated_leverage) {
    // With isolated margin, marginUsed stays "1" and positionValue is set to the leverage, so
    // value over margin gives it exactly: 2.5 yields a positionValue of 2.5, while the integer
    // leverage field is cut to 2. Zero or less means cross margin with fixed figures.
    const bool isolated = isolated_leverage > 0.0;
    // Doubled braces are fmt's escape for literal JSON braces. The arguments fill the placeholders
    // in order, so szi comes last, and the strings are inserted unescaped, so they must be valid
    // inside JSON quotes.
    return fmt::format(
        R"({{"assetPositions":[{{"position":{{"coin":"{}","cumFunding":{{"allTime":"0","sinceChange":"0","sinceOpen":"0"}},)"
        R"("entryPx":"{}","leverage":{{"type":"{}","value":{}}},"liquidationPx":null,"marginUsed":"1","maxLeverage":50,)"
        R"("positionValue":"{}","returnOnEquity":"0","szi":"{}","unrealizedPnl":"0"}},"type":"oneWay"}}],)"
        R"("crossMaintenanceMarginUsed":"0","crossMarginSummary":{{"accountValue":"1","totalMarginUsed":"0","totalNtlPos":"0","totalRawUsd":"1"}},)"
        R"("marginSummary":{{"accountValue":"1","totalMarginUsed":"0","totalNtlPos":"0","totalRawUsd":"1"}},"time":1,"withdrawable":"1"}})",
        coin, entry_px, isolated ? "isolated" : "cross", isolated ? static_cast<unsigned>(isolated_leverage) : 20u,
        isolated ? isolated_leverage : 1.0, szi);
}

}  // namespace fake_exchange
