/*
 * Tests how the process-wide network selection is set from the environment or by a direct call,
 * and what can be read back afterwards. Both paths end in the same stored state, which the cases
 * read through the chain and the config, and both log an event that a capture collects. As the
 * selection and the environment variable outlive a single case, the fixture puts them back.
 */
#include "app/network.hpp"

#include "platform/log.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace velmora_app {
namespace {

using quandrel::hypercore::Chain;

// Restores VELMORA_NETWORK and the mainnet selection after each case.
class NetworkTest : public ::testing::Test {
protected:
    // `saved_` stays empty when the variable is unset, so TearDown can tell that apart from a
    // variable set to an empty string.
    void SetUp() override {
        if (const char* v = std::getenv("VELMORA_NETWORK")) saved_ = v;
    }
    void TearDown() override {
        if (saved_) ::setenv("VELMORA_NETWORK", saved_->c_str(), 1);
        else ::unsetenv("VELMORA_NETWORK");
        network::set(Network::Mainnet);
    }

private:
    std::optional<std::string> saved_;
};

TEST_F(NetworkTest, EnvironmentSelectsTheNetwork) {
    struct Case {
        const char* value;  // nullptr: unset
        Network expected;
    };
    // Only the whole word "testnet", in whatever letter case, selects the testnet. Surrounding
    // whitespace, a longer or shorter word, bytes that are not valid UTF-8, an empty value and an
    // unset variable all give the mainnet.
    const Case cases[] = {
        {nullptr, Network::Mainnet},     {"", Network::Mainnet},
        {"main", Network::Mainnet},      {"mainnet", Network::Mainnet},
        {"test", Network::Mainnet},      {" testnet", Network::Mainnet},
        {"testnet ", Network::Mainnet},  {"testnet\n", Network::Mainnet},
        {"testnets", Network::Mainnet},  {"\xff\xfe", Network::Mainnet},
        {"testnet", Network::Testnet},   {"TESTNET", Network::Testnet},
        {"TestNet", Network::Testnet},   {"tEsTnEt", Network::Testnet},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : std::string("unset"));
        // Start from the other network so a missing write shows.
        network::set(c.expected == Network::Testnet ? Network::Mainnet : Network::Testnet);
        if (c.value) ::setenv("VELMORA_NETWORK", c.value, 1);
        else ::unsetenv("VELMORA_NETWORK");

        // The capture starts after the `set` above, which logs the same message; begun earlier, it
        // would hold two events and the count of one below would fail.
        platform::log::Capture capture;
        network::init_from_env();

        EXPECT_EQ(network::chain(), to_chain(c.expected));
        EXPECT_EQ(network::config(), network::builtin_config(c.expected));
        auto events = capture.events();
        // An ASSERT, because the lines below index the first event and would read past the end of
        // an empty list.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].level, platform::log::Level::Info);
        EXPECT_EQ(events[0].target, "velmora_app::network");
        EXPECT_EQ(events[0].message, "network config updated");
        ASSERT_EQ(events[0].fields.size(), 1u);
        EXPECT_EQ(events[0].fields[0].name, "network");
        EXPECT_EQ(events[0].fields[0].value, to_string(c.expected));
    }
}

// The second Testnet call changes nothing yet is still logged, so three calls give three events,
// in call order.
TEST_F(NetworkTest, SetStoresTheMatchingSettingsAndLogsEveryCall) {
    platform::log::Capture capture;
    network::set(Network::Testnet);
    network::set(Network::Testnet);
    EXPECT_EQ(network::chain(), Chain::Testnet);
    EXPECT_EQ(network::config().rpc_url, "https://sepolia-rollup.arbitrum.io/rpc");
    network::set(Network::Mainnet);
    EXPECT_EQ(network::chain(), Chain::Mainnet);
    EXPECT_EQ(network::config().rpc_url, "https://arb1.arbitrum.io/rpc");

    auto events = capture.events();
    ASSERT_EQ(events.size(), 3u);
    const char* expected[] = {"Testnet", "Testnet", "Mainnet"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].message, "network config updated");
        EXPECT_EQ(events[i].fields.at(0).value, expected[i]);
    }
}

// Needs no fixture: the network is passed as an argument, so the current selection is neither read
// nor changed.
TEST(NetworkConfigTest, BuiltInTokenAddresses) {
    const Address20 mainnet = {0xaf, 0x88, 0xd0, 0x65, 0xe7, 0x7c, 0x8c, 0xC2, 0x23, 0x93,
                               0x27, 0xC5, 0xED, 0xb3, 0xA4, 0x32, 0x26, 0x8e, 0x58, 0x31};
    const Address20 testnet = {0x75, 0xfa, 0xf1, 0x14, 0xea, 0xfb, 0x1b, 0xdb, 0xe2, 0xf0,
                               0x31, 0x6d, 0xf8, 0x93, 0xfd, 0x58, 0xce, 0x46, 0xaa, 0x4d};
    EXPECT_EQ(network::builtin_config(Network::Mainnet).usdc_address, mainnet);
    EXPECT_EQ(network::builtin_config(Network::Testnet).usdc_address, testnet);
    EXPECT_EQ(to_chain(Network::Mainnet), Chain::Mainnet);
    EXPECT_EQ(to_chain(Network::Testnet), Chain::Testnet);
}

}  // namespace
}  // namespace velmora_app
