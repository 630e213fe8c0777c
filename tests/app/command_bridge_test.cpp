/*
 * Sends page commands through the shell in process and checks the single answer that comes back
 * through a Responder. Most tests use call(), which goes through the shell's dispatch, where the
 * caller's origin and window label count, and runs spawned tasks inline so the answer is there on
 * return. Two tests go below that: one calls the app's invoke handler with an empty AppHandle, the
 * other calls the opener plugin itself. The selected network persists between calls, so the tests
 * that change it leave it on mainnet.
 */
#include "app/commands/invoke.hpp"
#include "app/commands/network.hpp"
#include "app/context/app_context.hpp"
#include "app/network.hpp"
#include "exchange/json/value.hpp"
#include "platform/log.hpp"
#include "platform/shell/shell.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

using platform::shell::AppCore;
using platform::shell::AppHandle;
using platform::shell::Invocation;
using platform::shell::Responder;

// What the responder was given: with ok set, text is the result as JSON, otherwise it is the plain
// error text.
struct Answer {
    bool ok = false;
    std::string text;
};

// Runs one call through the shell's dispatch with tasks run inline; returns the one answer.
std::optional<Answer> call(const std::string& command, const std::string& args_json, bool own_origin = true,
                           const std::string& label = "main") {
    // Built on the first call and then shared by later ones; nothing in it is reset between tests.
    static const auto context = velmora_app::context::build_app_context();
    auto core = std::make_shared<AppCore>();
    core->spawner = [](std::function<void()> task) { task(); };
    // Shared with the responder, so the slot stays valid even if a copy of the responder outlives
    // this function. It stays empty when nothing answers, which callers see as an empty optional.
    auto answer = std::make_shared<std::optional<Answer>>();
    Invocation inv{command, args_json, label,
                   Responder([answer](bool ok, std::string text) { *answer = Answer{ok, std::move(text)}; }),
                   AppHandle(core)};
    platform::shell::Builder::dispatch(inv, own_origin, context, {}, velmora_app::commands::invoke_handler);
    inv = Invocation{};  // drop the dispatcher's copy of the responder
    return *answer;
}

}  // namespace

TEST(CommandBridge, TrivialBodiesAnswerWhateverTheirArguments) {
    for (const char* args : {"{}", "{\"extra\":1}"}) {
        const auto a = call("get_config", args);
        ASSERT_TRUE(a);
        EXPECT_TRUE(a->ok);
        EXPECT_EQ(a->text, "{}");
    }
    // Any JSON value will do for config, null included. An absent key is still an error, so a null
    // value and a missing one are told apart.
    for (const char* args : {"{\"config\":null}", "{\"config\":5}", "{\"config\":{\"a\":[1,{\"b\":2.5}]}}",
                             "{\"config\":\"x\",\"other\":true}"}) {
        const auto a = call("update_config", args);
        ASSERT_TRUE(a);
        EXPECT_TRUE(a->ok) << args;
        EXPECT_EQ(a->text, "null");
    }
    const auto missing = call("update_config", "{}");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->ok);
    EXPECT_EQ(missing->text,
              "invalid args `config` for command `update_config`: command update_config missing required key config");
}

TEST(CommandBridge, SetNetwork) {
    using namespace std::string_literals;
    platform::log::Capture capture;
    struct Case {
        const char* args;
        bool ok;
        // A std::string rather than a C string, so an expected text can contain a NUL character.
        std::string text;
    };
    for (const Case& c : {
             Case{"{\"network\":\"MAINNET\"}", true, "null"},
             Case{"{\"network\":\"testnet\"}", true, "null"},
             Case{"{\"network\":\"Devnet\"}", false, "unknown network: devnet"},
             Case{"{\"network\":\"\"}", false, "unknown network: "},
             Case{"{\"network\":\" testnet\"}", false, "unknown network:  testnet"},
             // The whole text counts, also past a NUL character.
             Case{"{\"network\":\"testnet\\u0000x\"}", false, "unknown network: testnet\0x"s},
             Case{"{\"network\":\"MAINNET\\u0000\"}", false, "unknown network: mainnet\0"s},
             // Full lower-casing: capital I with dot becomes two characters, a word-final sigma
             // its final form, a sigma on its own the ordinary small one.
             Case{"{\"network\":\"\u0130\"}", false, "unknown network: i\u0307"},
             Case{"{\"network\":\"\u039f\u0394\u039f\u03a3\"}", false, "unknown network: \u03bf\u03b4\u03bf\u03c2"},
             Case{"{\"network\":\"\u03a3\"}", false, "unknown network: \u03c3"},
             Case{"{\"network\":\"T\u0395STNET\"}", false, "unknown network: t\u03b5stnet"},
             Case{"{\"network\":null}", false,
                  "invalid args `network` for command `set_network`: invalid type: null, expected a string"},
             Case{"{}", false,
                  "invalid args `network` for command `set_network`: command set_network missing required key network"},
         }) {
        const auto a = call("set_network", c.args);
        ASSERT_TRUE(a) << c.args;
        EXPECT_EQ(a->ok, c.ok) << c.args;
        EXPECT_EQ(a->text, c.text) << c.args;
    }
    // The last accepted row selected testnet; this puts mainnet back for whatever runs next in the
    // process.
    call("set_network", "{\"network\":\"mainnet\"}");
}

TEST(CommandBridge, SetNetworkTakesEffectBeforeItAnswersAndUnknownNamesChangeNothing) {
    using velmora_app::Network;
    using quandrel::hypercore::Chain;
    platform::log::Capture capture;
    struct Case {
        const char* network;
        bool ok;
        // The network as read from inside the responder, not after the call has returned.
        Chain seen_in_answer;
        // An accepted name logs one line even when that network is already selected, as in the
        // third row; an unknown name logs none.
        std::size_t log_lines;
    };
    velmora_app::network::set(Network::Mainnet);
    // Taken after the setup call above, so a line logged by that call is not charged to the first
    // row.
    std::size_t logged = capture.events().size();
    // The rows build on each other: devnet follows a switch to testnet and must leave it there,
    // and the empty name must leave mainnet. Reordering them changes the expected chains.
    for (const Case& c : {Case{"TESTNET", true, Chain::Testnet, 1}, Case{"devnet", false, Chain::Testnet, 0},
                          Case{"testnet", true, Chain::Testnet, 1}, Case{"Mainnet", true, Chain::Mainnet, 1},
                          Case{"", false, Chain::Mainnet, 0}}) {
        SCOPED_TRACE(c.network);
        std::optional<Chain> seen;
        std::optional<velmora_app::NetworkConfig> config;
        bool ok = false;
        Invocation inv{"set_network", quandrel::json::Value(quandrel::json::Object{{"network", c.network}}).to_json(),
                       "main", Responder([&](bool answered_ok, std::string) {
                           ok = answered_ok;
                           // Reading the state here is what checks the order. Had the command
                           // answered first and switched afterwards, the first row would still see
                           // mainnet.
                           seen = velmora_app::network::chain();
                           config = velmora_app::network::config();
                       }),
                       AppHandle()};  // no runtime: the command must not need one
        ASSERT_TRUE(velmora_app::commands::invoke_handler(inv));
        ASSERT_TRUE(seen.has_value());  // answered inside the call
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(*seen, c.seen_in_answer);
        // chain() and config() have to agree: the URL in use must be the built-in one of the
        // network that chain() reported.
        EXPECT_EQ(config->rpc_url, velmora_app::network::builtin_config(c.seen_in_answer == Chain::Testnet
                                                                              ? Network::Testnet
                                                                              : Network::Mainnet)
                                       .rpc_url);
        const auto events = capture.events();
        EXPECT_EQ(events.size() - logged, c.log_lines);
        // The capture keeps all events, so the mark moves forward and the next row counts just its
        // own.
        logged = events.size();
    }
}

TEST(CommandBridge, NamesOutsideTheTableAndForeignCallersAreRefused) {
    // Names are matched exactly, by case and by full length: get_configs does not pass for
    // get_config. The empty name gives "command  not found" with two blanks.
    for (const char* name : {"GET_CONFIG", "get_configs", "Get_Config", ""}) {
        const auto a = call(name, "{}");
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->ok);
        EXPECT_EQ(a->text, std::string("command ") + name + " not found");
    }
    const auto remote = call("get_config", "{}", /*own_origin=*/false);
    EXPECT_FALSE(remote->ok);
    // The same plugin command is tried from a foreign origin here and from the app's own origin in
    // another window below; either one alone is enough for a refusal.
    const auto plugin_remote = call("plugin:process|restart", "{}", false);
    EXPECT_FALSE(plugin_remote->ok);
    EXPECT_EQ(plugin_remote->text, "plugin:process|restart not allowed for window main of this origin");
    const auto other_window = call("plugin:process|restart", "{}", true, "second");
    EXPECT_FALSE(other_window->ok);
    // Own origin and the main window are not enough either: this plugin command is refused to them
    // as well.
    const auto not_granted = call("plugin:fs|read_file", "{\"path\":\"/etc/passwd\"}");
    EXPECT_FALSE(not_granted->ok);
}

TEST(CommandBridge, OpenerRefusesFileAndOutOfScopeUrls) {
    // The plugin is tried directly: a refused URL never reaches the system's launcher.
    const auto ctx = velmora_app::context::build_app_context();
    const auto opener = platform::shell::opener_plugin();
    // FILE: checks that the scheme is refused whatever its case. The other two are schemes outside
    // the permitted scope.
    for (const char* url : {"file:///etc/passwd", "FILE:///tmp/x", "javascript:alert(1)", "ftp://example.com/"}) {
        auto answer = std::make_shared<std::optional<Answer>>();
        const quandrel::json::Value args = quandrel::json::Object{{"url", url}};
        Invocation inv{"plugin:opener|open_url", args.to_json(), "main",
                       Responder([answer](bool ok, std::string text) { *answer = Answer{ok, std::move(text)}; }),
                       AppHandle()};
        // The handler returns true for a refused URL too: that says the command was taken, while
        // the refusal arrives through the responder before handle() returns.
        ASSERT_TRUE(opener.handle("open_url", inv, platform::shell::PluginEnv{ctx}));
        ASSERT_TRUE(answer->has_value()) << url;
        EXPECT_FALSE((*answer)->ok) << url;
        EXPECT_EQ((*answer)->text, std::string("not allowed to open url ") + url);
    }
}
