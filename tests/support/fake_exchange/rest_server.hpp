// The REST fake served over loopback HTTP: a RestExchange behind a LoopbackHttpServer.
#pragma once

#include "tests/support/fake_exchange/rest_exchange.hpp"
#include "tests/support/http_server/loopback_http_server.hpp"

#include <memory>

namespace fake_exchange {

class RestServer {
public:
    explicit RestServer(quandrel::hypercore::Chain chain = quandrel::hypercore::Chain::Mainnet)
        : exchange_(std::make_shared<RestExchange>(chain)),
          server_([ex = exchange_](const test_http::Request& req) {
              RestReply r = ex->handle(req.method, req.target, req.body);
              test_http::Reply out;
              out.status = r.status;
              out.content_type = r.content_type;
              out.body = r.body;
              out.delay = r.delay;
              out.hang = r.hang;
              return out;
          }) {}

    RestExchange& exchange() { return *exchange_; }
    test_http::LoopbackHttpServer& http() { return server_; }
    std::string base_url() const { return server_.base_url(); }

private:
    std::shared_ptr<RestExchange> exchange_;
    test_http::LoopbackHttpServer server_;
};

}  // namespace fake_exchange

#include "tests/support/fake_exchange/fake_exchange.hpp"

namespace fake_exchange {

// Serves `rest` as the HTTP side of the WebSocket fake (so one fake, ws and wss included, answers
// both the streams and the REST endpoints).
inline void attach_rest(FakeExchange& fake, std::shared_ptr<RestExchange> rest) {
    fake.set_http_handler([rest](const HttpRequest& req) {
        RestReply r = rest->handle(req.method, req.target, req.body);
        HttpResponse out;
        out.status = static_cast<int>(r.status);
        out.content_type = r.content_type;
        out.body = r.body;
        out.delay = r.delay;
        out.hang = r.hang;
        return out;
    });
}

}  // namespace fake_exchange
