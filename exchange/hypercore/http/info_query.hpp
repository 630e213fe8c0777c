// The mechanics of one "/info" query: POST the request's compact JSON to the base URL with the
// path "/info", read the whole body (the status is not examined), decode it as the answer type.
#pragma once

#include "exchange/hypercore/http/error.hpp"
#include "exchange/hypercore/types/api/info_request.hpp"
#include "exchange/json/record.hpp"
#include "platform/net/http_client.hpp"
#include "platform/rt/notify.hpp"

#include <string>
#include <string_view>

namespace quandrel::hypercore::http {

inline constexpr std::string_view kDecodeErrorMessage = "error decoding response body";

// The whole answer body of `request`, or the HTTP layer's error (an invalid-URL error, without
// sending, when `base_url` has no host).
platform::rt::Task<Result<std::string>> post_info(platform::net::HttpUrl base_url,
                                                  platform::net::HttpClientHandle http,
                                                  types::api::InfoRequest request);

// The body read as one T, or "error decoding response body" with the reader's message (and its
// line and column) as the cause.
template <class T>
Result<T> decode_body(std::string_view body) {
    auto r = json::from_text<T>(body);
    if (!r) return Error{std::string(kDecodeErrorMessage), {r.error().to_string()}, Error::Kind::Decode};
    return std::move(r).value();
}

// post_info followed by decode_body.
template <class T>
platform::rt::Task<Result<T>> info_query(platform::net::HttpUrl base_url, platform::net::HttpClientHandle http,
                                         types::api::InfoRequest request) {
    auto body = co_await post_info(std::move(base_url), std::move(http), std::move(request));
    if (!body) co_return std::move(body).error();
    co_return decode_body<T>(*body);
}

}  // namespace quandrel::hypercore::http
