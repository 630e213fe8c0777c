#include "platform/log.hpp"

#include <cstdio>
#include <cstdlib>

int main() {
    if (!platform::log::install()) {
        std::fputs("Unable to install global subscriber\n", stderr);
        return 101;
    }
    platform::log::info("velmora_app", "velmora starting");
    return 0;
}
