// Real-window check of the shell's page side: opens the application's window with the embedded
// page and the real command dispatcher, waits until the page shows its welcome screen (its start-up
// `set_network` was answered), calls `get_config` through the page's bridge, then checks the
// window's minimum size and that the market-price feed's events reach our own page only: the feed
// runs as the program runs it, against a loopback fake exchange, and its "market-prices" event and
// `get_mid_prices` answer go through the real bridge. (The built program's window, title, size and
// drawn page are checked from outside the process by tests/app/program_window_test.cpp.)
//
//   window_probe                               checks; prints one line per check, exits 0 when all hold
//   window_probe --rate SECONDS INTERVAL_MS [COINS]
//                                              streams COINS-coin allMids messages (150 by default)
//                                              every INTERVAL_MS for SECONDS and reports how many
//                                              "market-prices" events the page received, and at
//                                              what rate (0 ms: as fast as the fake can send)
//
// Both need a display; run them under xvfb-run.
#include "app/commands/invoke.hpp"
#include "app/market_feed.hpp"
#include "app/state.hpp"
#include "platform/log.hpp"
#include "platform/shell/shell.hpp"
#include "tests/support/fake_exchange/fake_exchange.hpp"
#include "tests/tools/window_probe_support.hpp"

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

int g_status = 1;
std::shared_ptr<velmora_app::AppState> g_state;
fake_exchange::FakeExchange* g_fake = nullptr;
int g_polls = 0;

struct RateRun {
    int seconds = 0;
    int interval_ms = 0;
    int coins = 150;
};
std::optional<RateRun> g_rate;

constexpr const char* kSubscribe = R"({"method":"subscribe","subscription":{"type":"allMids"}})";

void finish(int status) {
    g_status = status;
    platform::shell::probe::close();
}

// Runs `then` on the main loop once `condition` holds, polling every 20 ms; fails the probe with
// `what` after `limit`.
void when(std::function<bool()> condition, std::function<void()> then, const char* what,
          std::chrono::seconds limit = std::chrono::seconds(30)) {
    struct Wait {
        std::function<bool()> condition;
        std::function<void()> then;
        const char* what;
        Clock::time_point deadline;
    };
    auto* wait = new Wait{std::move(condition), std::move(then), what, Clock::now() + limit};
    g_timeout_add(20, [](gpointer data) -> gboolean {
        auto* w = static_cast<Wait*>(data);
        if (w->condition()) {
            w->then();
        } else if (Clock::now() < w->deadline) {
            return G_SOURCE_CONTINUE;
        } else {
            std::printf("FAIL %s\n", w->what);
            finish(1);
        }
        delete w;
        return G_SOURCE_REMOVE;
    }, wait);
}

bool feed_subscribed() {
    const auto m = g_fake->messages();
    return std::find(m.begin(), m.end(), kSubscribe) != m.end();
}

// One allMids frame of `coins` coins whose prices move with `seq`.
std::string all_mids_frame(int coins, int seq) {
    std::string text = R"({"channel":"allMids","data":{"mids":{)";
    for (int i = 0; i < coins; ++i) {
        if (i) text += ',';
        text += "\"COIN" + std::to_string(i) + "\":\"" + std::to_string(100 + i) + "." + std::to_string(seq % 10000) + "\"";
    }
    return text + "}}}";
}

// A script for the page's top frame: calls `get_mid_prices` through the bridge and returns its
// reply {id, ok, json | error}.
constexpr const char* kGetMidPrices = R"JS(
return await new Promise((resolve) => {
  const id = 900001;
  const onReply = (event) => {
    const reply = JSON.parse(event.detail);
    if (reply.id !== id) return;
    document.removeEventListener('velmora:reply', onReply);
    resolve(reply);
  };
  document.addEventListener('velmora:reply', onReply);
  document.dispatchEvent(new CustomEvent('velmora:invoke', { detail: JSON.stringify({ id, cmd: 'get_mid_prices', args: {} }) }));
});)JS";

void check_events(bool own_page);
void check_minimum_size();

// Two calls a page could make: `set_network` with a NUL inside its argument, whose error comes
// back whole (the NUL and what follows it included), and a call whose detail is no JSON, which is
// answered with an error instead of never.
constexpr const char* kBridgeTexts = R"JS(
return await new Promise((resolve) => {
  const replies = [];
  const onReply = (event) => {
    const reply = JSON.parse(event.detail);
    if (reply.id !== 900002 && reply.id !== null) return;
    replies.push(reply);
    if (replies.length === 2) done();
  };
  // Each reply as one line "id ok error", a NUL in its text shown as <NUL>.
  const done = () => resolve(replies.map((r) => `${r.id} ${r.ok} ${String(r.error).replaceAll('\u0000', '<NUL>')}`));
  document.addEventListener('velmora:reply', onReply);
  setTimeout(done, 10000);
  document.dispatchEvent(new CustomEvent('velmora:invoke', {
    detail: JSON.stringify({ id: 900002, cmd: 'set_network', args: { network: 'testnet\u0000x' } }) }));
  document.dispatchEvent(new CustomEvent('velmora:invoke', { detail: 'not json' }));
});)JS";

void check_bridge_texts() {
    platform::shell::probe::evaluate(kBridgeTexts, [](std::optional<std::string> got) {
        const std::string text = got.value_or("<none>");
        const bool whole = text.find("900002 false unknown network: testnet<NUL>x") != std::string::npos;
        std::printf("%s bridge error text keeps what follows a NUL: %s\n", whole ? "ok" : "FAIL", text.c_str());
        const bool answered = text.find("null false malformed bridge message") != std::string::npos;
        std::printf("%s call that is no JSON is answered with an error: %s\n", answered ? "ok" : "FAIL",
                    text.c_str());
        if (!whole || !answered) g_status = 1;
        check_minimum_size();
    });
}

// On our own page: after the event, `get_mid_prices` answers the same map through the bridge.
void check_mid_prices_command() {
    platform::shell::probe::evaluate(kGetMidPrices, [](std::optional<std::string> got) {
        const std::string text = got.value_or("<none>");
        const bool ok = text.find(R"(\"BTC\":97000.5)") != std::string::npos &&
                        text.find(R"(\"ETH\":3500.0)") != std::string::npos &&
                        text.find(R"("ok":true)") != std::string::npos;
        std::printf("%s get_mid_prices answers the feed's map through the bridge: %s\n", ok ? "ok" : "FAIL",
                    text.c_str());
        if (!ok) g_status = 1;
        platform::shell::probe::load("about:blank");
        g_timeout_add(300, [](gpointer) -> gboolean { check_events(false); return G_SOURCE_REMOVE; }, nullptr);
    });
}

// Reads the events the page now shown has received. Our own page is read again every 100 ms until
// the event is there (10 s at most); a foreign page once, 500 ms after the feed published.
void read_events(bool own_page, int attempt) {
    static bool s_own_page;
    static int s_attempt;
    s_own_page = own_page;
    s_attempt = attempt;
    platform::shell::probe::evaluate("return window.__probe_events;", [](std::optional<std::string> got) {
        const std::string text = got.value_or("<none>");
        const bool delivered = text.find("market-prices") != std::string::npos &&
                               text.find(s_own_page ? R"(\"BTC\":97000.5)" : R"(\"BTC\":97001.5)") != std::string::npos;
        if (s_own_page && !delivered && s_attempt < 100) {
            g_timeout_add(100, [](gpointer) -> gboolean { read_events(true, s_attempt + 1); return G_SOURCE_REMOVE; },
                          nullptr);
            return;
        }
        const bool ok = delivered == s_own_page;
        std::printf("%s event %s on %s page: %s\n", ok ? "ok" : "FAIL", delivered ? "delivered" : "withheld",
                    s_own_page ? "own" : "foreign", text.c_str());
        if (!ok) g_status = 1;
        if (s_own_page) check_mid_prices_command();
        else finish(g_status);
    });
}

// Has the feed publish one allMids message and reports whether the page now shown received its
// event: our own page does, a page the view was navigated to does not.
void check_events(bool own_page) {
    static bool s_own_page;
    s_own_page = own_page;
    platform::shell::probe::evaluate(
        "window.__probe_events = [];"
        "document.addEventListener('velmora:event', (e) => window.__probe_events.push(e.detail));"
        "return location.href;",
        [](std::optional<std::string>) {
            const velmora_app::MidPrices expected =
                s_own_page ? velmora_app::MidPrices{{"BTC", 97000.5}, {"ETH", 3500.0}}
                           : velmora_app::MidPrices{{"BTC", 97001.5}};
            g_fake->send_text(s_own_page ? R"({"channel":"allMids","data":{"mids":{"BTC":"97000.5","ETH":"3500"}}})"
                                         : R"({"channel":"allMids","data":{"mids":{"BTC":"97001.5"}}})");
            // The watch holds the map before the event leaves.
            when([expected] { return g_state->mid_prices.get() == expected; },
                 [] {
                     if (s_own_page) {
                         read_events(true, 0);
                         return;
                     }
                     g_timeout_add(500, [](gpointer) -> gboolean { read_events(false, 0); return G_SOURCE_REMOVE; },
                                   nullptr);
                 },
                 "the feed never published the message");
        });
}

// Asks for a size far below the minimum; the window stops at 960 by 600.
void check_minimum_size() {
    platform::shell::probe::resize(200, 150);
    g_polls = 0;
    g_timeout_add(
        20,
        [](gpointer) -> gboolean {
            const auto info = platform::shell::probe::window_info();
            if (info.width == 1280 && info.height == 800 && ++g_polls < 100) return G_SOURCE_CONTINUE;
            const bool ok = info.width == 960 && info.height == 600;
            std::printf("%s minimum size %dx%d\n", ok ? "ok" : "FAIL", info.width, info.height);
            if (!ok) g_status = 1;
            when(feed_subscribed, [] { check_events(true); }, "the feed never subscribed to allMids");
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

// The rate run: the page counts the "market-prices" events it receives while a thread streams
// allMids messages at the given pace.
void measure_rate() {
    platform::shell::probe::evaluate(
        "window.__mp = { n: 0, first: 0, last: 0, bytes: 0 };"
        "document.addEventListener('velmora:event', (e) => {"
        "  const m = JSON.parse(e.detail); if (m.event !== 'market-prices') return;"
        "  const t = performance.now(); if (!window.__mp.n) window.__mp.first = t;"
        "  window.__mp.last = t; window.__mp.n++; window.__mp.bytes += e.detail.length; });"
        "return 1;",
        [](std::optional<std::string>) {
            static std::atomic<int> s_sent{0};
            static std::atomic<bool> s_done{false};
            static Clock::time_point s_start;
            static Clock::duration s_span{};
            s_start = Clock::now();
            std::thread([] {
                const RateRun run = *g_rate;
                const auto end = s_start + std::chrono::seconds(run.seconds);
                auto next = s_start;
                for (int seq = 0; Clock::now() < end; ++seq) {
                    g_fake->send_text(all_mids_frame(run.coins, seq));
                    ++s_sent;
                    next += std::chrono::milliseconds(run.interval_ms);
                    if (run.interval_ms > 0) std::this_thread::sleep_until(next);
                }
                s_span = Clock::now() - s_start;
                s_done = true;
            }).detach();
            when([] { return s_done.load(); },
                 [] {
                     // Let the last events arrive, then read the page's count.
                     g_timeout_add(2000, [](gpointer) -> gboolean {
                         platform::shell::probe::evaluate("return window.__mp;", [](std::optional<std::string> got) {
                             const double seconds = std::chrono::duration<double>(s_span).count();
                             std::printf("rate coins=%d interval_ms=%d sent=%d in %.2f s (%.1f/s); page: %s\n",
                                         g_rate->coins, g_rate->interval_ms, s_sent.load(), seconds,
                                         s_sent.load() / seconds, got.value_or("<none>").c_str());
                             finish(0);
                         });
                         return G_SOURCE_REMOVE;
                     }, nullptr);
                 },
                 "the rate run never ended", std::chrono::seconds(g_rate->seconds + 60));
        });
}

// Waits for the reply to the probe's own command (see send_command).
void poll_command() {
    platform::shell::probe::evaluate("return window.__probe_reply;", [](std::optional<std::string> got) {
        const std::string text = got.value_or("null");
        if (text == "null" && ++g_polls < 200) {
            g_timeout_add(50, [](gpointer) -> gboolean { poll_command(); return G_SOURCE_REMOVE; }, nullptr);
            return;
        }
        const bool ok = text.find("\"ok\":true") != std::string::npos;
        std::printf("%s page command answered: %s\n", ok ? "ok" : "FAIL", text.c_str());
        if (!ok) g_status = 1;
        check_bridge_texts();
    });
}

// The page's own command bridge, spoken directly: one `get_config` call whose reply the page
// keeps in window.__probe_reply.
void send_command() {
    platform::shell::probe::evaluate(
        "window.__probe_reply = null;"
        "document.addEventListener('velmora:reply', (e) => {"
        "  const r = JSON.parse(e.detail); if (r.id === 987654) window.__probe_reply = r; });"
        "document.dispatchEvent(new CustomEvent('velmora:invoke',"
        "  {detail: JSON.stringify({id: 987654, cmd: 'get_config', args: {}})}));"
        "return true;",
        [](std::optional<std::string>) {
            g_polls = 0;
            poll_command();
        });
}

// Waits until the page shows its welcome screen: the page's start-up handed its network to the
// back end (`set_network`) and the gate moved past "Initializing...".
void poll() {
    platform::shell::probe::evaluate(
        "const h = [...document.querySelectorAll('h1')].map((e) => e.textContent);"
        "return {headings: h, initializing: document.body.textContent.includes('Initializing...'),"
        " bridge: document.documentElement.dataset.velmoraBridge ?? null};",
        [](std::optional<std::string> json) {
            const std::string text = json.value_or("");
            if (text.find("Welcome to Velmora") == std::string::npos) {
                if (++g_polls > 400) {
                    std::printf("FAIL page never showed the welcome screen (last: %s)\n", text.c_str());
                    finish(1);
                    return;
                }
                g_timeout_add(50, [](gpointer) -> gboolean { poll(); return G_SOURCE_REMOVE; }, nullptr);
                return;
            }
            if (g_rate) {
                when(feed_subscribed, measure_rate, "the feed never subscribed to allMids");
                return;
            }
            std::printf("ok page shows the welcome screen: %s\n", text.c_str());
            g_status = 0;
            send_command();
        });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--rate") {
        g_rate = RateRun{std::atoi(argv[2]), std::atoi(argv[3]), argc >= 5 ? std::atoi(argv[4]) : 150};
    }
    platform::log::install();
    fake_exchange::FakeExchange fake;
    g_fake = &fake;
    auto [mid_prices_tx, mid_prices_rx] = platform::rt::watch<velmora_app::MidPrices>(velmora_app::MidPrices{});
    g_state = std::make_shared<velmora_app::AppState>(nullptr, std::move(mid_prices_rx));
    auto tx = std::make_shared<velmora_app::MidPriceSender>(std::move(mid_prices_tx));
    if (!probe_support::run(probe_support::app_shell(g_state)
            .setup([tx, url = fake.ws_url()](platform::shell::AppHandle app) {
                probe_support::start_market_feed(app, std::move(*tx), url);
                g_timeout_add(100, [](gpointer) -> gboolean { poll(); return G_SOURCE_REMOVE; }, nullptr);
            })
            .invoke_handler(velmora_app::commands::invoke_handler))) {
        return 77;
    }
    std::fflush(stdout);
    // The feed and its connection live on the global runtime until the process ends.
    std::_Exit(g_status);
}
