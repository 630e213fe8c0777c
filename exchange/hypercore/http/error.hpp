// The error of an "/info" query or a metadata call: one message and the chain of its causes.
//
//   error decoding response body: missing field `time` at line 1 column 230
//   meta: error sending request for url (https://.../info): operation timed out
#pragma once

#include "exchange/hypercore/http/outcome.hpp"
#include "platform/net/http_client.hpp"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace quandrel::hypercore::http {

struct Error {
    // Where it failed: the request (no connection, TLS, no answer head, time-out), the body,
    // the decoding of the body, or elsewhere (an invalid URL, a rule of the operation).
    enum class Kind : std::uint8_t { Other, Send, Body, Decode };

    std::string message;              // the outermost message
    std::vector<std::string> causes;  // what caused it, outermost first
    Kind kind = Kind::Other;

    // The message alone (the display text).
    const std::string& to_string() const { return message; }
    // The message and every cause, joined by ": ".
    std::string chain() const {
        std::string out = message;
        for (const auto& c : causes) out += ": " + c;
        return out;
    }
    // This error as the cause of a new one with the message `outer`.
    Error wrapped(std::string outer) const {
        Error e{std::move(outer), {message}, kind};
        e.causes.insert(e.causes.end(), causes.begin(), causes.end());
        return e;
    }

    static Error from_http(const platform::net::HttpError& e) {
        Error out{e.message, {}, e.kind == platform::net::HttpError::Kind::Send   ? Kind::Send
                                 : e.kind == platform::net::HttpError::Kind::Body ? Kind::Body
                                                                                  : Kind::Other};
        if (!e.cause.empty()) out.causes.push_back(e.cause);
        return out;
    }

    bool operator==(const Error&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const Error& e) { return os << e.chain(); }

template <class T>
using Result = Outcome<T, Error>;

}  // namespace quandrel::hypercore::http
