// The engine start: the ".env" rules, the base directory, the check that the trading key may act
// for the account, and whole starts against the loopback fake exchange through start_bot.
#include "tests/app/engine_road.hpp"

namespace velmora_app {
namespace {

using namespace road;
using engine_task::approval_refusal;
using engine_task::base_directory;
using engine_task::parse_env_text;

TEST(EngineStartEnv, LinesByTheFileRules) {
    struct Case {
        std::string text;
        std::map<std::string, std::string, std::less<>> want;
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {"A=1\nB = two words \n", {{"A", "1"}, {"B", "two words"}}},
        {"A=\"quoted\"\nB=\"x=y\"\nC='single'\nD=\n", {{"A", "quoted"}, {"B", "x=y"}, {"C", "'single'"}, {"D", ""}}},
        {"A=1\r\nB=2\r\n", {{"A", "1"}, {"B", "2"}}},
        {"# comment\n #K=v\nno equals\n\n   =v\nA=1 # kept\n", {{"A", "1 # kept"}}},
        {"A=1\nA=2", {{"A", "2"}}},
        {"A=b\0c\nB=2\nK\0=v\n"s, {{"B", "2"}}},
        {"export A=1\nB=$A\n", {{"export A", "1"}, {"B", "$A"}}},
        {"A=\"\"\"x\"\"\n", {{"A", "x"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_env_text(c.text), c.want) << c.text;
}

TEST(EngineStartEnv, FileGoesToTheOverlayNotTheEnvironment) {
    testing::TempDir dir;
    std::ofstream(dir.path() / ".env") << "VELMORA_TEST_OVERLAY=\"from file\"\n";
    ::unsetenv("VELMORA_TEST_OVERLAY");
    engine_task::load_env_file(dir.path());
    EXPECT_EQ(platform::env::get("VELMORA_TEST_OVERLAY"), "from file");
    EXPECT_EQ(std::getenv("VELMORA_TEST_OVERLAY"), nullptr);
    // Not UTF-8: skipped, the overlay stays.
    std::ofstream(dir.path() / ".env") << "VELMORA_TEST_OVERLAY=\xff\n";
    engine_task::load_env_file(dir.path());
    EXPECT_EQ(platform::env::get("VELMORA_TEST_OVERLAY"), "from file");
    platform::env::set_overlay({});
}

TEST(EngineStartBaseDir, TargetDirectoriesByWholeComponents) {
    struct Case {
        std::string program;
        std::string want;
    };
    const Case cases[] = {
        {"/opt/app/target/release/velmora", "/opt/app"},
        {"/opt/app/target/debug/velmora", "/opt/app"},
        {"/opt/app/mytarget/release/velmora", "/opt/app/mytarget/release"},
        {"/opt/app/target/releases/velmora", "/opt/app/target/releases"},
        {"/usr/bin/velmora", "/usr/bin"},
    };
    for (const auto& c : cases) EXPECT_EQ(base_directory(std::filesystem::path(c.program)).string(), c.want) << c.program;
    EXPECT_EQ(base_directory(std::nullopt), std::filesystem::current_path());
}

TEST(EngineStartApproval, KeyMustActForTheAccount) {
    const auto key = *eth::Address::from_hex("0x1111111111111111111111111111111111111111");
    const auto account = *eth::Address::from_hex("0xabcdefabcdefabcdefabcdefabcdefabcdefabcd");
    using quandrel::hypercore::types::api::UserRole;
    using quandrel::hypercore::types::api::UserRoleData;
    struct Case {
        const char* name;
        eth::Address key;
        UserRole role;
        bool allowed;
    };
    const Case cases[] = {
        {"own key", account, UserRole{"user", std::nullopt}, true},
        {"approved agent", key, UserRole{"agent", UserRoleData{"0xABCDEFabcdefABCDEFabcdefabcdefabcdefabcd", {}}}, true},
        {"agent of another", key, UserRole{"agent", UserRoleData{"0x2222222222222222222222222222222222222222", {}}}, false},
        {"missing", key, UserRole{"missing", std::nullopt}, false},
        {"agent without user", key, UserRole{"agent", std::nullopt}, false},
        {"sub-account", key, UserRole{"subAccount", UserRoleData{{}, account.to_hex()}}, false},
    };
    for (const auto& c : cases) {
        const auto refusal = approval_refusal(c.key, account, c.role);
        EXPECT_EQ(!refusal.has_value(), c.allowed) << c.name;
        if (refusal) {
            EXPECT_EQ(*refusal, "trading key " + c.key.to_checksum() + " is not an approved agent of account " +
                                    account.to_checksum());
        }
    }
}


TEST_F(EngineStartRun, MarketResolutionTexts) {
    save_master();
    write_env(std::string("PRIVATE_KEY=") + kEnvKey + "\n");
    rest_.exchange().set_info_reply("userRole", {200, "application/json",
                                                  std::string(R"({"role":"agent","data":{"user":")") + kMaster + "\"}}"});
    struct Case {
        std::string coin;
        std::string want;
    };
    const Case cases[] = {
        {"btc", "failed to start engine: coin 'btc' not found in Hyperliquid perp universe"},
        {"nodex:BTC", "failed to start engine: HIP-3 DEX 'nodex' not found"},
        {"test:NOPE", "failed to start engine: coin 'test:NOPE' not found in HIP-3 DEX 'test'"},
        {":BTC", "failed to start engine: HIP-3 DEX '' not found"},
    };
    for (const auto& c : cases) EXPECT_EQ(start(c.coin), c.want) << c.coin;
    EXPECT_FALSE(rt::block_on(runtime_, commands::engine::get_status(*state_)).running);
    EXPECT_TRUE(rest_.exchange().exchange_calls().empty());
}

TEST_F(EngineStartRun, ApprovalCheckOfTheEnvironmentKey) {
    save_master();
    write_env(std::string("PRIVATE_KEY=\"") + kEnvKey + "\"\n");
    const auto key_address = eth::Address(eth::PrivateKey::from_hex(kEnvKey)->address());
    const auto refused = "failed to start engine: trading key " + key_address.to_checksum() +
                         " is not an approved agent of account " + eth::Address::from_hex(kMaster)->to_checksum();
    struct Case {
        const char* name;
        fake_exchange::RestReply reply;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"another account", {200, "application/json", R"({"role":"agent","data":{"user":"0x3333333333333333333333333333333333333333"}})"}, refused},
        {"missing", {200, "application/json", R"({"role":"missing"})"}, refused},
        {"failed query", {200, "application/json", "not json"}, std::string("failed to start engine: error decoding response body")},
    };
    for (const auto& c : cases) {
        rest_.exchange().set_info_reply("userRole", c.reply);
        EXPECT_EQ(start("BTC"), c.want) << c.name;
        EXPECT_FALSE(rt::block_on(runtime_, commands::engine::get_status(*state_)).running) << c.name;
    }
    // The key itself is in no log line and no error.
    for (const auto& e : logs_.events()) {
        EXPECT_EQ(e.message.find(kEnvKey + 2), std::string::npos);
        for (const auto& f : e.fields) EXPECT_EQ(f.value.find(kEnvKey + 2), std::string::npos);
    }
    // Approved by the master: the start goes on.
    rest_.exchange().set_info_reply(
        "userRole", {200, "application/json", std::string(R"({"role":"agent","data":{"user":")") + kMaster + "\"}}"});
    EXPECT_EQ(start("BTC"), std::nullopt);
    EXPECT_TRUE(logs_.contains("loaded trading key from environment", "velmora_app::engine_task"));
    EXPECT_FALSE(rt::block_on(runtime_, commands::engine::get_status(*state_)).signal_only);
    stop();
}

TEST_F(EngineStartRun, InvalidEnvironmentKeyFailsWithoutDetail) {
    save_master();
    write_env("PRIVATE_KEY=0x1234\n");
    EXPECT_EQ(start("BTC"), "failed to start engine: PRIVATE_KEY must be a valid hex private key");
}

// A run without an approved key stays signal-only: switching it to live trading through the
// command table is refused with the cause, and the engine never hears of it.
TEST_F(EngineStartRun, RandomKeyRunsSignalOnlyAndRefusesLiveTrading) {
    save_master();
    ASSERT_EQ(start("BTC"), std::nullopt);
    EXPECT_TRUE(logs_.contains("no agent wallet or PRIVATE_KEY — using random key, trading disabled"));
    const std::string signal_only_status = R"({"running":true,"signal_only":true,"coin":"BTC","uptime_secs":)";
    EXPECT_EQ(call("get_status", "{}").rfind(signal_only_status, 0), 0u);
    // No approval asked for a key nobody approved.
    EXPECT_TRUE(info_bodies_of("userRole").empty());

    EXPECT_EQ(call("set_signal_only", R"({"enabled":false})"),
              "error: live trading refused: this run has no approved trading key (agent wallet not loaded: no agent "
              "private key stored; PRIVATE_KEY not set), so its orders would be signed by a random key no account "
              "approved; it stays signal-only");
    EXPECT_EQ(call("get_status", "{}").rfind(signal_only_status, 0), 0u);
    EXPECT_EQ(call("set_signal_only", R"({"enabled":true})"), "null");
    ASSERT_TRUE(eventually([&] { return count("signal_only mode changed") >= 2; }));
    for (const auto& e : logs_.events()) {
        if (e.message != "signal_only mode changed") continue;
        ASSERT_EQ(e.fields.size(), 1u);
        EXPECT_EQ(e.fields[0].value, "true");
    }
    stop();
}

TEST_F(EngineStartRun, StoredKeyFullRun) {
    save_master();
    auto generated = wallet::generate_and_store_wallet(*state_->db, store_);
    ASSERT_TRUE(generated) << generated.error();
    rest_.exchange().set_info_reply(
        "userRole", {200, "application/json", std::string(R"({"role":"agent","data":{"user":")") + kMaster + "\"}}"});
    // Equity from the account state's cross-margin value; the fake's ETH position is adopted.
    ASSERT_EQ(start("ETH"), std::nullopt);
    EXPECT_TRUE(logs_.contains("loaded agent wallet from DB"));
    EXPECT_TRUE(logs_.contains("using master wallet for data queries"));
    EXPECT_TRUE(logs_.contains("resolved asset index"));
    EXPECT_TRUE(logs_.contains("adopting existing exchange position on startup"));
    EXPECT_TRUE(logs_.contains("RSI14 processors warmed up from historical candle data"));
    bool equity_logged = false;
    for (const auto& e : logs_.events()) {
        if (e.message != "fetched account equity") continue;
        ASSERT_EQ(e.fields.size(), 1u);
        EXPECT_EQ(e.fields[0].value, "13104.514502");
        equity_logged = true;
    }
    EXPECT_TRUE(equity_logged);
    // Main-dex reads carry no dex.
    for (const auto& b : info_bodies_of("clearinghouseState")) EXPECT_EQ(b.find("\"dex\""), std::string::npos) << b;
    EXPECT_EQ(info_bodies_of("candleSnapshot").size(), 4u);
    // Trades arrive: the live snapshot changes.
    ASSERT_TRUE(ws_.wait_until(
        [&] {
            for (const auto& m : ws_.messages()) {
                if (m.find(R"("type":"trades")") != std::string::npos) return true;
            }
            return false;
        },
        30s));
    const auto before = rt::block_on(runtime_, commands::snapshot::get_live_snapshot(*state_));
    ASSERT_TRUE(before);
    ws_.send_text(R"({"channel":"bbo","data":{"coin":"ETH","time":1765000100000,"bbo":[{"px":"2999.0","sz":"1.0","n":1},{"px":"3001.0","sz":"1.0","n":1}]}})");
    ws_.send_text(R"({"channel":"trades","data":[{"coin":"ETH","side":"B","px":"3000.5","sz":"0.1","time":1765000100001,"hash":"0x00","tid":1,"users":["0x1111111111111111111111111111111111111111","0x4444444444444444444444444444444444444444"]}]})");
    ASSERT_TRUE(eventually([&] {
        auto live = rt::block_on(runtime_, commands::snapshot::get_live_snapshot(*state_));
        return live && live->timestamp != before->timestamp;
    }));
    stop();
    EXPECT_FALSE(rt::block_on(runtime_, commands::engine::get_status(*state_)).running);
}

TEST_F(EngineStartRun, DexMarketReadsItsDex) {
    save_master();
    rest_.exchange().set_info_reply(
        "meta", {200, "application/json",
                 R"({"universe":[{"name":"test:COIN1","szDecimals":2,"maxLeverage":10}],"marginTables":[],"collateralToken":0})"});
    // The account state fails: equity from the spot USDC balance, nothing adopted.
    rest_.exchange().set_info_reply("clearinghouseState", {500, "text/plain", "boom"});
    ASSERT_EQ(start("test:COIN1"), std::nullopt);
    EXPECT_TRUE(logs_.contains("failed to fetch account state"));
    EXPECT_TRUE(logs_.contains("using spot USDC balance as initial equity"));
    const auto account = info_bodies_of("clearinghouseState");
    ASSERT_FALSE(account.empty());
    for (const auto& b : account) EXPECT_NE(b.find(R"("dex":"test")"), std::string::npos) << b;
    // The equity stream subscribes on the dex.
    ASSERT_TRUE(equity_ws_.wait_until(
        [&] {
            for (const auto& m : equity_ws_.messages()) {
                if (m.find("clearinghouseState") != std::string::npos && m.find(R"("dex":"test")") != std::string::npos)
                    return true;
            }
            return false;
        },
        30s));
    stop();
}

}  // namespace
}  // namespace velmora_app

namespace velmora_app {
namespace {


TEST_F(EngineStartRun, EquityAndItsFallbacks) {
    save_master();
    struct Case {
        const char* name;
        fake_exchange::RestReply account;
        fake_exchange::RestReply spot;
        const char* equity;
        bool spot_line;
    };
    const auto spot = [](const char* total) {
        return json_reply(std::string(R"({"balances":[{"coin":"PURR","token":1,"hold":"0","total":"9","entryNtl":"0"},)") +
                          R"({"coin":"USDC","token":0,"hold":"0","total":")" + total + R"(","entryNtl":"0"}]})");
    };
    const Case cases[] = {
        {"cross value", json_reply(account_state("100", "250", "300")), spot("1"), "250.0", false},
        {"cross value 0", json_reply(account_state("100", "0", "300")), spot("1"), "300.0", false},
        {"withdrawable larger", json_reply(account_state("400", "250", "300")), spot("1"), "400.0", false},
        {"all 0, spot USDC", json_reply(account_state("0", "0", "0")), spot("57.5"), "57.5", true},
        {"failed account, spot USDC", {500, "text/plain", "down"}, spot("12"), "12.0", true},
        {"all 0, spot 0", json_reply(account_state("0", "0", "0")), spot("0"), "0.0", false},
        {"all 0, no USDC", json_reply(account_state("0", "0", "0")), json_reply(R"({"balances":[]})"), "0.0", false},
        {"all 0, spot fails", json_reply(account_state("0", "0", "0")), {500, "text/plain", "down"}, "0.0", false},
    };
    for (const auto& c : cases) {
        rest_.exchange().set_info_reply("clearinghouseState", c.account);
        rest_.exchange().set_info_reply("spotClearinghouseState", c.spot);
        logs_.clear();
        ASSERT_EQ(start("BTC"), std::nullopt) << c.name;
        EXPECT_EQ(last_field(logs_, "fetched account equity", "initial_equity"), c.equity) << c.name;
        EXPECT_EQ(logs_.contains("using spot USDC balance as initial equity"), c.spot_line) << c.name;
        stop();
    }
}

TEST_F(EngineStartRun, AdoptionOfTheCoinsPosition) {
    save_master();
    struct Case {
        const char* name;
        std::string positions;
        std::optional<std::string> direction;
        std::optional<std::string> size;
    };
    const Case cases[] = {
        {"another coin only", "[" + position("ETH", "1.5", "\"3000\"") + "]", std::nullopt, std::nullopt},
        {"size 0 first", "[" + position("BTC", "0", "\"3000\"") + "," + position("BTC", "1", "\"3000\"") + "]",
         std::nullopt, std::nullopt},
        {"no entry price", "[" + position("BTC", "1", "null") + "]", std::nullopt, std::nullopt},
        {"short", "[" + position("ETH", "2", "\"3000\"") + "," + position("BTC", "-0.5", "\"60000\"") + "]",
         std::string("Short"), std::string("0.5")},
        {"long", "[" + position("BTC", "0.25", "\"60000\"") + "]", std::string("Long"), std::string("0.25")},
    };
    for (const auto& c : cases) {
        rest_.exchange().set_info_reply("clearinghouseState", json_reply(account_state("100", "100", "100", c.positions)));
        logs_.clear();
        ASSERT_EQ(start("BTC"), std::nullopt) << c.name;
        EXPECT_EQ(last_field(logs_, "adopting existing exchange position on startup", "direction"), c.direction)
            << c.name;
        EXPECT_EQ(last_field(logs_, "adopting existing exchange position on startup", "size_btc"), c.size) << c.name;
        stop();
    }
}

TEST_F(EngineStartRun, FailedCandleRequestsStillWarmUp) {
    save_master();
    rest_.exchange().set_info_reply("candleSnapshot", {500, "text/plain", "unavailable"});
    ASSERT_EQ(start("BTC"), std::nullopt);
    std::vector<std::string> intervals;
    for (const auto& e : logs_.events()) {
        if (e.message != "candle warmup failed") continue;
        for (const auto& f : e.fields) {
            if (f.name == "interval") intervals.push_back(f.value);
        }
    }
    EXPECT_EQ(intervals, (std::vector<std::string>{"OneMinute", "FiveMinutes", "FifteenMinutes", "ThirtyMinutes"}));
    EXPECT_EQ(info_bodies_of("candleSnapshot").size(), 4u);
    EXPECT_EQ(last_field(logs_, "RSI14 processors warmed up from historical candle data", "candles_5m"), "0");
    stop();
}

TEST_F(EngineStartRun, EnvironmentKeyForms) {
    save_master();
    const std::string digits(kEnvKey + 2);
    struct Case {
        std::string value;
        bool accepted;
    };
    const Case cases[] = {
        {std::string("0x") + digits, true},
        {digits, true},
        {"0x" + digits.substr(1), false},
        {"0x" + digits.substr(1) + "g", false},
        {"0X" + digits, false},
        {std::string(64, '0'), false},
        {" 0x" + digits, false},
    };
    const auto key_address = eth::Address(eth::PrivateKey::from_hex(kEnvKey)->address());
    rest_.exchange().set_info_reply(
        "userRole", json_reply(std::string(R"({"role":"agent","data":{"user":")") + kMaster + "\"}}"));
    for (const auto& c : cases) {
        // The process environment, not the file: the overlay falls back to it.
        ::setenv("PRIVATE_KEY", c.value.c_str(), 1);
        logs_.clear();
        const auto error = start("BTC");
        if (c.accepted) {
            EXPECT_EQ(error, std::nullopt) << c.value;
            EXPECT_EQ(last_field(logs_, "loaded trading key from environment", "address"), key_address.to_checksum());
            stop();
        } else {
            EXPECT_EQ(error, "failed to start engine: PRIVATE_KEY must be a valid hex private key") << c.value;
        }
    }
    ::unsetenv("PRIVATE_KEY");
}

}  // namespace
}  // namespace velmora_app

namespace velmora_app {
namespace {


// The whole trading road of one run, as a user's money runs it: the application's engine start
// against the fakes, a market the engine enters on by itself (an oversold minute RSI, a sweep of the
// standing low that reverses at once, then a calm tape while the signal holds), the entry over REST
// and its userFills frame opening the position, a trade through the stop and the exit over REST,
// the exit's userFills frame, and the closed trade as the trades table holds it.
TEST_F(EngineStartRun, TheWholeTradingRoad) {
    Road road(*this, Direction::Long);
    ASSERT_NO_FATAL_FAILURE(road.start());
    ASSERT_NO_FATAL_FAILURE(road.warm_up());
    ASSERT_NO_FATAL_FAILURE(road.sweep(99.80));
    rest_.exchange().push_statuses(R"([{"filled":{"totalSz":"9.7","avgPx":"100.01","oid":501}}])");
    ASSERT_NO_FATAL_FAILURE(road.calm_until_entry());
    auto sent = road.sent("order");
    ASSERT_EQ(sent.size(), 1u) << "the engine made no entry";
    EXPECT_NE(sent[0].body.find(R"("b":true)"), std::string::npos) << sent[0].body;
    EXPECT_NE(sent[0].body.find(kEntryOrder), std::string::npos) << sent[0].body;
    const std::string size = order_size(sent[0]);
    ASSERT_FALSE(size.empty()) << sent[0].body;
    auto entered = road.live();
    ASSERT_TRUE(entered);
    EXPECT_EQ(entered->position_state, "entering");

    // The entry's fill opens the position.
    road.advance(1'000);
    road.user_fill("Open Long", "100.01", size, 501);
    ASSERT_TRUE(eventually([&] { return logs_.contains("entry fully filled"); }));
    ASSERT_TRUE(road.tick_at(road.advance(1'000)));
    EXPECT_EQ(road.live()->position_state, "open");

    // A trade through the stop: the exit goes out over REST, and its fill closes the position.
    rest_.exchange().push_statuses(R"([{"filled":{"totalSz":")" + size + R"(","avgPx":"97.0","oid":502}}])");
    ASSERT_NO_FATAL_FAILURE(road.step({100'000, 97.0, 0.5, false}));
    sent = road.sent("order");
    ASSERT_EQ(sent.size(), 2u) << "no exit was sent";
    EXPECT_NE(sent[1].body.find(R"("b":false)"), std::string::npos) << sent[1].body;
    EXPECT_NE(sent[1].body.find(kExitOrder), std::string::npos) << sent[1].body;
    EXPECT_EQ(road.live()->position_state, "exiting");
    road.advance(1'000);
    road.user_fill("Close Long", "97.0", size, 502);
    ASSERT_TRUE(eventually([&] { return logs_.contains("exit fully filled"); }));
    ASSERT_TRUE(road.tick_at(road.advance(1'000)));
    EXPECT_EQ(road.live()->position_state, "no_position");

    // The closed trade as the trades table holds it.
    std::vector<db::TradeRecord> trades;
    ASSERT_TRUE(eventually([&] {
        auto read = state_->db->get_trades(10);
        if (!read || read->empty()) return false;
        trades = std::move(*read);
        return true;
    }));
    ASSERT_EQ(trades.size(), 1u);
    const auto& trade = trades[0];
    EXPECT_EQ(trade.coin, "BTC");
    EXPECT_EQ(trade.direction, "long");
    EXPECT_DOUBLE_EQ(trade.entry_price, 100.01);
    EXPECT_DOUBLE_EQ(trade.exit_price, 97.0);
    EXPECT_DOUBLE_EQ(trade.size_btc, std::stod(size));
    EXPECT_LT(trade.pnl, 0.0) << "a long closed below its entry lost";
    EXPECT_NEAR(trade.pnl, (97.0 - 100.01) * std::stod(size) - trade.fees, 1e-6);
    EXPECT_EQ(trade.exit_reason, "StopLoss");
    EXPECT_EQ(trade.setup_pattern, std::optional<std::string>("sweep_reversal"));
    stop();
}

// A short entry whose outcome the exchange never told (its request answered HTTP 500 and no fill
// frame came, though 6.5 of it filled) and whose cancel at the timeout the exchange refused, while
// the account state cannot be read: the entry stays pending through the failed checks, a second
// sweep meanwhile sends nothing, and when the account state answers the exchange's short is the
// position. The sweep levels are the long script's: a sweep through 99.80 is a buy at 100.20 here.
TEST_F(EngineStartRun, AnEntryTheExchangeCannotBeAskedAboutStaysPendingUntilItAnswers) {
    Road road(*this, Direction::Short);
    ASSERT_NO_FATAL_FAILURE(road.start());
    const auto checks = [&] { return info_bodies_of("clearinghouseState").size(); };
    const std::size_t started = checks();
    fake_exchange::ExchangeCall entry;
    ASSERT_NO_FATAL_FAILURE(road.entry_of_unknown_outcome({500, "text/plain", "Internal Server Error"}, entry));
    const std::uint64_t entered_at = road.now();
    EXPECT_NE(entry.body.find(R"("b":false)"), std::string::npos) << entry.body;

    // 30 s: the cancel goes out and is refused. 40 s: the check fails and the entry stays pending,
    // also through a second sweep. 10 s after the failed call returned: the check fails again, and
    // the next waits 20 s.
    ASSERT_NO_FATAL_FAILURE(road.calm_until(entered_at + 30'000'000));
    EXPECT_EQ(road.sent("cancelByCloid").size(), 1u);
    ASSERT_NO_FATAL_FAILURE(road.calm_until(entered_at + 40'000'000));
    EXPECT_EQ(checks(), started + 1);
    EXPECT_EQ(road.live()->position_state, "entering");
    ASSERT_NO_FATAL_FAILURE(road.sweep(99.75));
    ASSERT_NO_FATAL_FAILURE(road.calm_until(entered_at + 51'000'000));
    EXPECT_EQ(checks(), started + 2);
    EXPECT_EQ(road.live()->position_state, "entering");
    ASSERT_NO_FATAL_FAILURE(road.calm_until(entered_at + 70'000'000));
    EXPECT_EQ(checks(), started + 2) << "asked again before the 20 s pause";

    // ~71 s: the account state answers with the exchange's short.
    rest_.exchange().set_info_reply(
        "clearinghouseState",
        json_reply(account_state("100", "100", "100", "[" + position("BTC", "-6.5", "\"99.98\"") + "]")));
    ASSERT_NO_FATAL_FAILURE(road.calm_until(entered_at + 72'000'000));
    EXPECT_EQ(checks(), started + 3);
    const auto adopted = road.live();
    ASSERT_TRUE(adopted);
    EXPECT_EQ(adopted->position_state, "open");
    EXPECT_EQ(adopted->position_direction, "Short");
    EXPECT_EQ(road.sent("order", kEntryOrder).size(), 1u) << "a second entry went out while the first was unsettled";

    // The position is the exchange's: a trade through its stop buys back the exchange's size.
    ASSERT_NO_FATAL_FAILURE(road.one_exit_through_stop({100'000, 103.0, 0.5, true}, "6.5"));
    stop();
}

// A long entry whose outcome the exchange never told (its request answered HTTP 500 and no fill
// frame came, though 6.5 of it filled at 100.02) while every REST read of the account state is
// refused: the account stream's first state after the entry shows the exchange's long and settles
// it at once (no cancel, no check), and the position is the exchange's from then on.
TEST_F(EngineStartRun, AnEntryOfUnknownOutcomeIsSettledByTheAccountStream) {
    Road road(*this, Direction::Long);
    ASSERT_NO_FATAL_FAILURE(road.start());
    const auto checks = [&] { return info_bodies_of("clearinghouseState").size(); };
    const std::size_t started = checks();
    fake_exchange::ExchangeCall entry;
    ASSERT_NO_FATAL_FAILURE(road.entry_of_unknown_outcome({429, "text/plain", "Too Many Requests"}, entry));
    const std::uint64_t entered_at = road.now();
    ASSERT_NE(order_size(entry), "6.5") << "the exchange's size must differ from the one asked";

    ASSERT_NO_FATAL_FAILURE(road.calm_until(entered_at + 1'000'000));
    ASSERT_NO_FATAL_FAILURE(road.account_stream("6.5", "100.02"));
    ASSERT_TRUE(eventually([&] { return road.live()->position_state == "open"; }))
        << "the position is " << road.live()->position_state << " after the account stream showed it";
    EXPECT_EQ(road.live()->position_direction, "Long");
    EXPECT_EQ(road.sent("cancelByCloid").size(), 0u);
    EXPECT_EQ(checks(), started);

    // The first trade far through the stop sells the exchange's size; the entry's timeout, long
    // past, sends nothing more.
    ASSERT_NO_FATAL_FAILURE(road.one_exit_through_stop({100'000, 97.0, 0.5, false}, "6.5"));
    ASSERT_NO_FATAL_FAILURE(road.calm_until(entered_at + 45'000'000));
    EXPECT_EQ(road.sent("order", kEntryOrder).size(), 1u);
    EXPECT_EQ(road.sent("cancelByCloid").size(), 0u);
    stop();
}

// A short whose exit filled only 0.4 of it (the exchange's answer says so, its fill frame was
// lost) while the exchange refuses any reduce-only order larger than the position it holds: the
// engine exits the rest the exchange holds, and the trades table has the whole short at the mean
// price of both exits.
TEST_F(EngineStartRun, ALostPartFillOfAnExitIsFollowedByTheExchangesSize) {
    Road road(*this, Direction::Short);
    ASSERT_NO_FATAL_FAILURE(road.start());
    ASSERT_NO_FATAL_FAILURE(road.warm_up());
    ASSERT_NO_FATAL_FAILURE(road.sweep(99.80));
    // The exchange: the entry fills whole at 99.99, the first exit 0.4 of its size at 103.0, every
    // later one that the position covers whole at 103.2; the account state shows what it holds.
    struct Exchange {
        std::mutex m;
        std::int64_t held = 0;
        int exits = 0;
    };
    auto exchange = std::make_shared<Exchange>();
    using Answer = std::optional<std::string>;
    rest_.exchange().set_responder([exchange, &road](const fake_exchange::ExchangeCall& c) -> Answer {
        if (c.action_type != "order") return std::nullopt;
        std::lock_guard lk(exchange->m);
        const std::int64_t size = size_units(order_size(c));
        std::int64_t fill = size;
        if (c.body.find(kExitOrder) != std::string::npos) {
            if (size > exchange->held) return std::string(kReduceOnlyRefusal);
            fill = exchange->exits++ == 0 ? size * 2 / 5 : size;
        }
        exchange->held += c.body.find(kEntryOrder) != std::string::npos ? fill : -fill;
        road.hold(size_text(-exchange->held), "99.99");
        return filled(fill, exchange->exits == 0 ? "99.99" : exchange->exits == 1 ? "103.0" : "103.2",
                      501 + exchange->exits);
    });
    ASSERT_NO_FATAL_FAILURE(road.calm_until_entry());
    const auto entries = road.sent("order", kEntryOrder);
    ASSERT_EQ(entries.size(), 1u) << "the engine made no entry";
    const std::string size = order_size(entries[0]);
    const std::int64_t whole = size_units(size), part = whole * 2 / 5, rest = whole - part;
    road.advance(1'000);
    road.user_fill("Open Short", "99.99", size, 501);
    ASSERT_TRUE(eventually([&] { return logs_.contains("entry fully filled"); }));
    ASSERT_TRUE(road.tick_at(road.advance(1'000)));
    ASSERT_EQ(road.live()->position_state, "open");

    // A trade through the stop: the exit of the whole short fills 0.4 of it.
    ASSERT_NO_FATAL_FAILURE(road.step({100'000, 103.0, 0.5, true}));
    auto exits = road.sent("order", kExitOrder);
    ASSERT_EQ(exits.size(), 1u) << "no exit was sent";
    EXPECT_EQ(order_size(exits[0]), size) << exits[0].body;

    // The price stays beyond the stop: within 15 s the next exit buys back the rest the exchange
    // holds, and its fill closes the short.
    ASSERT_NO_FATAL_FAILURE(road.repeat_until(road.now() + 15'000'000, {250'000, 103.0, 0.05, true},
                                              [&] { return road.sent("order", kExitOrder).size() > 1; }));
    exits = road.sent("order", kExitOrder);
    ASSERT_EQ(exits.size(), 2u) << "no second exit within 15 s";
    EXPECT_NE(exits[1].body.find(R"("b":true)"), std::string::npos) << exits[1].body;
    ASSERT_EQ(order_size(exits[1]), size_text(rest)) << exits[1].body;
    road.advance(1'000);
    road.user_fill("Close Short", "103.2", size_text(rest), 503);
    ASSERT_TRUE(eventually([&] { return road.live()->position_state == "no_position"; }))
        << "the position is " << road.live()->position_state;

    std::vector<db::TradeRecord> trades;
    ASSERT_TRUE(eventually([&] {
        auto read = state_->db->get_trades(10);
        if (!read || read->empty()) return false;
        trades = std::move(*read);
        return true;
    }));
    ASSERT_EQ(trades.size(), 1u);
    EXPECT_EQ(trades[0].direction, "short");
    EXPECT_NEAR(trades[0].size_btc, std::stod(size), 1e-9);
    EXPECT_NEAR(trades[0].exit_price, (part * 103.0 + rest * 103.2) / static_cast<double>(whole), 1e-9);
    stop();
}

// The account state cannot be read at the start (HTTP 500) while the exchange holds a short of
// 3.25 and the account stream is silent: a setup sends no entry, one WARN says why, and when the
// account state answers at a later retry (10, 20, 40 s, then every 60 s) the short is adopted.
TEST_F(EngineStartRun, AFailedAccountReadAtStartHoldsEntriesUntilItIsRead) {
    Road road(*this, Direction::Short);
    ASSERT_NO_FATAL_FAILURE(road.start({500, "text/plain", "Internal Server Error"}));
    ASSERT_NO_FATAL_FAILURE(road.warm_up());
    ASSERT_NO_FATAL_FAILURE(road.sweep(99.80));
    ASSERT_NO_FATAL_FAILURE(road.calm_until_entry());
    ASSERT_TRUE(road.sent("order", kEntryOrder).empty()) << "an entry went out before the account state was read";
    const auto waits = [&] {
        const auto events = logs_.events();
        return std::count_if(events.begin(), events.end(), [](const platform::log::Event& e) {
            return e.level == platform::log::Level::Warn &&
                   e.message == "account state unknown — entries wait until it has been read and reconciled";
        });
    };
    EXPECT_EQ(waits(), 1);

    road.hold("-3.25", "100.2");
    ASSERT_NO_FATAL_FAILURE(road.repeat_until(road.now() + 61'000'000, {250'000, 100.0, 0.05, true},
                                              [&] { return road.live()->position_state == "open"; }));
    const auto adopted = road.live();
    ASSERT_EQ(adopted->position_state, "open") << "the exchange's short was not adopted";
    EXPECT_EQ(adopted->position_direction, "Short");
    EXPECT_TRUE(road.sent("order", kEntryOrder).empty());
    EXPECT_EQ(waits(), 1);

    // The position is the exchange's: a trade through its stop buys back its size.
    ASSERT_NO_FATAL_FAILURE(road.one_exit_through_stop({100'000, 104.0, 0.5, true}, "3.25"));
    stop();
}

// A long entry answered "filled" for 0.6 of its size whose fill frame never came, and whose
// unfilled rest the exchange reports cancelled: the engine does not give the entry up for a
// second one through the next setup; it holds the exchange's long.
TEST_F(EngineStartRun, AnEntryAnsweredFilledWhoseFillFrameIsLostIsNotGivenUp) {
    Road road(*this, Direction::Long);
    ASSERT_NO_FATAL_FAILURE(road.start());
    ASSERT_NO_FATAL_FAILURE(road.warm_up());
    ASSERT_NO_FATAL_FAILURE(road.sweep(99.80));
    // The exchange fills 0.6 of the entry at 100.01 and shows it in the account state.
    const auto part_of = [](const fake_exchange::ExchangeCall& c) { return size_units(order_size(c)) * 3 / 5; };
    auto answered = std::make_shared<std::atomic<bool>>(false);
    using Answer = std::optional<std::string>;
    rest_.exchange().set_responder([answered, part_of, &road](const fake_exchange::ExchangeCall& c) -> Answer {
        if (c.action_type != "order" || c.body.find(kEntryOrder) == std::string::npos || answered->exchange(true))
            return std::nullopt;
        road.hold(size_text(part_of(c)), "100.01");
        return filled(part_of(c), "100.01", 501);
    });
    ASSERT_NO_FATAL_FAILURE(road.calm_until_entry());
    const auto entries = road.sent("order", kEntryOrder);
    ASSERT_EQ(entries.size(), 1u) << "the engine made no entry";
    const std::int64_t part = part_of(entries[0]);
    road.advance(1'000);
    road.order_cancelled(entries[0], 501, size_text(size_units(order_size(entries[0])) - part));

    // A second setup while the exchange holds the first entry's long.
    ASSERT_NO_FATAL_FAILURE(road.calm_until(road.now() + 5'000'000));
    ASSERT_NO_FATAL_FAILURE(road.sweep(99.75));
    ASSERT_NO_FATAL_FAILURE(road.calm_until(road.now() + 35'000'000));
    ASSERT_EQ(road.sent("order", kEntryOrder).size(), 1u)
        << "a second entry went out while the exchange held the first";
    const auto held = road.live();
    ASSERT_EQ(held->position_state, "open");
    EXPECT_EQ(held->position_direction, "Long");

    // A trade through the stop sells what filled.
    ASSERT_NO_FATAL_FAILURE(road.one_exit_through_stop({100'000, 97.0, 0.5, false}, size_text(part)));
    stop();
}

}  // namespace
}  // namespace velmora_app
