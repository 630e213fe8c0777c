/*
 * Checks that the agent's private key and its address stay a matching pair while they live in two
 * places: the key in a secret store, the address in a database table. The fixture gives each test
 * a new database file and an emptied keyring item, and its helpers read both places directly, so
 * results are compared with what was really stored. The tests go through generation, loading, the
 * move of an old table key into the store, failed writes and parallel calls, and then the master
 * address. The last test sends the same commands through the page's bridge. Captured logs and
 * returned errors are searched for key material along the way.
 */
#include "app/commands/invoke.hpp"
#include "app/commands/wallet.hpp"
#include "app/state.hpp"
#include "app/wallet.hpp"
#include "exchange/eth/private_key.hpp"
#include "platform/log.hpp"
#include "platform/rt/watch.hpp"
#include "tests/app/temp_dir.hpp"
#include "tests/app/test_keyring.hpp"
#include "tests/support/key_canary.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <string>
#include <vector>

namespace velmora_app {
namespace {

using quandrel::eth::Address;
using quandrel::eth::PrivateKey;
using testing::TempDir;

// The canary key's address, as the store's own derivation gives it.
Address canary_address() { return PrivateKey::from_hex(test_canary::kCanaryHex)->address(); }

// Changes ASCII letters only and ignores the locale; digits pass through. For 'c' this is 99 - 97
// + 65 = 67, which is 'C'.
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// A real database file and a keyring item of the test's own. Key texts are compared without
// printing them: a failing check must not show a key either.
class WalletTest : public ::testing::Test {
protected:
    // The keyring check comes first because the last step deletes the stored key, which must not
    // happen in a user's real keyring. remove() and write() return something that tests true on
    // failure, hence ASSERT_FALSE around them throughout.
    void SetUp() override {
        if (!testing::in_private_keyring()) GTEST_FAIL() << testing::kNoPrivateKeyring;
        auto opened = Database::open(dir_.path() / "velmora.db");
        ASSERT_TRUE(opened) << opened.error().message;
        db_ = std::move(*opened);
        ASSERT_FALSE(store_.remove());
    }
    // GoogleTest calls TearDown even when SetUp failed, so the keyring check is repeated before
    // anything is deleted.
    void TearDown() override {
        if (testing::in_private_keyring()) (void)store_.remove();
    }

    // The read has two layers: whether it worked, and whether a key was there. Both a failure and
    // an absence return nullopt, but a failure is also recorded against the test, so a passing
    // test can take nullopt to mean that nothing is stored.
    std::optional<std::string> stored_secret() {
        auto read = store_.read();
        EXPECT_TRUE(read) << read.error();
        if (!read || !read->has_value()) return std::nullopt;
        return std::string((*read)->view());
    }
    // Folds a failed query and a missing row into nullopt in the same way; the failed query also
    // fails the test.
    std::optional<std::string> kv(std::string_view key) {
        auto row = db_->get_kv(key);
        EXPECT_TRUE(row) << row.error().message;
        return row ? *row : std::nullopt;
    }
    // The session ends with this function, before the test uses the database again. A failed
    // ASSERT here leaves only this function, so a caller that must stop has to check
    // HasFatalFailure() itself.
    void run_sql(const char* sql) {
        auto session = db_->lock();
        auto done = session.run(sql);
        ASSERT_TRUE(done) << done.error().message;
    }
    // Every captured event, field and text shows nothing of the canary key.
    static void expect_no_canary(const platform::log::Capture& capture, const std::vector<std::string>& texts) {
        for (const auto& e : capture.events()) {
            EXPECT_FALSE(test_canary::leaks(e.message)) << "a log line shows the key";
            for (const auto& f : e.fields) EXPECT_FALSE(test_canary::leaks(f.value)) << "a log field shows the key";
        }
        for (const auto& t : texts) EXPECT_FALSE(test_canary::leaks(t)) << "a result or error shows the key";
    }

    // Declared before db_ and so destroyed after it, as the database file lies in this directory.
    TempDir dir_;
    std::unique_ptr<Database> db_;
    SecretStore store_ = testing::test_store();
};

// Follows one generation through each place that names it: the command's result, the table, the
// secret store, the loaded signer and the log. Running it twice shows that a new wallet replaces
// the old pair as a whole.
TEST_F(WalletTest, FreshStoreHasNoWalletThenGenerationStoresKeyAndAddressTogether) {
    platform::log::Capture capture;
    auto none = commands::wallet::agent_wallet_address(*db_);
    ASSERT_TRUE(none) << none.error();
    // Having no wallet is a normal answer for the lookup, a success with an empty value, while
    // loading a signer without a key is an error.
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(wallet::load_agent_signer(*db_, store_).error(), "no agent private key stored");

    std::string previous_key;
    for (int round = 0; round < 2; ++round) {  // the second generation replaces both
        SCOPED_TRACE(round);
        // Drops the events of the previous round, so the count of two below holds for each round.
        capture.clear();
        auto result = commands::wallet::generate_wallet(*db_, store_);
        ASSERT_TRUE(result) << result.error();
        const std::string& address = result->address;
        // "0x" and two hexadecimal digits for each of the 20 address bytes: 2 + 40 = 42.
        ASSERT_EQ(address.size(), 42u);
        EXPECT_EQ(address.substr(0, 2), "0x");
        // Starts at index 2, since the 'x' of the prefix is not in the permitted set.
        EXPECT_EQ(address.find_first_not_of("0123456789abcdef", 2), std::string::npos);
        EXPECT_EQ(result->to_json().to_json(), "{\"address\":\"" + address + "\"}");

        auto looked_up = commands::wallet::agent_wallet_address(*db_);
        ASSERT_TRUE(looked_up && looked_up->has_value());
        EXPECT_EQ(**looked_up, address);

        // The key in the store is 64 lower-case digits, and it is the one the address belongs to.
        const auto secret = stored_secret();
        ASSERT_TRUE(secret.has_value());
        EXPECT_EQ(secret->size(), 64u);
        EXPECT_EQ(secret->find_first_not_of("0123456789abcdef"), std::string::npos);
        // In round 0 previous_key is still empty, so the comparison matters in round 1. It is
        // written as a plain bool because EXPECT_NE would print both keys on failure.
        EXPECT_TRUE(*secret != previous_key) << "the same key twice";
        previous_key = *secret;
        auto signer = wallet::load_agent_signer(*db_, store_);
        ASSERT_TRUE(signer) << signer.error();
        EXPECT_EQ(signer->address.to_hex(), address);
        // The address above is compared with the generated one; this ties it to the key itself, so
        // an address that merely came along with the wrong key would be noticed.
        EXPECT_EQ(signer->key.address(), signer->address);
        EXPECT_FALSE(kv("agent_private_key").has_value());  // the key never goes into the table

        // Both events name the same address in its checksum form.
        const std::string checksum = Address::from_hex(address)->to_checksum();
        // If the two forms were equal, the field check below could not tell which of them was
        // logged.
        ASSERT_NE(checksum, address) << "a checksum address shows upper-case letters";
        const auto events = capture.events();
        ASSERT_EQ(events.size(), 2u);
        // In order of logging: the wallet code reports once the pair is stored, and the command
        // that called it reports after that.
        const std::pair<const char*, const char*> expected[] = {
            {"velmora_app::wallet", "agent wallet generated and stored in DB"},
            {"velmora_app::commands::wallet", "generate_wallet: new agent wallet created"},
        };
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(events[i].level, platform::log::Level::Info);
            EXPECT_EQ(events[i].target, expected[i].first);
            EXPECT_EQ(events[i].message, expected[i].second);
            ASSERT_EQ(events[i].fields.size(), 1u);
            EXPECT_EQ(events[i].fields[0].name, "address");
            EXPECT_EQ(events[i].fields[0].value, checksum);
            EXPECT_EQ(events[i].message.find(previous_key), std::string::npos);
        }
    }
}

// Tries each text in the secret store and then in the table, 24 rounds for the 12 cases, as both
// places must accept and refuse the same forms.
TEST_F(WalletTest, StoredKeyForms) {
    // n, the order of the group: no valid key is n or above.
    const std::string n = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
    // The largest valid key. With the zero and group order cases it marks both ends of the range 1
    // to n - 1.
    const std::string n_minus_1 = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364140";
    const std::string canary(test_canary::kCanaryHex);
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    // The bad texts are built to break one rule at a time. "blank inside" is 32 + 1 + 31 = 64
    // characters and "not hexadecimal" is 63 + 1 = 64, so neither can be refused for its length,
    // and the zero and group order texts are 64 proper digits that fail on their value alone.
    const Case cases[] = {
        {"lower-case digits", canary, true},
        {"upper-case digits", upper(canary), true},
        {"largest scalar", n_minus_1, true},
        {"0x prefix", "0x" + canary, false},
        {"0X prefix", "0X" + canary, false},
        {"63 digits", canary.substr(1), false},
        {"65 digits", canary + "1", false},
        {"zero", std::string(64, '0'), false},
        {"group order", n, false},
        {"not hexadecimal", canary.substr(0, 63) + "g", false},
        {"blank inside", canary.substr(0, 32) + " " + canary.substr(33), false},
        {"empty", "", false},
    };
    platform::log::Capture capture;
    std::vector<std::string> texts;
    for (const bool in_table : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(fmt::format("{} in the {}", c.name, in_table ? "table" : "secret store"));
            // Both places are emptied before each case. A key left in the store would win over the
            // table key and hide the case under test.
            ASSERT_FALSE(store_.remove());
            ASSERT_TRUE(db_->remove_kv("agent_private_key"));
            if (in_table) {
                ASSERT_TRUE(db_->set_kv("agent_private_key", c.text));
            } else {
                ASSERT_FALSE(store_.write(c.text));
            }
            auto signer = wallet::load_agent_signer(*db_, store_);
            // The error is read only when there is one: a case that loads although it should not
            // has no error text to show.
            ASSERT_EQ(signer.ok(), c.valid) << (signer ? std::string() : signer.error());
            if (!c.valid) {
                // The empty text gets this error too: a stored but empty value counts as a bad
                // key, not as a missing one.
                EXPECT_EQ(signer.error(), "stored key is not a valid private key");
                texts.push_back(signer.error());
                // An invalid table key is left where it is, and nothing enters the store.
                if (in_table) {
                    EXPECT_TRUE(kv("agent_private_key") == c.text) << "the table key changed";
                    EXPECT_FALSE(stored_secret().has_value());
                }
                continue;
            }
            // The expected address is derived afresh from the case's own text, in upper case as
            // well.
            EXPECT_EQ(signer->address, PrivateKey::from_hex(c.text)->address());
        }
    }
    // Several refused texts contain the whole canary key, for example behind "0x", so an error or
    // log line that repeated its input would be caught here.
    expect_no_canary(capture, texts);
}

TEST_F(WalletTest, TableKeyIsMovedIntoTheSecretStoreOnceItLoads) {
    platform::log::Capture capture;
    // Upper case on purpose: the check on the store below expects the lower-case text, which shows
    // that the key is written in its normal form and not copied as it stood.
    ASSERT_TRUE(db_->set_kv("agent_private_key", upper(test_canary::kCanaryHex)));
    auto signer = wallet::load_agent_signer(*db_, store_);
    ASSERT_TRUE(signer) << signer.error();
    EXPECT_EQ(signer->address, canary_address());
    // Stored in its text form, then the table's copy deleted.
    EXPECT_TRUE(stored_secret() == test_canary::kCanaryHex) << "the store holds another text";
    EXPECT_FALSE(kv("agent_private_key").has_value());
    EXPECT_TRUE(capture.contains("agent key moved from the database into the secret store", "velmora_app::wallet"));
    const auto events = capture.events();
    // A single event for the whole move, carrying the address and not the key.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].fields.at(0).value, canary_address().to_checksum());
    // From now on the key comes from the store.
    auto again = wallet::load_agent_signer(*db_, store_);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->address, canary_address());
    // Still one event, so the second load moved nothing.
    EXPECT_EQ(capture.events().size(), 1u);
    expect_no_canary(capture, {});
}

// The two places hold different keys here, so the address of the signer tells which one was used.
// The table key also stays where it is, unlike in a load that finds the store empty.
TEST_F(WalletTest, SecretStoreKeyWinsOverTheTableKey) {
    auto generated = wallet::generate_and_store_wallet(*db_, store_);
    ASSERT_TRUE(generated) << generated.error();
    ASSERT_TRUE(db_->set_kv("agent_private_key", test_canary::kCanaryHex));
    auto signer = wallet::load_agent_signer(*db_, store_);
    ASSERT_TRUE(signer) << signer.error();
    EXPECT_EQ(signer->address, *generated);
    EXPECT_TRUE(kv("agent_private_key") == test_canary::kCanaryHex) << "the table key changed";  // not used
}

TEST_F(WalletTest, FailedAddressWriteKeepsKeyAndAddressTogether) {
    // A table that refuses any agent address but the one it already holds: the address write
    // fails inside its transaction, after the new key went into the store.
    const auto refuse_new_addresses = [&](const std::string& keep) {
        // The table is built anew to carry the CHECK constraint, which also discards the rows of
        // the case before.
        run_sql("DROP TABLE app_kv");
        // Rows with other keys pass the first half of the condition. For agent_wallet_address the
        // value must equal keep, so with an empty keep each real address is refused, and with the
        // canary's address that one alone gets in.
        const std::string sql = fmt::format(
            "CREATE TABLE app_kv (key VARCHAR PRIMARY KEY, value VARCHAR NOT NULL, "
            "CHECK (key <> 'agent_wallet_address' OR value = '{}'))",
            keep);
        run_sql(sql.c_str());
        if (!keep.empty()) {
            ASSERT_TRUE(db_->set_kv("agent_wallet_address", keep));
        }
    };
    struct Case {
        const char* name;
        bool earlier_pair;  // the authorised canary key and its address are stored before
    };
    // With no earlier wallet the failed generation must leave the store empty; with one it must
    // put the earlier key back. Leaving the new key in place would pair it with no address in the
    // first case and with the wrong one in the second.
    for (const Case& c : {Case{"no earlier wallet", false}, Case{"earlier wallet", true}}) {
        SCOPED_TRACE(c.name);
        platform::log::Capture capture;
        ASSERT_FALSE(store_.remove());
        const std::string earlier_address = c.earlier_pair ? canary_address().to_hex() : "";
        if (c.earlier_pair) {
            // Only the key is written here. Its address follows in refuse_new_addresses, since
            // that call drops the table.
            ASSERT_FALSE(store_.write(test_canary::kCanaryHex));
        }
        refuse_new_addresses(earlier_address);
        // An ASSERT that fails inside the lambda returns from the lambda only, so the test has to
        // stop itself here.
        if (HasFatalFailure()) return;

        auto result = commands::wallet::generate_wallet(*db_, store_);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("wallet generation failed: ")) << result.error();
        // The prefix checked above is the command's own, and this part is the database's message,
        // so the cause of the failure reaches the caller.
        EXPECT_NE(result.error().find("CHECK constraint"), std::string::npos) << result.error();
        EXPECT_TRUE(capture.contains("generate_wallet failed", "velmora_app::commands::wallet"));
        // The success event belongs after the address write and must not appear when that write
        // fails.
        EXPECT_FALSE(capture.contains("agent wallet generated and stored in DB"));

        // The stored address and the stored key still belong together.
        auto signer = wallet::load_agent_signer(*db_, store_);
        if (c.earlier_pair) {
            ASSERT_TRUE(signer) << signer.error();
            EXPECT_EQ(signer->address.to_hex(), earlier_address);
            EXPECT_EQ(kv("agent_wallet_address"), earlier_address);
            EXPECT_TRUE(stored_secret() == test_canary::kCanaryHex) << "the earlier key is not back";
        } else {
            EXPECT_EQ(signer.error(), "no agent private key stored");
            EXPECT_FALSE(kv("agent_wallet_address").has_value());
            EXPECT_FALSE(stored_secret().has_value());
        }
        expect_no_canary(capture, {result.error()});
    }
}

// Any of the four wallets may be the last, so the test asks only for a matching pair. Had the
// threads been free to interleave, one could store its key, a second its key and address, and the
// first then its address, leaving the second key beside the first address.
TEST_F(WalletTest, SimultaneousGenerationsLeaveKeyAndAddressOfOneGeneration) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([this] { EXPECT_TRUE(wallet::generate_and_store_wallet(*db_, store_)); });
    }
    // Reading starts once all writers are done, so the check sees the final state.
    for (auto& t : threads) t.join();
    auto signer = wallet::load_agent_signer(*db_, store_);
    ASSERT_TRUE(signer) << signer.error();
    EXPECT_EQ(kv("agent_wallet_address"), signer->address.to_hex());
}

// Saving takes any text and loading decides whether it is an address, so bad forms succeed in the
// first half of the loop and fail in the second.
TEST_F(WalletTest, MasterAddressForms) {
    const std::string checksum = canary_address().to_checksum();
    const std::string digits = checksum.substr(2);
    struct Case {
        const char* name;
        std::string saved;
        std::string error;  // empty: loads as the canary address
    };
    // The prefix may be left out, but if present it must be a lower-case "0x". The error repeats
    // the saved text unchanged: for the 39-digit case that is "0x" and the digits without their
    // first one.
    const Case cases[] = {
        {"checksum form", checksum, ""},
        {"without prefix", digits, ""},
        {"lower case", canary_address().to_hex(), ""},
        {"upper-case X", "0X" + digits, "stored master address is not valid: 0X" + digits},
        {"39 digits", "0x" + digits.substr(1), "stored master address is not valid: 0x" + digits.substr(1)},
        {"empty", "", "stored master address is not valid: "},
    };
    platform::log::Capture capture;
    // Asked before the first save: a missing address has its own error, different from the one for
    // an empty text that was saved.
    EXPECT_EQ(wallet::load_master_address(*db_).error(), "no master wallet address stored");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        capture.clear();
        // The command returns an optional error text, so false means that it was saved.
        EXPECT_FALSE(commands::wallet::save_master_address(*db_, c.saved));
        EXPECT_EQ(kv("master_wallet_address"), c.saved);  // stored as sent
        const auto events = capture.events();
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].message, "master wallet address saved");
        EXPECT_EQ(events[0].fields.at(0).value, c.saved);
        auto loaded = wallet::load_master_address(*db_);
        if (c.error.empty()) {
            ASSERT_TRUE(loaded) << loaded.error();
            // The three accepted spellings all give the same address, so letter case and prefix do
            // not matter once it is loaded.
            EXPECT_EQ(*loaded, canary_address());
        } else {
            ASSERT_FALSE(loaded);
            EXPECT_EQ(loaded.error(), c.error);
        }
    }
}

TEST_F(WalletTest, DatabaseFailuresBecomeTheCommandsErrorTexts) {
    // Removes the table but leaves the database open, so each access to a stored value fails in
    // the query itself.
    run_sql("DROP TABLE app_kv");
    platform::log::Capture capture;
    auto looked_up = commands::wallet::agent_wallet_address(*db_);
    ASSERT_FALSE(looked_up);
    EXPECT_TRUE(looked_up.error().starts_with("failed to look up agent address: ")) << looked_up.error();
    auto saved = commands::wallet::save_master_address(*db_, "0xabc");
    // True means failure here: the returned value is the error text, which the next line reads.
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->starts_with("failed to store master address in DB: ")) << *saved;
    EXPECT_TRUE(capture.contains("agent_wallet_address lookup failed", "velmora_app::commands::wallet"));
    EXPECT_TRUE(capture.contains("save_master_address DB write failed", "velmora_app::commands::wallet"));
    EXPECT_FALSE(wallet::load_master_address(*db_));
    // The key still loads from the store; a table key cannot be read.
    ASSERT_FALSE(store_.write(test_canary::kCanaryHex));
    // A key in the store is enough for a signer, even though the table cannot be read.
    EXPECT_TRUE(wallet::load_agent_signer(*db_, store_));
    ASSERT_FALSE(store_.remove());
    auto signer = wallet::load_agent_signer(*db_, store_);
    ASSERT_FALSE(signer);
    // With the store empty the table has to be asked, and its failure must not be reported as a
    // missing key. A caller could take that for a new installation and generate a wallet over an
    // existing one.
    EXPECT_NE(signer.error(), "no agent private key stored");
}

// The page's commands through the bridge, on the application's own keyring item (the one test
// that uses it).
TEST(WalletCommands, BridgeAnswersThroughTheApplicationsOwnStore) {
    // This test has no fixture to guard it, so it makes the keyring check itself before it deletes
    // the application's key.
    if (!testing::in_private_keyring()) GTEST_FAIL() << testing::kNoPrivateKeyring;
    TempDir dir;
    auto opened = Database::open(dir.path() / "velmora.db");
    ASSERT_TRUE(opened) << opened.error().message;
    auto [mid_tx, mid_rx] = platform::rt::watch<MidPrices>(MidPrices{});
    auto state = std::make_shared<AppState>(std::shared_ptr<Database>(std::move(*opened)), std::move(mid_rx));
    auto core = std::make_shared<platform::shell::AppCore>();
    // Runs a spawned task at once on the calling thread, so the test needs no event loop of the
    // shell.
    core->spawner = [](std::function<void()> task) { task(); };
    // The commands get their state through the core, and the test keeps its own pointer to look at
    // the same database.
    core->states.manage(state);
    const SecretStore store = wallet::agent_key_store();
    // Starts without a key, so the signer loaded later can only come from the generation below.
    ASSERT_FALSE(store.remove());

    struct Answer {
        bool ok = false;
        std::string text;
    };
    // Answers may come from another thread (check_balance runs on the runtime): wait for them.
    const auto call = [&](const char* command, const char* args) {
        struct Slot {
            std::mutex m;
            std::condition_variable cv;
            std::optional<Answer> answer;
        };
        // Shared with the responder, so an answer that arrives after the wait has timed out still
        // finds a live slot to write to.
        auto slot = std::make_shared<Slot>();
        platform::shell::Invocation inv{command, args, "main",
                                        platform::shell::Responder([slot](bool ok, std::string text) {
                                            std::lock_guard lock(slot->m);
                                            slot->answer = Answer{ok, std::move(text)};
                                            slot->cv.notify_all();
                                        }),
                                        platform::shell::AppHandle(core)};
        EXPECT_TRUE(commands::invoke_handler(inv));
        // Lets go of the test's own responder and handle before the wait; a command that answers
        // later has to rely on what it took over.
        inv = platform::shell::Invocation{};
        std::unique_lock lock(slot->m);
        // The condition is tested before sleeping, so an answer given during the call itself is
        // not missed. After 60 seconds without one the call returns a failed Answer instead of
        // hanging the test.
        slot->cv.wait_for(lock, std::chrono::seconds(60), [&] { return slot->answer.has_value(); });
        return slot->answer.value_or(Answer{false, "no answer"});
    };

    platform::log::Capture capture;
    // An absent wallet reaches the page as JSON null, and a stored one as a quoted string further
    // down.
    EXPECT_EQ(call("agent_wallet_address", "{}").text, "null");
    // The unknown argument is ignored, not refused.
    const Answer generated = call("generate_wallet", "{\"extra\":1}");
    ASSERT_TRUE(generated.ok) << generated.text;
    auto signer = wallet::load_agent_signer(*state->db);
    ASSERT_TRUE(signer) << signer.error();
    EXPECT_EQ(generated.text, "{\"address\":\"" + signer->address.to_hex() + "\"}");
    const Answer looked_up = call("agent_wallet_address", "{}");
    EXPECT_TRUE(looked_up.ok);
    EXPECT_EQ(looked_up.text, "\"" + signer->address.to_hex() + "\"");

    // A successful save answers null as well, although the text is no valid address; the load on
    // the next line is what refuses it.
    EXPECT_EQ(call("save_master_address", "{\"address\":\"0xAbC\"}").text, "null");
    EXPECT_EQ(wallet::load_master_address(*state->db).error(), "stored master address is not valid: 0xAbC");
    const Answer missing = call("save_master_address", "{}");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text,
              "invalid args `address` for command `save_master_address`: command save_master_address missing "
              "required key address");
    // The upper-case "0X" prefix is refused here too, this time with a fixed text that does not
    // repeat the input.
    const Answer invalid = call("check_balance", "{\"walletAddress\":\"0X0000000000000000000000000000000000000001\"}");
    EXPECT_FALSE(invalid.ok);
    EXPECT_EQ(invalid.text, "invalid wallet address");
    // Argument names are case-sensitive: "walletaddress" does not count as "walletAddress", so the
    // answer is about a missing key and not about the bad value.
    const Answer no_address = call("check_balance", "{\"walletaddress\":\"0x00\"}");
    EXPECT_FALSE(no_address.ok);
    EXPECT_EQ(no_address.text,
              "invalid args `walletAddress` for command `check_balance`: command check_balance missing required key "
              "walletAddress");
    // Removes the application's key again. The signer loaded above keeps its own copy for the
    // search below.
    EXPECT_FALSE(store.remove());
    for (const auto& e : capture.events()) {
        // The first two characters, the prefix, are cut off so that the search also finds the
        // digits where they stand without it.
        const auto secret = signer->key.expose_secret_hex().substr(2);
        EXPECT_EQ(e.message.find(secret), std::string::npos);
        for (const auto& f : e.fields) EXPECT_EQ(f.value.find(secret), std::string::npos);
    }
}

}  // namespace
}  // namespace velmora_app
