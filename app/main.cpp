#include "app/commands/invoke.hpp"
#include "app/context/app_context.hpp"
#include "app/market_feed.hpp"
#include "app/startup.hpp"
#include "platform/rt.hpp"
#include "platform/shell/shell.hpp"

#include <boost/asio/post.hpp>

#include <pthread.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <variant>

using namespace velmora_app;

namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
    std::optional<platform::shell::AppContext> context;
    bool failed = false;
};

void* build_context_thread(void* arg) {
    auto* job = static_cast<ContextJob*>(arg);
    try {
        job->context.emplace(context::build_app_context());
    } catch (...) {
        job->failed = true;
    }
    return nullptr;
}

// Builds the application context on a thread of its own with an 8 MiB stack and waits for it.
platform::shell::AppContext build_context_on_big_stack() {
    ContextJob job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStackBytes);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        startup::exit_fatal(startup::Fatal{std::string("unable to create thread with 8MiB stack: ") +
                                           std::strerror(rc) + " (os error " + std::to_string(rc) + ")"});
    }
    pthread_setname_np(thread, "ctx-generate");
    pthread_join(thread, nullptr);
    if (job.failed || !job.context) {
        std::fputs("the generated application context failed during creation\n", stderr);
        std::_Exit(startup::kFatalExitCode);
    }
    return std::move(*job.context);
}

}  // namespace

int main() {
    // Everything the process creates is its user's alone: the database and its write-ahead log,
    // the web view's cache and storage (what the page stored), anything a library writes.
    ::umask(077);

    if (auto fatal = startup::install_logging()) startup::exit_fatal(*fatal);

    auto prepared = startup::prepare();
    if (auto* fatal = std::get_if<startup::Fatal>(&prepared)) startup::exit_fatal(*fatal);
    startup::Started started = std::get<startup::Started>(std::move(prepared));

    auto mid_prices_tx = std::make_shared<MidPriceSender>(std::move(started.mid_prices_tx));
    platform::shell::Builder builder;
    builder.plugin(platform::shell::updater_plugin())
        .plugin(platform::shell::opener_plugin())
        .plugin(platform::shell::process_plugin())
        .spawner([](std::function<void()> task) {
            boost::asio::post(platform::rt::Runtime::global().executor(), std::move(task));
        })
        .manage(started.state)
        .setup([mid_prices_tx](platform::shell::AppHandle app) {
            // The market-price feed lives as long as the process; its join handle is not kept.
            platform::rt::spawn(market_feed::run(std::move(app), std::move(*mid_prices_tx)));
        })
        .invoke_handler(commands::invoke_handler);

    platform::shell::AppContext context = build_context_on_big_stack();

    if (auto error = builder.run(std::move(context))) {
        startup::exit_fatal(startup::Fatal{"error while running velmora application: " + *error});
    }
    return 0;
}
