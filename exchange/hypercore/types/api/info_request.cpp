/*
 * Writes the JSON body of an info query from the variant in InfoRequest. The alternative's index
 * picks the type name from a table, and a visitor then adds the keys of that kind to the object
 * to_json has opened. A new kind therefore needs a variant entry, a name at the same position and
 * a visitor overload.
 */
#include "exchange/hypercore/types/api/info_request.hpp"

#include "exchange/json/writer.hpp"

namespace quandrel::hypercore::types::api {

namespace {

// Indexed by kind.index(), so the order must be that of the variant in the header: OrderStatus is
// alternative 7 and finds "orderStatus" at index 7. The compiler does not notice two swapped
// names; queries would then go out under the wrong type.
constexpr std::string_view kTypes[] = {
    "meta",         "spotMeta",       "perpDexs",   "frontendOpenOrders",     "historicalOrders",
    "userFills",    "userFillsByTime", "orderStatus", "spotClearinghouseState", "clearinghouseState",
    "allMids",      "candleSnapshot", "userToMultiSigSigners", "extraAgents", "fundingHistory",
    "vaultDetails", "userVaultEquities", "userRole", "subAccounts",            "userFees",
    "outcomeMeta"};

// Adds keys to an object that is already open and must leave it open, since to_json closes it.
// Kinds without parameters have empty overloads because std::visit needs one for each alternative.
struct Writer {
    json::Writer& w;

    void user(const eth::Address& a) { address("user", a); }
    void address(std::string_view key, const eth::Address& a) {
        w.key(key);
        w.string(a.to_hex());
    }
    // Tests presence, not content: a dex set to an empty string is still written as "". Returning
    // before the key is what leaves an absent one out.
    void opt_text(std::string_view key, const std::optional<std::string>& v) {
        if (!v) return;
        w.key(key);
        w.string(*v);
    }
    void opt_u64(std::string_view key, const std::optional<std::uint64_t>& v) {
        if (!v) return;
        w.key(key);
        w.unsigned_integer(*v);
    }

    void operator()(const info::Meta& m) { opt_text("dex", m.dex); }
    void operator()(const info::SpotMeta&) {}
    void operator()(const info::PerpDexs&) {}
    void operator()(const info::FrontendOpenOrders& r) { user(r.user); opt_text("dex", r.dex); }
    void operator()(const info::HistoricalOrders& r) { user(r.user); }
    void operator()(const info::UserFills& r) { user(r.user); }
    void operator()(const info::UserFillsByTime& r) {
        user(r.user);
        w.key("startTime");
        w.unsigned_integer(r.start_time);
        opt_u64("endTime", r.end_time);
    }
    void operator()(const info::OrderStatus& r) {
        user(r.user);
        w.key("oid");
        // The JSON type tells the two references apart: an exchange order id is written as a
        // number, a client order id as its 34-character string.
        if (auto* oid = std::get_if<std::uint64_t>(&r.oid)) w.unsigned_integer(*oid);
        else w.string(std::get<Cloid>(r.oid).to_string());
    }
    void operator()(const info::SpotClearinghouseState& r) { user(r.user); }
    void operator()(const info::ClearinghouseState& r) { user(r.user); opt_text("dex", r.dex); }
    void operator()(const info::AllMids& r) { opt_text("dex", r.dex); }
    // This kind nests its parameters one level down, as {"type":"candleSnapshot","req":{...}}, so
    // it opens and closes an inner object of its own.
    void operator()(const info::CandleSnapshot& r) {
        w.key("req");
        w.begin_object();
        w.key("coin");
        w.string(r.req.coin);
        w.key("interval");
        w.string(r.req.interval.wire_name());
        w.key("startTime");
        w.unsigned_integer(r.req.start_time);
        w.key("endTime");
        w.unsigned_integer(r.req.end_time);
        w.end_object();
    }
    void operator()(const info::UserToMultiSigSigners& r) { user(r.user); }
    void operator()(const info::ExtraAgents& r) { user(r.user); }
    void operator()(const info::FundingHistory& r) {
        w.key("coin");
        w.string(r.coin);
        w.key("startTime");
        w.unsigned_integer(r.start_time);
        opt_u64("endTime", r.end_time);
    }
    // The vault comes under its own key; "user" follows only when one is given.
    void operator()(const info::VaultDetails& r) {
        address("vaultAddress", r.vault_address);
        if (r.user) user(*r.user);
    }
    void operator()(const info::UserVaultEquities& r) { user(r.user); }
    void operator()(const info::UserRole& r) { user(r.user); }
    void operator()(const info::SubAccounts& r) { user(r.user); }
    void operator()(const info::UserFees& r) { user(r.user); }
    void operator()(const info::OutcomeMeta&) {}
};

}  // namespace

std::string_view InfoRequest::type() const { return kTypes[kind.index()]; }

// The type goes first and the visitor adds the rest: Meta without a dex gives {"type":"meta"}, and
// with dex "abc" it gives {"type":"meta","dex":"abc"}.
std::string InfoRequest::to_json() const {
    json::Writer w;
    w.begin_object();
    w.key("type");
    w.string(type());
    std::visit(Writer{w}, kind);
    w.end_object();
    return std::move(w).take();
}

}  // namespace quandrel::hypercore::types::api
