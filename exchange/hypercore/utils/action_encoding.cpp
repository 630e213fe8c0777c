/*
 * Turns an Action into compact JSON or MessagePack through one set of templates, so both forms
 * hold the same keys in the same order. write_action opens the map, writes the type tag and visits
 * the payload with PayloadWriter; nested orders, signatures and inner actions go through the
 * write_ helpers. JsonSink and MsgpackSink give those templates one interface over two different
 * writers. The MessagePack bytes are hashed for signing, so a changed key, key order or decimal
 * text changes the signature too.
 */
#include "exchange/hypercore/utils/action_encoding.hpp"

#include "exchange/msgpack/writer.hpp"

namespace quandrel::hypercore::utils {

using namespace types;

namespace {

// The JSON side of the walk. Entry counts are needed by MessagePack only.
class JsonSink {
public:
    explicit JsonSink(json::Writer& w) : w_(w) {}

    void begin_map(std::size_t) { w_.begin_object(); }
    void end_map() { w_.end_object(); }
    void begin_array(std::size_t) { w_.begin_array(); }
    void end_array() { w_.end_array(); }
    void key(std::string_view name) { w_.key(name); }
    void str(std::string_view text) { w_.string(text); }
    void uint(std::uint64_t value) { w_.unsigned_integer(value); }
    void boolean(bool value) { w_.boolean(value); }
    void nil() { w_.null(); }

private:
    // Held by reference, so the caller's writer must outlive the sink and receives the output
    // directly.
    json::Writer& w_;
};

// The MessagePack side of the walk. A map or array is announced by its entry count and has no
// closing mark, so the end calls do nothing. A count that differs from the entries written makes a
// decoder take later bytes for the wrong container, while the JSON form would still look right.
class MsgpackSink {
public:
    explicit MsgpackSink(std::vector<std::uint8_t>& out) : w_(out) {}

    void begin_map(std::size_t n) { w_.map_header(n); }
    void end_map() {}
    void begin_array(std::size_t n) { w_.array_header(n); }
    void end_array() {}
    void key(std::string_view name) { w_.key(name); }
    void str(std::string_view text) { w_.str(text); }
    void uint(std::uint64_t value) { w_.uint(value); }
    void boolean(bool value) { w_.boolean(value); }
    void nil() { w_.nil(); }

private:
    msgpack::Writer w_;
};

template <class Sink>
void write_cloid(Sink& s, const Cloid& c) { s.str(c.to_string()); }

// The order type is a map with a single key, limit or trigger, whose value holds the settings. The
// else branch relies on Trigger being the only other alternative, since std::get throws on a
// mismatch.
template <class Sink>
void write_order_type(Sink& s, const OrderTypePlacement& t) {
    s.begin_map(1);
    if (const auto* limit = std::get_if<Limit>(&t)) {
        s.key("limit");
        s.begin_map(1);
        s.key("tif");
        s.str(to_string(limit->tif));
        s.end_map();
    } else {
        const auto& trigger = std::get<Trigger>(t);
        s.key("trigger");
        s.begin_map(3);
        s.key("isMarket");
        s.boolean(trigger.is_market);
        s.key("triggerPx");
        s.str(decimal_normalized(trigger.trigger_px));
        s.key("tpsl");
        s.str(to_string(trigger.tpsl));
        s.end_map();
    }
    s.end_map();
}

template <class Sink>
void write_order(Sink& s, const OrderRequest& o) {
    // An all-zero cloid stands for no client id: the key is left out instead of being sent as
    // zeros. The test is made once and used twice, so the header (7 with c, 6 without) agrees with
    // the entries that follow.
    const bool with_cloid = !o.cloid.is_zero();
    s.begin_map(with_cloid ? 7 : 6);
    s.key("a");
    s.uint(o.asset);
    s.key("b");
    s.boolean(o.is_buy);
    s.key("p");
    s.str(decimal_normalized(o.limit_px));
    s.key("s");
    s.str(decimal_normalized(o.sz));
    s.key("r");
    s.boolean(o.reduce_only);
    s.key("t");
    write_order_type(s, o.order_type);
    if (with_cloid) {
        s.key("c");
        write_cloid(s, o.cloid);
    }
    s.end_map();
}

// The header takes its length from the vector, so the callback must write exactly one complete
// value per item.
template <class Sink, class T, class F>
void write_list(Sink& s, const std::vector<T>& items, F&& each) {
    s.begin_array(items.size());
    for (const auto& item : items) each(item);
    s.end_array();
}

template <class Sink>
void write_signature(Sink& s, const Signature& sig) {
    s.begin_map(3);
    s.key("r");
    s.str(u256_text(sig.r));
    s.key("s");
    s.str(u256_text(sig.s));
    s.key("v");
    s.uint(sig.v);
    s.end_map();
}

// Declared ahead because the calls are mutually recursive: a multi-signature payload can hold a
// whole action, which is written by write_action again.
template <class Sink>
void write_action(Sink& s, const Action& action);

// Writes three entries but no map header, so the caller must open the map first. write_action
// opens one of 4 to make room for type; the MultiSigAction overload of write_msgpack opens one of
// 3.
template <class Sink>
void write_multi_sig_fields(Sink& s, const MultiSigAction& m) {
    s.key("signatureChainId");
    s.str(m.signature_chain_id);
    s.key("signatures");
    write_list(s, m.signatures, [&](const Signature& sig) { write_signature(s, sig); });
    s.key("payload");
    s.begin_map(3);
    s.key("multiSigUser");
    s.str(m.payload.multi_sig_user);
    s.key("outerSigner");
    s.str(m.payload.outer_signer);
    s.key("action");
    if (m.payload.action) {
        write_action(s, *m.payload.action);
    } else {
        // A missing inner action is written as nil, because the payload map has already promised
        // three entries.
        s.nil();
    }
    s.end_map();
}

// The two leading entries shared by the user-signed payloads. They are part of each such payload's
// count: UsdSendAction has these two plus destination, amount and time, hence 5.
template <class Sink>
void write_user_head(Sink& s, const std::string& signature_chain_id, Chain chain) {
    s.key("signatureChainId");
    s.str(signature_chain_id);
    s.key("hyperliquidChain");
    s.str(to_string(chain));
}

// Writes the entries of one payload into the map that write_action has opened. Each count overload
// must match the keys its operator() writes; when a field is added, change both. Key order belongs
// to the hashed form, so entries can't be rearranged freely.
template <class Sink>
struct PayloadWriter {
    Sink& s;

    // Number of payload keys (the map also holds "type").
    static std::size_t count(const BatchOrder&) { return 2; }
    static std::size_t count(const BatchModify&) { return 1; }
    static std::size_t count(const BatchCancel&) { return 1; }
    static std::size_t count(const BatchCancelCloid&) { return 1; }
    // The count follows the same test as the writer below: without a time the action is just its
    // type tag.
    static std::size_t count(const ScheduleCancel& c) { return c.time ? 1 : 0; }
    static std::size_t count(const UsdSendAction&) { return 5; }
    static std::size_t count(const SendAssetAction&) { return 9; }
    static std::size_t count(const SpotSendAction&) { return 6; }
    static std::size_t count(const EvmUserModify&) { return 1; }
    static std::size_t count(const ApproveAgent&) { return 5; }
    static std::size_t count(const ConvertToMultiSigUser&) { return 4; }
    static std::size_t count(const UpdateIsolatedMargin&) { return 3; }
    static std::size_t count(const VaultTransfer&) { return 3; }
    static std::size_t count(const MultiSigAction&) { return 3; }
    static std::size_t count(const Noop&) { return 0; }

    void operator()(const BatchOrder& b) {
        s.key("orders");
        write_list(s, b.orders, [&](const OrderRequest& o) { write_order(s, o); });
        s.key("grouping");
        s.str(to_string(b.grouping));
    }
    void operator()(const BatchModify& b) {
        s.key("modifies");
        write_list(s, b.modifies, [&](const Modify& m) {
            s.begin_map(2);
            s.key("oid");
            // The same key carries either a number, for an exchange order id, or text, for a
            // client id, depending on which alternative the variant holds.
            if (const auto* oid = std::get_if<std::uint64_t>(&m.oid)) {
                s.uint(*oid);
            } else {
                write_cloid(s, std::get<Cloid>(m.oid));
            }
            s.key("order");
            write_order(s, m.order);
            s.end_map();
        });
    }
    void operator()(const BatchCancel& b) {
        s.key("cancels");
        write_list(s, b.cancels, [&](const Cancel& c) {
            s.begin_map(2);
            s.key("a");
            s.uint(c.asset);
            s.key("o");
            s.uint(c.oid);
            s.end_map();
        });
    }
    void operator()(const BatchCancelCloid& b) {
        s.key("cancels");
        write_list(s, b.cancels, [&](const CancelByCloid& c) {
            s.begin_map(2);
            s.key("asset");
            s.uint(c.asset);
            s.key("cloid");
            write_cloid(s, c.cloid);
            s.end_map();
        });
    }
    void operator()(const ScheduleCancel& c) {
        if (c.time) {
            s.key("time");
            s.uint(*c.time);
        }
    }
    void operator()(const UsdSendAction& a) {
        write_user_head(s, a.signature_chain_id, a.hyperliquid_chain);
        s.key("destination");
        s.str(serialize_address_as_hex(a.destination));
        s.key("amount");
        // Transfer amounts use Decimal::to_string, unlike prices and sizes, which go through
        // decimal_normalized.
        s.str(a.amount.to_string());
        s.key("time");
        s.uint(a.time);
    }
    void operator()(const SendAssetAction& a) {
        write_user_head(s, a.signature_chain_id, a.hyperliquid_chain);
        s.key("destination");
        s.str(serialize_address_as_hex(a.destination));
        s.key("sourceDex");
        s.str(a.source_dex);
        s.key("destinationDex");
        s.str(a.destination_dex);
        s.key("token");
        s.str(a.token);
        s.key("amount");
        s.str(a.amount.to_string());
        s.key("fromSubAccount");
        s.str(a.from_sub_account);
        s.key("nonce");
        s.uint(a.nonce);
    }
    void operator()(const SpotSendAction& a) {
        write_user_head(s, a.signature_chain_id, a.hyperliquid_chain);
        s.key("destination");
        s.str(serialize_address_as_hex(a.destination));
        s.key("token");
        s.str(a.token);
        s.key("amount");
        s.str(a.amount.to_string());
        s.key("time");
        s.uint(a.time);
    }
    void operator()(const EvmUserModify& a) {
        s.key("using_big_blocks");
        s.boolean(a.using_big_blocks);
    }
    void operator()(const ApproveAgent& a) {
        write_user_head(s, a.signature_chain_id, a.hyperliquid_chain);
        s.key("agentAddress");
        s.str(serialize_address_as_hex(a.agent_address));
        s.key("agentName");
        // agentName is written even when there is no name, as nil, so the count stays 5 in both
        // cases.
        if (a.agent_name) {
            s.str(*a.agent_name);
        } else {
            s.nil();
        }
        s.key("nonce");
        s.uint(a.nonce);
    }
    void operator()(const ConvertToMultiSigUser& a) {
        write_user_head(s, a.signature_chain_id, a.hyperliquid_chain);
        s.key("signers");
        // The signers go in as one string that itself contains JSON text, not as a nested map, so
        // the JSON form escapes the inner quotes.
        s.str(serialize_signers_as_json(a.signers));
        s.key("nonce");
        s.uint(a.nonce);
    }
    void operator()(const UpdateIsolatedMargin& a) {
        s.key("asset");
        s.uint(a.asset);
        s.key("isBuy");
        s.boolean(a.is_buy);
        s.key("ntli");
        s.uint(a.ntli);
    }
    void operator()(const VaultTransfer& a) {
        s.key("vaultAddress");
        s.str(serialize_address_as_hex(a.vault_address));
        s.key("isDeposit");
        s.boolean(a.is_deposit);
        s.key("usd");
        s.uint(a.usd);
    }
    void operator()(const MultiSigAction& a) { write_multi_sig_fields(s, a); }
    void operator()(const Noop&) {}
};

// The count is needed before the first entry, so the payload is visited twice: once to count, once
// to write. The added 1 is the type key: a UsdSendAction gives 1 + 5 = 6, and a Noop gives 1 + 0 =
// 1.
template <class Sink>
void write_action(Sink& s, const Action& action) {
    const std::size_t n = 1 + std::visit([](const auto& p) { return PayloadWriter<Sink>::count(p); }, action.payload);
    s.begin_map(n);
    s.key("type");
    s.str(action.type());
    std::visit(PayloadWriter<Sink>{s}, action.payload);
    s.end_map();
}

}  // namespace

void write_json(const Action& action, json::Writer& out) {
    JsonSink sink(out);
    write_action(sink, action);
}

void write_json(const Signature& signature, json::Writer& out) {
    JsonSink sink(out);
    write_signature(sink, signature);
}

std::string to_json(const Action& action) {
    json::Writer out;
    write_json(action, out);
    return std::move(out).take();
}

void write_msgpack(const Action& action, std::vector<std::uint8_t>& out) {
    MsgpackSink sink(out);
    write_action(sink, action);
}

std::vector<std::uint8_t> to_msgpack(const Action& action) {
    std::vector<std::uint8_t> out;
    // Only a starting capacity; a longer action makes the vector grow.
    out.reserve(128);
    write_msgpack(action, out);
    return out;
}

// There is no type entry here, so the header is the bare 3 that write_multi_sig_fields fills.
// Passing the same data as an Action would give a map of 4 and therefore another hash.
void write_msgpack(const MultiSigAction& action, std::vector<std::uint8_t>& out) {
    MsgpackSink sink(out);
    sink.begin_map(3);
    write_multi_sig_fields(sink, action);
}

std::string decimal_normalized(const Decimal& value) { return value.to_normalized_string(); }

std::string serialize_address_as_hex(const eth::Address& address) { return address.to_hex(); }

std::string serialize_signers_as_json(const SignersConfig& signers) {
    // This is the four-letter text null, which ConvertToMultiSigUser then carries as a string
    // value and not as nil; the threshold is dropped in this case.
    if (signers.authorized_users.empty()) return "null";
    json::Writer out;
    out.begin_object();
    out.key("authorizedUsers");
    out.begin_array();
    for (const auto& user : signers.authorized_users) out.string(serialize_address_as_hex(user));
    out.end_array();
    out.key("threshold");
    out.unsigned_integer(signers.threshold);
    out.end_object();
    return std::move(out).take();
}

}  // namespace quandrel::hypercore::utils
