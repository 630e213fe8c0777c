// The answer of "/exchange": `Response` (ok or err), `OkResponse` (order, cancel or default) and
// the per-order outcome `OrderResponseStatus`.
//
//   {"status":"ok","response":{"type":"order","data":{"statuses":["success",{"resting":{"oid":7}}]}}}
//   {"status":"err","response":"L1 error: ..."}
//
// Both tagged records also read as a two-element array [tag, content]. Debug texts (used in the
// "unexpected response type" message and by callers that log a status) name the variants:
// Ok(Order { statuses: [Success, Resting { oid: 42, cloid: None }] }), Err("..."),
// Filled { total_sz: 0.5, avg_px: 101.25, oid: 42 }, Error("...").
#pragma once

#include "exchange/decimal/decimal.hpp"
#include "exchange/hypercore/types/actions/cloid.hpp"
#include "exchange/json/record.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quandrel::hypercore::types::api {

struct StatusSuccess {
    bool operator==(const StatusSuccess&) const = default;
};
struct StatusResting {
    std::uint64_t oid = 0;       // "oid"
    std::optional<Cloid> cloid;  // "cloid"
    bool operator==(const StatusResting&) const = default;
};
struct StatusFilled {
    Decimal total_sz;        // "totalSz"
    Decimal avg_px;          // "avgPx"
    std::uint64_t oid = 0;   // "oid"
    bool operator==(const StatusFilled&) const = default;
};
struct StatusError {
    std::string message;
    bool operator==(const StatusError&) const = default;
};

// "success" (or {"success":null}), {"resting":{...}}, {"filled":{...}}, {"error":"..."}.
struct OrderResponseStatus {
    std::variant<StatusSuccess, StatusResting, StatusFilled, StatusError> value;
    bool operator==(const OrderResponseStatus&) const = default;
};

struct OkOrder {
    std::vector<OrderResponseStatus> statuses;
    bool operator==(const OkOrder&) const = default;
};
struct OkCancel {
    std::vector<OrderResponseStatus> statuses;
    bool operator==(const OkCancel&) const = default;
};
struct OkDefault {
    bool operator==(const OkDefault&) const = default;
};

// {"type": "order" | "cancel" | "default", "data": ...}.
struct OkResponse {
    std::variant<OkOrder, OkCancel, OkDefault> value;
    bool operator==(const OkResponse&) const = default;
};

// {"status": "ok" | "err", "response": OkResponse | message}.
struct Response {
    std::variant<OkResponse, std::string> value;
    bool is_ok() const { return value.index() == 0; }
    bool operator==(const Response&) const = default;
};

QUANDREL_JSON_READERS(OrderResponseStatus);
QUANDREL_JSON_READERS(OkResponse);
QUANDREL_JSON_READERS(Response);

// A text as a double-quoted literal with \" \\ \n \r \t \0 and \u{..} for other control characters.
std::string debug_quoted(std::string_view text);

std::string debug_text(const OrderResponseStatus& status);
std::string debug_text(const std::vector<OrderResponseStatus>& statuses);  // [a, b]
std::string debug_text(const OkResponse& ok);
std::string debug_text(const Response& response);

}  // namespace quandrel::hypercore::types::api
