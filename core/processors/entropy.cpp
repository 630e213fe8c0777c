#include "core/processors/entropy.hpp"

#include <array>
#include <cmath>

namespace kelvane::processors {

namespace {

// p·ln p of a symbol's share p = c / kWindow, for the counts c of a full window: the terms of the
// entropy sum then come from this table, computed exactly as the sum computes them.
const std::array<double, EntropyProcessor::kWindow + 1> kFullWindowTerms = [] {
    std::array<double, EntropyProcessor::kWindow + 1> terms{};
    const double total = static_cast<double>(EntropyProcessor::kWindow);
    for (std::size_t c = 1; c < terms.size(); ++c) {
        const double p = static_cast<double>(c) / total;
        terms[c] = p * std::log(p);
    }
    return terms;
}();

}  // namespace

EntropyProcessor::EntropyProcessor() : symbols_(kWindow), roc_(primitives::Ema::with_span(20)) {}

std::uint8_t EntropyProcessor::symbol_of(double size, events::Side side) {
    std::uint8_t cls = 2;
    if (size >= kLargeSize) {
        cls = 0;
    } else if (size > kSmallSize) {
        cls = 1;
    }
    return side == events::Side::B ? cls : static_cast<std::uint8_t>(cls + 3);
}

void EntropyProcessor::on_trade(const events::ExternalEvent::Trade& trade) {
    const std::uint8_t symbol = symbol_of(trade.size, trade.side);
    if (symbols_.count() == symbols_.capacity()) {
        std::uint32_t& oldest = symbol_counts_[symbols_.get(symbols_.count() - 1)];
        if (oldest > 0) --oldest;
        if (total_ > 0) --total_;
    }
    symbols_.push(symbol);
    ++symbol_counts_[symbol];
    ++total_;

    double h = kLn6;
    if (total_ > 1) {
        h = 0.0;
        const double total = static_cast<double>(total_);
        if (total_ == kWindow) {
            for (std::uint32_t c : symbol_counts_) {
                if (c == 0) continue;
                h -= kFullWindowTerms[c];
            }
        } else {
            for (std::uint32_t c : symbol_counts_) {
                if (c == 0) continue;
                const double p = static_cast<double>(c) / total;
                h -= p * std::log(p);
            }
        }
    }
    outputs_.entropy_value = h;
    outputs_.entropy_normalized = h / kLn6;
    roc_.update(outputs_.entropy_normalized - prev_normalized_);
    outputs_.entropy_roc = roc_.value;
    prev_normalized_ = outputs_.entropy_normalized;
}

}  // namespace kelvane::processors
