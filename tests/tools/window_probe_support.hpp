// What the real-window probes share: the run's outcome, the application's window and web view
// found among the process's top-level windows, the window's pixels as the X server holds them, the
// polling wait on a page script that every step of a probe is made of, the shell built as the
// program builds it, the market-price feed pointed at a loopback fake, and the probe's start (its
// OUT_DIR argument) and end (its last line and exit code). Each probe keeps its own steps and
// checks.
//
//   const auto out = probe_support::start(argc, argv, "dialog_probe", std::chrono::seconds(60));
//   probe_support::run(probe_support::app_shell(state).setup([](auto) { until(click_script("Get Started"),
//       is_true, [](std::string) { next_step(); }, "no Get Started button"); }).invoke_handler(handler));
//   probe_support::end("dialog probe");   // "ok dialog probe" or "FAIL dialog probe", and the exit
//
// Everything here runs on the GTK main loop, in a process with one application window; `finish`
// (or `fail`) closes that window, after which the shell's `run` returns.
#pragma once

#include "app/market_feed.hpp"
#include "app/state.hpp"
#include "platform/shell/shell.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace probe_support {

using Clock = std::chrono::steady_clock;

// Reads the probe's one argument, OUT_DIR, and creates that directory; installs the log and sets
// how long `until` waits for one step. Nothing (the usage printed as `name` OUT_DIR) when the
// arguments are wrong.
std::optional<std::filesystem::path> start(int argc, char** argv, const char* name, Clock::duration step_limit);

// Runs the window (the GTK main loop) until the run ends. False, after printing "SKIP <why>", when
// the shell cannot start here (no display, ...).
bool run(platform::shell::Builder shell);

// Prints "ok <what>" or "FAIL <what>" by the run's outcome and ends the process with it at once
// (the global runtime's tasks and connections are not wound down).
[[noreturn]] void end(const std::string& what);

// Records a failed check without ending the run.
void set_failed();
// Ends the run (closes the window), recording `status` when it is not 0.
void finish(int status);
// Prints "FAIL <what>" and ends the run with 1.
void fail(const std::string& what);

// The visible top-level window titled "Velmora"; null when there is none.
GtkWindow* app_window();
// The web view that fills the application's window; null when there is none.
WebKitWebView* app_view();
// The window's pixels as the X server holds them (the caller owns them); null without a window.
GdkPixbuf* capture();

// Evaluates `script` every 100 ms until `holds` accepts its JSON value, then runs `then` with it;
// fails the probe with `what` (and the last value) after the step limit given to `start`.
void until(std::string script, std::function<bool(const std::string&)> holds, std::function<void(std::string)> then,
           std::string what);

// Whether a script's JSON value is `true`.
bool is_true(const std::string& value);

// A script that clicks the first visible, enabled button whose text is `label` (inside `scope`, a
// script expression, when given); its value is true when there was one.
std::string click_script(const std::string& label, const std::string& scope = "document");

// The program's shell as its main builds it (the updater, opener and process plugins) managing
// `state`; the caller adds its setup and command table.
platform::shell::Builder app_shell(std::shared_ptr<velmora_app::AppState> state);

// Starts the program's market-price feed on the global runtime, reaching `url` (a loopback fake)
// whatever the network; it publishes into `tx`.
void start_market_feed(platform::shell::AppHandle app, velmora_app::MidPriceSender tx, std::string url);

}  // namespace probe_support
