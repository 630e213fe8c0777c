// Real-window run of the dashboard: the application's window with the embedded page and the real
// command table, a returning user's way in, a running engine against the loopback fake exchange.
//
//   dashboard_probe OUT_DIR      prints one line per check ("ok ..." / "FAIL ..."), "shot <path>"
//                                per screenshot saved under OUT_DIR; exits 0 when all hold, 77
//                                when it cannot run here (no display, no private keyring)
//
// What stands in for the world outside the process:
// - the user's wallet: an EIP-1193 provider (also announced by EIP-6963) that a user script puts
//   into the page before its own scripts run; it holds a throw-away address, grants the accounts
//   and answers the chain id; it signs nothing (a returning user's way in needs no signature);
// - the exchange's REST API: the page's requests to the exchange's endpoints are handed to this
//   process through a script message handler and answered by the fake exchange; the back end's
//   engine start and candle history reach the same fake over loopback HTTP (the commands' own
//   test seams); every other request leaving the page is refused and listed;
// - the exchange's streams: three loopback WebSocket fakes (mid prices, the engine's market
//   stream, the account-equity stream);
// - the agent key: generated into an item of this process's own in the private keyring of
//   scripts/with_keyring.sh, never printed;
// - an earlier run: four hours of indicator rows in the database, for the chart's lower pane.
//
// The steps: welcome screen, "Get Started", "Connect Wallet", the test wallet in the wallet kit's
// dialog, the dashboard with a stopped engine (screenshot), its candle chart (screenshot), "Start
// Engine", trades streamed into the engine's market stream until the dashboard's market context
// and indicator tiles show different values twice (screenshot of the running layout), "Stop
// Engine". Screenshots are the X server's pixels of the window. Run it under xvfb-run (see
// tests/app/dashboard_window_test.cpp).
#include "app/commands/args.hpp"
#include "app/commands/engine.hpp"
#include "app/commands/invoke.hpp"
#include "app/commands/market.hpp"
#include "app/engine_start.hpp"
#include "app/market_feed.hpp"
#include "app/state.hpp"
#include "app/telemetry_writer.hpp"
#include "app/wallet.hpp"
#include "exchange/eth/address.hpp"
#include "exchange/eth/private_key.hpp"
#include "exchange/json/value.hpp"
#include "exchange/json/writer.hpp"
#include "platform/shell/shell.hpp"
#include "tests/support/fake_exchange/fake_exchange.hpp"
#include "tests/support/fake_exchange/rest_exchange.hpp"
#include "tests/support/http_server/loopback_http_server.hpp"
#include "tests/tools/window_probe_support.hpp"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace json = quandrel::json;
using namespace probe_support;
using namespace std::chrono_literals;
using velmora_app::commands::Args;
using velmora_app::commands::ArgError;

// Generous: the suite runs in parallel under the sanitizers.
constexpr auto kStepLimit = std::chrono::seconds(90);

struct Probe {
    fs::path out;
    std::shared_ptr<velmora_app::AppState> state;
    std::shared_ptr<fake_exchange::RestExchange> rest;
    std::unique_ptr<test_http::LoopbackHttpServer> http;
    std::unique_ptr<fake_exchange::FakeExchange> prices_ws;  // allMids for the market-price feed
    std::unique_ptr<fake_exchange::FakeExchange> market_ws;  // the engine's market stream
    std::unique_ptr<fake_exchange::FakeExchange> equity_ws;  // the engine's account-equity stream
    std::optional<velmora_app::SecretStore> store;
    std::string master;  // the wallet's address, lower case
    std::string before_trades;  // the rendered values before the first burst
};
Probe* g = nullptr;

// ---- The fake exchange's REST answers ----

std::uint64_t interval_ms(std::string_view interval) {
    struct Entry {
        std::string_view name;
        std::uint64_t ms;
    };
    static constexpr Entry kIntervals[] = {
        {"1m", 60'000},        {"3m", 180'000},       {"5m", 300'000},         {"15m", 900'000},
        {"30m", 1'800'000},    {"1h", 3'600'000},     {"2h", 7'200'000},       {"4h", 14'400'000},
        {"8h", 28'800'000},    {"12h", 43'200'000},   {"1d", 86'400'000},      {"3d", 259'200'000},
        {"1w", 604'800'000},   {"1M", 2'592'000'000},
    };
    for (const auto& e : kIntervals) {
        if (e.name == interval) return e.ms;
    }
    return 0;
}

// A made-up price path: slow waves with a little deterministic noise, the same for every request.
double price_at(std::uint64_t t_ms) {
    const double t = static_cast<double>(t_ms);
    const double noise = static_cast<double>((t_ms / 60'000 * 2654435761u) % 1000) / 1000.0 - 0.5;
    return 97'000.0 + 1'800.0 * std::sin(t / 9.0e7) + 450.0 * std::sin(t / 1.1e7) + 120.0 * std::sin(t / 1.7e6) +
           40.0 * noise;
}

// candleSnapshot: candles of the asked interval over the asked span (the last 5000 at most), as
// the exchange sends them.
std::optional<std::string> candles_for(const json::Value& request) {
    const json::Value* req = request.find("req");
    if (req == nullptr) return std::nullopt;
    const json::Value* coin = req->find("coin");
    const json::Value* interval = req->find("interval");
    const json::Value* start = req->find("startTime");
    const json::Value* end = req->find("endTime");
    if (coin == nullptr || !coin->is_string() || interval == nullptr || !interval->is_string() || start == nullptr ||
        !start->is_number() || end == nullptr || !end->is_number()) {
        return std::nullopt;
    }
    const std::uint64_t step = interval_ms(interval->as_string());
    if (step == 0) return std::nullopt;
    const auto from = static_cast<std::uint64_t>(start->as_number().as_double());
    const auto to = static_cast<std::uint64_t>(end->as_number().as_double());
    std::uint64_t first = (from + step - 1) / step * step;
    if (to >= first && (to - first) / step > 5000) first = to / step * step - 4999 * step;
    json::Writer w;
    w.begin_array();
    for (std::uint64_t t = first; t + step <= to + step && t <= to; t += step) {
        const double open = price_at(t);
        const double close = price_at(t + step);
        const double wick = 15.0 + static_cast<double>((t / step * 40503u) % 60);
        w.begin_object();
        w.key("T");
        w.unsigned_integer(t + step - 1);
        w.key("c");
        w.string(fmt::format("{:.1f}", close));
        w.key("h");
        w.string(fmt::format("{:.1f}", std::max(open, close) + wick));
        w.key("i");
        w.string(interval->as_string());
        w.key("l");
        w.string(fmt::format("{:.1f}", std::min(open, close) - wick * 0.8));
        w.key("n");
        w.unsigned_integer(100 + (t / step) % 50);
        w.key("o");
        w.string(fmt::format("{:.1f}", open));
        w.key("s");
        w.string(coin->as_string());
        w.key("t");
        w.unsigned_integer(t);
        w.key("v");
        w.string(fmt::format("{:.5f}", 5.0 + static_cast<double>((t / step * 7919u) % 400) / 10.0));
        w.end_object();
    }
    w.end_array();
    return std::move(w).take();
}

// One REST request to the fake, from the page or from the back end.
fake_exchange::RestReply answer_rest(std::string_view method, std::string_view target, std::string_view body) {
    if (method == "POST" && target == "/info") {
        if (auto request = json::Value::parse(body)) {
            const json::Value* type = request->find("type");
            if (type != nullptr && type->is_string() && type->as_string() == "candleSnapshot") {
                if (auto candles = candles_for(*request)) return {200, "application/json", *candles};
            }
        }
    }
    return g->rest->handle(method, target, body);
}

// ---- What the page sees of the world ----

// The page's requests to the exchange arrive here as {"path","body"}; the answer is
// {"status","body"}.
gboolean on_exchange_request(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
    std::string path, body;
    if (jsc_value_is_string(value)) {
        gchar* text = jsc_value_to_string(value);
        if (auto message = json::Value::parse(text)) {
            const json::Value* p = message->find("path");
            const json::Value* b = message->find("body");
            if (p != nullptr && p->is_string()) path = p->as_string();
            if (b != nullptr && b->is_string()) body = b->as_string();
        }
        g_free(text);
    }
    const fake_exchange::RestReply answer = answer_rest("POST", path, body);
    json::Writer w;
    w.begin_object();
    w.key("status");
    w.unsigned_integer(answer.status);
    w.key("body");
    w.string(answer.body);
    w.end_object();
    const std::string text = std::move(w).take();
    JSCValue* result = jsc_value_new_string(jsc_value_get_context(value), text.c_str());
    webkit_script_message_reply_return_value(reply, result);
    g_object_unref(result);
    return TRUE;
}

// Put into the page's own script world before its scripts run. %ADDRESS% is the wallet's address.
constexpr const char* kWorldScript = R"JS((() => {
  const ADDRESS = '%ADDRESS%';
  const CHAIN_ID = '0xa4b1';
  const refused = (window.__probeRefused = []);
  const exchanges = ['https://api.hyperliquid.xyz', 'https://api.hyperliquid-testnet.xyz'];
  const ownFetch = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    const url = typeof input === 'string' ? input : input instanceof URL ? input.href : input.url;
    const base = exchanges.find((b) => url.startsWith(b + '/'));
    if (base !== undefined) {
      let body = init && typeof init.body === 'string' ? init.body : '';
      if (!init && input instanceof Request) body = await input.text();
      const reply = JSON.parse(await window.webkit.messageHandlers.velmoraProbe.postMessage(
        JSON.stringify({ path: url.slice(base.length), body })));
      return new Response(reply.body, { status: reply.status, headers: { 'Content-Type': 'application/json' } });
    }
    if (new URL(url, location.href).protocol === 'velmora:') return ownFetch(input, init);
    refused.push(url);
    throw new TypeError('Load failed');
  };
  window.WebSocket = function (url) {
    refused.push(String(url));
    throw new DOMException('refused by the window probe', 'SecurityError');
  };

  let authorized = false;
  const listeners = new Map();
  const rpcError = (code, message) => Object.assign(new Error(message), { code });
  const provider = {
    isVelmoraTestWallet: true,
    async request({ method, params }) {
      switch (method) {
        case 'eth_requestAccounts':
          authorized = true;
          return [ADDRESS];
        case 'eth_accounts':
          return authorized ? [ADDRESS] : [];
        case 'eth_chainId':
          return CHAIN_ID;
        case 'net_version':
          return String(parseInt(CHAIN_ID, 16));
        case 'wallet_requestPermissions':
          authorized = true;
          return [{ parentCapability: 'eth_accounts' }];
        case 'wallet_getPermissions':
          return authorized ? [{ parentCapability: 'eth_accounts' }] : [];
        case 'wallet_revokePermissions':
          authorized = false;
          return null;
        case 'wallet_switchEthereumChain':
          if (params && params[0] && params[0].chainId === CHAIN_ID) return null;
          throw rpcError(4001, 'User rejected the request.');
        default:
          throw rpcError(4200, `the window probe's wallet does not support ${method}`);
      }
    },
    on(event, fn) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(fn);
      return provider;
    },
    removeListener(event, fn) {
      listeners.get(event)?.delete(fn);
      return provider;
    },
  };
  window.ethereum = provider;
  const info = Object.freeze({
    uuid: '0b7e1c52-3f4d-4d8e-9a61-5f0c2d9e7a11',
    name: 'Velmora Test Wallet',
    icon: 'data:image/svg+xml,%3Csvg xmlns="http://www.w3.org/2000/svg" width="8" height="8"/%3E',
    rdns: 'invalid.velmora.testwallet',
  });
  const announce = () =>
    window.dispatchEvent(new CustomEvent('eip6963:announceProvider', { detail: Object.freeze({ info, provider }) }));
  window.addEventListener('eip6963:requestProvider', announce);
  announce();
})();)JS";

// Gives the page the wallet and the exchange of this process, then loads it afresh so both are
// there before its scripts run.
bool install_world() {
    WebKitWebView* view = probe_support::app_view();
    if (view == nullptr) return false;
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
    g_signal_connect(content, "script-message-with-reply-received::velmoraProbe", G_CALLBACK(on_exchange_request),
                     nullptr);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "velmoraProbe", nullptr);
    std::string source = kWorldScript;
    source.replace(source.find("%ADDRESS%"), 9, g->master);
    const std::string allow = std::string(platform::shell::kOrigin) + "/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    platform::shell::probe::load(std::string(platform::shell::kOrigin) + "/index.html");
    return true;
}

// ---- Screenshots ----

bool same_pixels(GdkPixbuf* a, GdkPixbuf* b) {
    if (a == nullptr || b == nullptr) return false;
    if (gdk_pixbuf_get_width(a) != gdk_pixbuf_get_width(b) || gdk_pixbuf_get_height(a) != gdk_pixbuf_get_height(b) ||
        gdk_pixbuf_get_rowstride(a) != gdk_pixbuf_get_rowstride(b)) {
        return false;
    }
    guint la = 0, lb = 0;
    const guint8* pa = gdk_pixbuf_get_pixels_with_length(a, &la);
    const guint8* pb = gdk_pixbuf_get_pixels_with_length(b, &lb);
    return la == lb && std::equal(pa, pa + la, pb);
}

// Saves the window as OUT_DIR/<name> once two captures 250 ms apart agree (the page has stopped
// drawing: the chart's entry animation and the values' tick marks are over), or after 10 s with
// the last one.
void shoot(const std::string& name, std::function<void()> then) {
    struct Shot {
        std::string name;
        std::function<void()> then;
        GdkPixbuf* last = nullptr;
        Clock::time_point deadline;
    };
    auto* shot = new Shot{name, std::move(then), nullptr, Clock::now() + 10s};
    g_timeout_add(250, [](gpointer data) -> gboolean {
        auto* s = static_cast<Shot*>(data);
        GdkPixbuf* now = capture();
        const bool settled = same_pixels(now, s->last);
        if (s->last != nullptr) g_object_unref(s->last);
        s->last = now;
        if (!settled && now != nullptr && Clock::now() < s->deadline) return G_SOURCE_CONTINUE;
        const fs::path path = g->out / s->name;
        if (now == nullptr || !gdk_pixbuf_save(now, path.c_str(), "png", nullptr, nullptr)) {
            std::printf("FAIL could not save %s\n", path.c_str());
            probe_support::set_failed();
        } else {
            std::printf("shot %s%s\n", path.c_str(), settled ? "" : " (page still drawing)");
        }
        std::fflush(stdout);
        if (now != nullptr) g_object_unref(now);
        auto then = std::move(s->then);
        delete s;
        then();
        return G_SOURCE_REMOVE;
    }, shot);
}

// ---- Steps ----

void check_refused();
void stop_engine();
void stream_trades(int round);

// The dashboard's rendered values: the market context and the indicator tiles.
constexpr const char* kRenderedValues =
    "const parts = ['market-context', 'indicator-tiles'].map((id) => {"
    "  const e = document.querySelector(`[data-testid=\"${id}\"]`); return e ? e.innerText : ''; });"
    "return parts.join(' | ').replace(/\\s+/g, ' ');";

std::string frame_time_ms() {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

// One burst of BTC trades around `price`, then the book's best bid and ask around it. Until the
// engine has warmed up (many more trades than a burst), trades alone publish no snapshot; the
// book's update after them does, with the burst's last trade price.
void send_burst(double price) {
    const std::string t = frame_time_ms();
    std::string trades;
    for (int i = 0; i < 12; ++i) {
        if (i) trades += ',';
        const bool buy = i % 3 != 0;
        trades += fmt::format(
            R"({{"coin":"BTC","side":"{}","px":"{:.1f}","sz":"{:.4f}","time":{},"hash":"0x00","tid":{},"users":["0x1111111111111111111111111111111111111111","0x4444444444444444444444444444444444444444"]}})",
            buy ? "B" : "A", price + (buy ? 0.5 : -0.5) + i * 0.1, 0.01 + 0.003 * i, t, std::rand());
    }
    g->market_ws->send_text(R"({"channel":"trades","data":[)" + trades + "]}");
    g->market_ws->send_text(fmt::format(
        R"({{"channel":"bbo","data":{{"coin":"BTC","time":{},"bbo":[{{"px":"{:.1f}","sz":"1.5","n":3}},{{"px":"{:.1f}","sz":"0.8","n":2}}]}}}})",
        t, price + 1.0, price + 2.0));
}

// Streams one burst per round and waits until the dashboard shows its last trade's price and
// values other than before: the running dashboard follows the engine's snapshot.
void stream_trades(int round) {
    static const double kPrices[] = {97'120.0, 97'480.0, 96'910.0};
    const double price = kPrices[round % 3];
    send_burst(price);
    // The burst's last trade is a buy at price + 0.5 + 11 * 0.1.
    const std::string shown = fmt::format("Price ${:.1f}", price + 1.6);
    const std::string seen = g->before_trades;
    until(
        kRenderedValues,
        [seen, shown](const std::string& v) { return v != seen && v.find(shown) != std::string::npos; },
        [round](std::string v) {
            std::printf("ok dashboard follows the engine after trade burst %d: %s\n", round + 1, v.c_str());
            g->before_trades = v;
            if (round + 1 < 2) {
                stream_trades(round + 1);
                return;
            }
            platform::shell::probe::evaluate("document.querySelector('main').scrollTop = 0; return 1;",
                                             [](std::optional<std::string>) { shoot("dashboard-running.png", stop_engine); });
        },
        "the dashboard never showed the trades' price " + shown);
}

void stop_engine() {
    until(click_script("Stop Engine"), is_true,
          [](std::string) {
              until("const d = document.querySelector('[data-testid=\"dashboard\"]');"
                    "return d !== null && d.dataset.running === 'false';",
                    is_true,
                    [](std::string) {
                        std::printf("ok engine stopped from the page\n");
                        check_refused();
                    },
                    "the dashboard never showed the stopped engine again");
          },
          "no Stop Engine button");
}

void check_refused() {
    platform::shell::probe::evaluate("return [...new Set(window.__probeRefused)];", [](std::optional<std::string> got) {
        // The wallet kit's balance reads go to the chains' public endpoints: refused, as is all else
        // that would leave the machine.
        std::printf("info requests refused by the probe: %s\n", got.value_or("<none>").c_str());
        std::fflush(stdout);
        finish(0);
    });
}

void wait_running() {
    until("const d = document.querySelector('[data-testid=\"dashboard\"]');"
          "const e = document.querySelector('[data-testid=\"engine-error\"]');"
          "if (e) return 'error: ' + e.innerText;"
          "return d !== null && d.dataset.running === 'true' && "
          "  (document.querySelector('[data-testid=\"status-chip\"]')?.innerText ?? '');",
          [](const std::string& v) { return v != "false" && v != "\"\"" && !v.empty(); },
          [](std::string v) {
              if (v.find("error: ") != std::string::npos) {
                  fail("the start was refused: " + v);
                  return;
              }
              std::printf("ok engine running, status chip %s\n", v.c_str());
              // The engine's market stream has subscribed to the coin's trades.
              until("return 1;",
                    [](const std::string&) {
                        for (const auto& m : g->market_ws->messages()) {
                            if (m.find(R"("type":"trades")") != std::string::npos) return true;
                        }
                        return false;
                    },
                    [](std::string) {
                        until(kRenderedValues, [](const std::string& v) { return v.find("RSI 1M") != std::string::npos; },
                              [](std::string v) {
                                  g->before_trades = v;
                                  std::printf("info values before trades: %s\n", v.c_str());
                                  stream_trades(0);
                              },
                              "no market context on the running dashboard");
                    },
                    "the engine never subscribed to the trades");
          },
          "the dashboard never showed the running engine");
}

void start_engine() {
    until(click_script("Start Engine"), is_true,
          [](std::string) { wait_running(); },
          "no Start Engine button");
}

void shoot_chart() {
    until("const c = document.querySelector('[data-testid=\"candle-chart\"]');"
          "if (!c) return false; c.scrollIntoView({block: 'start'}); return true;",
          is_true,
          [](std::string) {
              shoot("dashboard-chart.png", [] {
                  platform::shell::probe::evaluate("document.querySelector('main').scrollTop = 0; return 1;",
                                                   [](std::optional<std::string>) { start_engine(); });
              });
          },
          "no candle chart");
}

// Counts the rising (success colour) and falling (destructive colour) candle pixels the chart's
// canvas holds: both panes' drawing, read back from the canvas itself.
constexpr const char* kCandlePixels =
    "const cv = document.querySelector('[data-testid=\"chart-area\"] canvas');"
    "if (!cv || cv.width === 0) return null;"
    "const d = cv.getContext('2d').getImageData(0, 0, cv.width, cv.height).data;"
    "let up = 0, down = 0;"
    "for (let i = 0; i < d.length; i += 4) {"
    "  const [r, g, b] = [d[i], d[i + 1], d[i + 2]];"
    "  if (Math.abs(r - 0x00) < 24 && Math.abs(g - 0xff) < 24 && Math.abs(b - 0x9c) < 24) up++;"
    "  else if (Math.abs(r - 0xff) < 24 && Math.abs(g - 0x71) < 24 && Math.abs(b - 0x6c) < 24) down++;"
    "}"
    "return {up, down};";

bool candles_drawn(const std::string& v) {
    // {"up":N,"down":M}: both kinds of candle on the canvas.
    const auto up = v.find("\"up\":");
    const auto down = v.find("\"down\":");
    if (up == std::string::npos || down == std::string::npos) return false;
    return std::atol(v.c_str() + up + 5) > 200 && std::atol(v.c_str() + down + 7) > 200;
}

void dashboard_stopped() {
    until("const d = document.querySelector('[data-testid=\"dashboard\"]');"
          "if (!d || d.dataset.running !== 'false') return false;"
          "const text = (id) => (document.querySelector(`[data-testid=\"${id}\"]`)?.innerText ?? '').replace(/\\s+/g, ' ');"
          "const count = text('candle-count'), market = text('market-button');"
          "const context = text('market-context'), stats = text('stats-strip');"
          "return /[1-9]/.test(count) && market.includes('max') && context.includes('$97250.5') && "
          "  /trades/i.test(stats) && document.body.innerText.includes('Start Engine') ? "
          "  [count, market, context, stats].join(' / ') : false;",
          [](const std::string& v) { return v != "false" && !v.empty(); },
          [](std::string v) {
              std::printf("ok dashboard with a stopped engine, markets, mid price and statistics loaded: %s\n", v.c_str());
              until(kCandlePixels, candles_drawn,
                    [](std::string pixels) {
                        std::printf("ok candle chart drawn on its canvas (pixels %s)\n", pixels.c_str());
                        shoot("dashboard-stopped.png", shoot_chart);
                    },
                    "the candle chart never drew rising and falling candles");
          },
          "the stopped dashboard never finished loading");
}

void connect_wallet() {
    until(click_script("Get Started"), is_true,
          [](std::string) {
              until(click_script("Connect Wallet"), is_true,
                    [](std::string) {
                        // The wallet kit's dialog lists the announced wallet.
                        until("const d = document.querySelector('[role=\"dialog\"]');"
                              "if (!d) return false;"
                              "const t = [...d.querySelectorAll('button')].find((b) => "
                              "  b.textContent.includes('Velmora Test Wallet'));"
                              "if (!t) return false; t.click(); return true;",
                              is_true,
                              [](std::string) {
                                  std::printf("ok test wallet chosen in the wallet dialog\n");
                                  dashboard_stopped();
                              },
                              "the wallet dialog never listed the test wallet");
                    },
                    "no Connect Wallet button");
          },
          "the welcome screen never showed its Get Started button");
}

// ---- Back end seams ----

velmora_app::engine_task::StartSettings start_settings() {
    velmora_app::engine_task::StartSettings s;
    // A program directory without a ".env" file.
    s.program = g->out / "bin" / "velmora";
    s.client = [url = g->http->base_url()](quandrel::hypercore::Chain chain) {
        platform::net::HttpClientOptions options;
        options.timeout = 20s;
        return quandrel::hypercore::http::Client::for_test_endpoint(chain, url, options);
    };
    s.key_store = g->store;
    kelvane::ingestion::IngestionSettings ingestion;
    ingestion.market.url = g->market_ws->ws_url();
    ingestion.equity.url = g->equity_ws->ws_url();
    s.ingestion = std::move(ingestion);
    return s;
}

platform::rt::Task<void> answer_start(platform::shell::Invocation call, std::string coin, double max_leverage) {
    const velmora_app::commands::engine::EngineStarter starter = [](std::string c, double lev,
                                                                    std::shared_ptr<velmora_app::Database> db) {
        return velmora_app::engine_task::start_engine(std::move(c), lev, std::move(db), start_settings());
    };
    // The task is made first and then awaited: g++ 12 mishandles temporaries inside a co_await.
    auto started = velmora_app::commands::engine::start_bot(call.app, std::move(coin), max_leverage, starter);
    auto error = co_await std::move(started);
    if (error) call.responder.reject(*error);
    else call.responder.resolve_json("null");
}

platform::rt::Task<void> answer_candles(platform::shell::Invocation call, velmora_app::commands::market::CandleQuery query) {
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    velmora_app::commands::market::ClientFactory factory = [url = g->http->base_url()](quandrel::hypercore::Chain chain) {
        platform::net::HttpClientOptions options;
        options.timeout = 20s;
        return quandrel::hypercore::http::Client::for_test_endpoint(chain, url, options);
    };
    auto query_task = velmora_app::commands::market::candle_history(std::move(query), now, std::move(factory));
    auto candles = co_await std::move(query_task);
    if (candles) call.responder.resolve_json(velmora_app::commands::market::to_json(*candles));
    else call.responder.reject(candles.error());
}

// The program's command table, with the three commands that reach outside the machine pointed at
// the fakes: the engine start and the candle history at the fake exchange; the chain balance
// (a JSON-RPC read of a public chain) is refused.
bool invoke(platform::shell::Invocation& call) {
    if (call.command == "start_bot" || call.command == "get_candle_history") {
        try {
            const Args args = Args::parse(call.command, call.args);
            if (call.command == "start_bot") {
                platform::rt::spawn(answer_start(call, args.text("coin"), args.f64("maxLeverage")));
            } else {
                platform::rt::spawn(answer_candles(
                    call, {args.text("coin"), args.text("interval"), args.u32("lookbackHours")}));
            }
        } catch (const ArgError& e) {
            call.responder.reject(e.what());
        }
        return true;
    }
    if (call.command == "check_balance") {
        call.responder.reject("RPC call failed: the window probe reaches no chain");
        return true;
    }
    return velmora_app::commands::invoke_handler(call);
}

}  // namespace

int main(int argc, char** argv) {
    const auto out = probe_support::start(argc, argv, "dashboard_probe", kStepLimit);
    if (!out) return 2;
    const char* keyring_home = std::getenv("VELMORA_TEST_KEYRING");
    const char* home = std::getenv("HOME");
    if (keyring_home == nullptr || *keyring_home == '\0' || home == nullptr || std::string_view(home) != keyring_home) {
        std::printf("SKIP no private test keyring: run through scripts/with_keyring.sh (make test does)\n");
        return 77;
    }
    Probe probe;
    g = &probe;
    probe.out = *out;
    std::error_code ec;
    fs::create_directories(probe.out / "bin", ec);

    auto opened = velmora_app::Database::open(probe.out / "velmora.db");
    if (!opened) {
        std::printf("FAIL database: %s\n", opened.error().message.c_str());
        return 1;
    }
    auto [mid_prices_tx, mid_prices_rx] = platform::rt::watch<velmora_app::MidPrices>(velmora_app::MidPrices{});
    probe.state = std::make_shared<velmora_app::AppState>(std::shared_ptr<velmora_app::Database>(std::move(*opened)),
                                                          std::move(mid_prices_rx));
    probe.rest = std::make_shared<fake_exchange::RestExchange>();
    probe.http = std::make_unique<test_http::LoopbackHttpServer>([](const test_http::Request& req) {
        const fake_exchange::RestReply r = answer_rest(req.method, req.target, req.body);
        test_http::Reply out;
        out.status = r.status;
        out.content_type = r.content_type;
        out.body = r.body;
        return out;
    });
    probe.prices_ws = std::make_unique<fake_exchange::FakeExchange>();
    probe.market_ws = std::make_unique<fake_exchange::FakeExchange>();
    probe.equity_ws = std::make_unique<fake_exchange::FakeExchange>();

    // A returning user: the agent key in this process's own keyring item, its address stored, the
    // exchange knowing it as the wallet's agent.
    probe.store.emplace("velmora-test-" + std::to_string(::getpid()) + "-dashboard-probe", "agent_private_key");
    auto agent = velmora_app::wallet::generate_and_store_wallet(*probe.state->db, *probe.store);
    if (!agent) {
        std::printf("SKIP the agent key could not be stored: %s\n", agent.error().c_str());
        return 77;
    }
    const auto master_key = quandrel::eth::PrivateKey::generate();
    probe.master = quandrel::eth::Address(master_key.address()).to_checksum();
    for (auto& c : probe.master) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    probe.rest->set_info_reply("userRole", {200, "application/json",
                                            R"({"role":"agent","data":{"user":")" + probe.master + "\"}}"});
    std::printf("info agent %s, wallet %s\n", agent->to_checksum().c_str(), probe.master.c_str());

    // An earlier run's telemetry: the indicators of the last four hours, one row a minute, written
    // by the run's own writer, for the chart's indicator pane.
    const auto now_us = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    for (int minute = 240; minute > 0; --minute) {
        kelvane::telemetry::IndicatorSnapshot s;
        s.timestamp = now_us - static_cast<std::uint64_t>(minute) * 60'000'000;
        const double x = minute / 240.0 * 6.283;
        s.price = price_at(s.timestamp / 1000);
        s.cdm.cdm_momentum = 0.35 * std::sin(3 * x);
        s.vpin.vpin_rolling = 0.45 + 0.15 * std::sin(x + 1.0);
        s.flow.flow_imb_1m = 0.5 + 0.25 * std::sin(2 * x + 0.5);
        s.obi.obi_weighted_imbalance = 0.3 * std::cos(5 * x);
        if (auto written = velmora_app::telemetry_writer::write_indicators(*probe.state->db, s, "BTC"); !written) {
            std::printf("FAIL earlier run's indicators not written\n");
            return 1;
        }
    }

    auto tx = std::make_shared<velmora_app::MidPriceSender>(std::move(mid_prices_tx));
    const bool ran = probe_support::run(probe_support::app_shell(probe.state)
            .setup([tx, url = probe.prices_ws->ws_url()](platform::shell::AppHandle app) {
                probe_support::start_market_feed(app, std::move(*tx), url);
                if (!install_world()) {
                    fail("no window with a web view");
                    return;
                }
                // Mid prices for the dashboard's price column while the engine is stopped.
                g_timeout_add(1000, [](gpointer) -> gboolean {
                    if (g->prices_ws->sessions() > 0) {
                        g->prices_ws->send_text(R"({"channel":"allMids","data":{"mids":{"BTC":"97250.5","ETH":"3501.2"}}})");
                    }
                    return G_SOURCE_CONTINUE;
                }, nullptr);
                connect_wallet();
            })
            .invoke_handler(invoke));
    (void)probe.store->remove();
    if (!ran) return 77;
    // The feed, the engine's tasks and their connections live on the global runtime until the
    // process ends.
    probe_support::end("dashboard probe");
}
