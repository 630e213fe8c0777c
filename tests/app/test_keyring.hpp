// The secret store of one test: an item of its own inside the private, throw-away keyring that
// scripts/with_keyring.sh starts (`make test` runs every suite under it). Outside that keyring
// nothing is stored: the test fails and says how to run it.
#pragma once

#include "app/secret_store.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace velmora_app::testing {

// Whether the private keyring of scripts/with_keyring.sh is the one this process talks to.
inline bool in_private_keyring() {
    const char* keyring_home = std::getenv("VELMORA_TEST_KEYRING");
    const char* home = std::getenv("HOME");
    return keyring_home != nullptr && *keyring_home != '\0' && home != nullptr && std::string_view(home) == keyring_home;
}

inline constexpr const char* kNoPrivateKeyring =
    "no private test keyring: run through scripts/with_keyring.sh (make test does)";

// An item named `name`, owned by the running test alone (pid and test name).
inline SecretStore test_store(std::string name = "agent_private_key") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string owner = "velmora-test-" + std::to_string(::getpid());
    if (info != nullptr) owner += std::string("-") + info->test_suite_name() + "." + info->name();
    return SecretStore(std::move(owner), std::move(name));
}

}  // namespace velmora_app::testing
