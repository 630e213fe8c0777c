// Start-up of the back end, from the logging output to the application state that the window
// shell takes over. `main` runs these steps in order; each fatal condition ends the process with
// exit code 101 and its message on standard error.
#pragma once

#include "app/state.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace velmora_app::startup {

inline constexpr int kFatalExitCode = 101;

// A condition that ends the process: `message` goes to standard error as one line.
struct Fatal {
    std::string message;
};

// Writes the message and ends the process with exit code 101.
[[noreturn]] void exit_fatal(const Fatal& fatal);

// Installs the process-wide logging output on standard output (colours unless NO_COLOR is set to
// a non-empty value). Fatal when an output is already installed.
std::optional<Fatal> install_logging();

// The per-user data directory: XDG_DATA_HOME when it is an absolute path, else .local/share under
// the home directory (HOME, else the user's entry in the password database); nothing when neither
// exists.
std::optional<std::filesystem::path> user_data_dir();

// <data directory, or "." without one>/com.velmora.app/velmora.db
std::filesystem::path database_path(const std::optional<std::filesystem::path>& data_dir);

// Creates `dir` and every missing ancestor, each readable by the user only (0700); an existing
// directory is used as it is. The error text is the system's, for example
// "Not a directory (os error 20)".
std::optional<std::string> create_private_dirs(const std::filesystem::path& dir);

// What start-up hands on to the window shell.
struct Started {
    std::shared_ptr<AppState> state;
    // Moved into the setup hook and from there into the market-price feed.
    MidPriceSender mid_prices_tx;
};

// Everything after the logging output: selects the network from VELMORA_NETWORK, builds the
// database path, creates its directory, logs "opening database", opens the database with its six
// tables, creates the mid-price watch channel and builds the application state.
std::variant<Started, Fatal> prepare();

}  // namespace velmora_app::startup
