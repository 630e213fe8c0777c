/*
 * Sends one query through a shared HTTP client and hands back the undecoded body text, so decoding
 * stays a separate step for the caller.
 */
#include "exchange/hypercore/http/info_query.hpp"

namespace quandrel::hypercore::http {

platform::rt::Task<Result<std::string>> post_info(platform::net::HttpUrl base_url,
                                                  platform::net::HttpClientHandle http,
                                                  types::api::InfoRequest request) {
    if (base_url.host.empty()) co_return Error{"builder error", {"URL has no host"}};
    // Arguments of a co_await are named first: g++ 12 mishandles temporaries built inside it.
    auto url = base_url.with_path("/info");
    std::string body = request.to_json();
    auto answer = co_await http->post_json(url, std::move(body));
    // The answer holds either an error or a response; with the error case returned here, the
    // std::get below cannot throw.
    if (auto* e = std::get_if<platform::net::HttpError>(&answer)) co_return Error::from_http(*e);
    co_return std::move(std::get<platform::net::HttpResponse>(answer).body);
}

}  // namespace quandrel::hypercore::http
