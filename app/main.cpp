#include "app/startup.hpp"

#include <utility>
#include <variant>

using namespace velmora_app;

int main() {
    if (auto fatal = startup::install_logging()) startup::exit_fatal(*fatal);

    auto prepared = startup::prepare();
    if (auto* fatal = std::get_if<startup::Fatal>(&prepared)) startup::exit_fatal(*fatal);
    startup::Started started = std::get<startup::Started>(std::move(prepared));

    // The window shell takes over from here: configure it (plugins, `started.state` as managed
    // state, the setup hook that takes `started.mid_prices_tx`, the command dispatcher), build the
    // application context on its own thread and hand the main thread to the shell's run loop.
    (void)started;
    return 0;
}
