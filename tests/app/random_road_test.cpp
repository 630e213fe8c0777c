// Seeded random roads: the application's engine, started through start_bot against the loopback
// fakes, trades one position after another while the exchange behind the fakes keeps the account's
// true position and misbehaves as a plan drawn from a seed says: order answers lost (HTTP 500 after
// the order executed) or failed (HTTP 500 before it did), refused, or "filled" for a part; fill
// frames lost, duplicated or pushed before the order's answer; exits filled in part; the REST read
// of the account state failing for a stretch; the account stream silent for a stretch. Each plan is
// one road (a sweep, the entry, a calm tape, trades through the stop, a calm tail), and after it
// four things must hold:
//   (a) the exchange never held more than one entry's size;
//   (b) while trades run through the stop, an exit of exactly the exchange's size goes out within
//       the engine's own pauses once the engine has the exchange's word of that size;
//   (c) the engine ends where the exchange is, with nothing of unknown outcome pending;
//   (d) one trade row per closed position, of its size.
// One run hosts the plans of its side in turn (the warm-up is the slow part); a run is started
// afresh only when a plan leaves it out of step with the exchange. A failing plan names its seed;
// VELMORA_ROAD_SEED=<seed> runs that plan alone on a fresh run.
#include "tests/app/engine_road.hpp"

#include <cstdlib>
#include <mutex>
#include <random>

namespace velmora_app {
namespace {

using namespace road;

// Sizes in whole steps of the exchange's 5 size decimals; signed, a long above zero.
using Units = std::int64_t;

enum class Answer : std::uint8_t { Normal, Lost, Failed, Refused };
enum class Frame : std::uint8_t { Sent, Lost, Duplicated, Early };

// The exchange's misbehaviour on one road, drawn from its seed. The chances (in percent) are
// drawn anew for each order and each fill frame; the stretches are seconds after the entry.
struct Plan {
    std::uint64_t seed = 0;
    Direction side = Direction::Long;
    int entry_lost = 0, entry_failed = 0, entry_refused = 0, entry_part = 0, entry_none = 0;
    int exit_lost = 0, exit_failed = 0, exit_refused = 0, exit_part = 0;
    int frame_lost = 0, frame_duplicated = 0, frame_early = 0;
    std::uint64_t read_fail_from = 0, read_fail_to = 0;  // REST reads of the account state fail
    unsigned read_status = 500;
    std::uint64_t silent_from = 0, silent_to = 0;  // the account stream pushes nothing
    std::uint64_t calm_s = 0;                      // calm tape between the entry and the stop

    static Plan draw(std::uint64_t seed) {
        std::mt19937_64 rng(seed);
        const auto roll = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        const auto chance = [&] { return roll(0, 99) < 40 ? roll(20, 60) : 0; };
        Plan p;
        p.seed = seed;
        p.side = roll(0, 1) == 0 ? Direction::Long : Direction::Short;
        for (int* c : {&p.entry_lost, &p.entry_failed, &p.entry_refused, &p.entry_part, &p.entry_none, &p.exit_lost,
                       &p.exit_failed, &p.exit_refused, &p.exit_part, &p.frame_lost, &p.frame_duplicated,
                       &p.frame_early})
            *c = chance();
        if (roll(0, 99) < 35) {
            p.read_fail_from = static_cast<std::uint64_t>(roll(0, 30));
            p.read_fail_to = p.read_fail_from + static_cast<std::uint64_t>(roll(5, 40));
            p.read_status = roll(0, 1) == 0 ? 500 : 429;
        }
        if (roll(0, 99) < 35) {
            p.silent_from = static_cast<std::uint64_t>(roll(0, 30));
            p.silent_to = p.silent_from + static_cast<std::uint64_t>(roll(5, 60));
        }
        p.calm_s = static_cast<std::uint64_t>(roll(0, 20));
        return p;
    }

    std::string describe() const {
        return fmt::format(
            "seed {} ({}): entry lost {}% failed {}% refused {}% part {}% none {}%; exit lost {}% failed {}% "
            "refused {}% part {}%; frames lost {}% duplicated {}% early {}%; reads fail {}-{} s ({}); stream silent "
            "{}-{} s; calm {} s",
            seed, side == Direction::Long ? "long" : "short", entry_lost, entry_failed, entry_refused, entry_part,
            entry_none, exit_lost, exit_failed, exit_refused, exit_part, frame_lost, frame_duplicated, frame_early,
            read_fail_from, read_fail_to, read_status, silent_from, silent_to, calm_s);
    }
};

// What the exchange did and said, in the order it happened (script time, µs).
struct Record {
    enum Kind : std::uint8_t { Change, Word, Entry, Exit } kind;
    std::uint64_t t = 0;
    Units pos = 0;   // the position after (Change) or the one shown (Word)
    Units size = 0;  // the order's size, a buy above zero (Entry, Exit)
    bool executed = false;
};

// The exchange as a plan has it behave: it keeps the account's true position in the coin, executes
// each order action against it (an immediate-or-cancel entry fills whole, in part or not at all; a
// reduce-only exit larger than the position on its side is refused, else fills whole or in part),
// and says what it did as the plan draws it. Thread-safe: the REST fake's responder executes orders
// on the server thread while the script reads and pushes on the test's.
class TrueExchange {
public:
    static constexpr std::string_view kReduceOnly = "Reduce only order would increase position.";
    static constexpr std::string_view kNoMatch = "Order could not immediately match against any resting orders. asset=0";
    static constexpr std::string_view kNoMargin = "Insufficient margin to place order. asset=0";

    // The answer to one order action (its statuses, none for HTTP 500), and its fill frames: those
    // pushed before the answer and those the script pushes after it.
    struct Reply {
        std::optional<std::string> statuses;
        std::vector<std::string> early, later;
    };

    // A new plan: its draws and records start afresh, the position stays.
    void begin(const Plan& plan) {
        std::lock_guard lk(m_);
        plan_ = plan;
        rng_.seed(plan.seed ^ 0x9e3779b97f4a7c15ull);
        records_.clear();
        closed_.clear();
        max_abs_ = std::abs(pos_);
        changes_ = 0;
    }
    // A flat account, as after a close by hand between runs.
    void flatten() {
        std::lock_guard lk(m_);
        pos_ = 0;
        entry_px_ = 0.0;
        opened_ = 0;
    }
    void set_time(std::uint64_t now_us, double px) {
        std::lock_guard lk(m_);
        now_ = now_us;
        px_ = px;
    }

    // Executes one order action; `reads` is how many account reads the exchange had answered so far.
    Reply order(const fake_exchange::ExchangeCall& call, std::size_t reads) {
        std::lock_guard lk(m_);
        Reply reply;
        const bool buy = call.body.find(R"("b":true)") != std::string::npos;
        const bool reduce_only = call.body.find(kExitOrder) != std::string::npos;
        const Units size = size_units(order_size(call));
        const Units signed_size = buy ? size : -size;
        const std::string cloid = order_field(call, "c");
        const std::uint64_t oid = next_oid_++;
        if (reduce_only && (pos_ == 0 || (pos_ > 0) == buy || size > std::abs(pos_))) {
            records_.push_back({Record::Exit, now_, pos_, signed_size, false});
            reply.statuses = error(kReduceOnly);
            return reply;
        }
        const Answer answer = reduce_only ? draw_answer(plan_.exit_lost, plan_.exit_failed, plan_.exit_refused)
                                          : draw_answer(plan_.entry_lost, plan_.entry_failed, plan_.entry_refused);
        Units fill = 0;
        if (answer == Answer::Normal || answer == Answer::Lost) {
            fill = size;
            if (!reduce_only && hit(plan_.entry_none)) fill = 0;
            else if (hit(reduce_only ? plan_.exit_part : plan_.entry_part)) fill = part_of(size);
        }
        records_.push_back({reduce_only ? Record::Exit : Record::Entry, now_, pos_, signed_size, fill > 0});
        if (fill > 0) execute(buy ? fill : -fill, oid, cloid, reads, reply);
        switch (answer) {
            case Answer::Normal:
                reply.statuses = fill > 0 ? filled(fill, price_text(px_), oid) : error(kNoMatch);
                break;
            case Answer::Refused: reply.statuses = error(reduce_only ? kNoMatch : kNoMargin); break;
            case Answer::Lost:
            case Answer::Failed: break;
        }
        return reply;
    }

    // A word of the exchange's position reached the engine at `t` (a stream push of it).
    void word(std::uint64_t t) {
        std::lock_guard lk(m_);
        records_.push_back({Record::Word, t, pos_, 0, false});
    }
    // The account reads answered so far, `reads`, seen after a step at `t` during which they
    // failed or not: one answered after the latest change is the exchange's word of it.
    void reads_seen(std::size_t reads, bool failing, std::uint64_t t) {
        std::lock_guard lk(m_);
        if (!failing && reads > std::max(reads_seen_, reads_at_change_)) records_.push_back({Record::Word, t, pos_, 0, false});
        reads_seen_ = reads;
    }

    Units position() const {
        std::lock_guard lk(m_);
        return pos_;
    }
    Units max_abs() const {
        std::lock_guard lk(m_);
        return max_abs_;
    }
    std::size_t changes() const {
        std::lock_guard lk(m_);
        return changes_;
    }
    std::vector<Record> records() const {
        std::lock_guard lk(m_);
        return records_;
    }
    // The sizes of the positions this plan closed, in order.
    std::vector<Units> closed() const {
        std::lock_guard lk(m_);
        return closed_;
    }
    // The account state as the exchange shows it now, at `now_ms`.
    std::string account(std::uint64_t now_ms) const {
        std::lock_guard lk(m_);
        const std::string positions =
            pos_ == 0 ? "[]" : "[" + road::position("BTC", size_text(pos_), "\"" + price_text(entry_px_) + "\"") + "]";
        return account_state("100", "100", "100", positions, now_ms);
    }
    // The account's fills as userFillsByTime lists them.
    std::string fills() const {
        std::lock_guard lk(m_);
        std::string out = "[";
        for (std::size_t i = 0; i < fills_.size(); ++i) out += (i ? "," : "") + fills_[i];
        return out + "]";
    }

    // One fill's userFills frame.
    static std::string frame(const std::string& fill) {
        return fmt::format(R"({{"channel":"userFills","data":{{"isSnapshot":false,"user":"{}","fills":[{}]}}}})",
                           kMaster, fill);
    }

private:
    static std::string error(std::string_view text) { return fmt::format(R"([{{"error":"{}"}}])", text); }
    static std::string price_text(double px) { return fmt::format("{:.2f}", px); }

    bool hit(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }
    Answer draw_answer(int lost, int failed, int refused) {
        if (hit(lost)) return Answer::Lost;
        if (hit(failed)) return Answer::Failed;
        if (hit(refused)) return Answer::Refused;
        return Answer::Normal;
    }
    // 20 to 90 % of `size`, at least one step and less than the whole.
    Units part_of(Units size) {
        if (size < 2) return size;
        const Units part = size * std::uniform_int_distribution<int>(20, 90)(rng_) / 100;
        return std::clamp<Units>(part, 1, size - 1);
    }

    // `fill` (a buy above zero) of order `oid` trades at the market: the position, its records, the
    // fill's frames as the plan draws them.
    void execute(Units fill, std::uint64_t oid, const std::string& cloid, std::size_t reads, Reply& reply) {
        const Units start = pos_;
        const bool opens = start == 0 || (start > 0) == (fill > 0);
        if (opens) {
            const double held = static_cast<double>(std::abs(start)), added = static_cast<double>(std::abs(fill));
            entry_px_ = (entry_px_ * held + px_ * added) / (held + added);
            opened_ += std::abs(fill);
        }
        pos_ += fill;
        max_abs_ = std::max(max_abs_, std::abs(pos_));
        if (pos_ == 0) {
            closed_.push_back(opened_);
            opened_ = 0;
            entry_px_ = 0.0;
        }
        records_.push_back({Record::Change, now_, pos_, 0, false});
        reads_at_change_ = reads;
        changes_ += 1;

        const char* dir = opens ? (fill > 0 ? "Open Long" : "Open Short") : (start > 0 ? "Close Long" : "Close Short");
        const std::uint64_t tid = next_tid_++;
        const std::string fill_json = fmt::format(
            R"({{"coin":"BTC","px":"{}","sz":"{}","side":"{}","time":{},"startPosition":"{}","dir":"{}",)"
            R"("closedPnl":"0","hash":"0x{:064x}","oid":{},"crossed":true,"fee":"0","tid":{},{}"feeToken":"USDC"}})",
            price_text(px_), size_text(std::abs(fill)), fill > 0 ? "B" : "A", now_ / 1000, size_text(start), dir, tid,
            oid, tid, cloid.empty() ? std::string() : R"("cloid":")" + cloid + "\",");
        fills_.push_back(fill_json);
        const Frame how = hit(plan_.frame_lost)         ? Frame::Lost
                          : hit(plan_.frame_duplicated) ? Frame::Duplicated
                          : hit(plan_.frame_early)      ? Frame::Early
                                                        : Frame::Sent;
        switch (how) {
            case Frame::Sent: reply.later.push_back(frame(fill_json)); break;
            case Frame::Duplicated: reply.later.insert(reply.later.end(), 2, frame(fill_json)); break;
            case Frame::Early: reply.early.push_back(frame(fill_json)); break;
            case Frame::Lost: break;
        }
    }

    mutable std::mutex m_;
    Plan plan_;
    std::mt19937_64 rng_;
    std::uint64_t now_ = 0;
    double px_ = 100.0;
    Units pos_ = 0;
    double entry_px_ = 0.0;
    Units opened_ = 0;  // what the open position took in
    Units max_abs_ = 0;
    std::size_t changes_ = 0;
    std::size_t reads_at_change_ = 0, reads_seen_ = 0;
    std::uint64_t next_oid_ = 70'000, next_tid_ = 900'000;
    std::vector<Record> records_;
    std::vector<Units> closed_;
    std::vector<std::string> fills_;
};

// The bound of (b): once the engine has the exchange's word of the position, an exit of its size
// goes out within the grace an exit's fills get (3 s), the exit check after it (10 s) and the pause
// after a refused exit (1 s); one more second for the script's tick and trade cadence.
constexpr std::uint64_t kExitWithinUs = 15'000'000;

// (b) over a plan's records: the trades ran through the stop from `from` to `to`.
std::vector<std::string> exits_within_bound(const std::vector<Record>& records, std::uint64_t from, std::uint64_t to) {
    std::vector<std::string> out;
    Units pos = 0;
    std::optional<std::uint64_t> due_from;  // when the clock of the current position runs from
    bool obliged_done = false;
    const auto close_segment = [&](std::uint64_t end) {
        if (pos == 0 || !due_from || obliged_done) return;
        const std::uint64_t deadline = *due_from + kExitWithinUs;
        if (deadline < std::min(end, to))
            out.push_back(fmt::format("(b) no exit of the exchange's size {} within 15 s of {:.3f} s (its word and the "
                                      "stop)",
                                      size_text(pos), static_cast<double>(*due_from) / 1e6));
    };
    for (const Record& r : records) {
        switch (r.kind) {
            case Record::Change:
                close_segment(r.t);
                pos = r.pos;
                due_from.reset();
                obliged_done = false;
                break;
            case Record::Word:
                if (r.pos == pos && !due_from) due_from = std::max(r.t, from);
                break;
            case Record::Exit:
                if (pos == 0 || -r.size != pos) break;
                if (due_from && r.t > *due_from + kExitWithinUs && *due_from + kExitWithinUs < to && !obliged_done) {
                    out.push_back(fmt::format("(b) the exit of the exchange's size {} went out {:.3f} s after {:.3f} s",
                                              size_text(pos), static_cast<double>(r.t - *due_from) / 1e6,
                                              static_cast<double>(*due_from) / 1e6));
                    obliged_done = true;
                }
                // One that did not execute starts the clock again from its answer.
                if (!r.executed && due_from) due_from = std::max(*due_from, r.t);
                break;
            case Record::Entry: break;
        }
    }
    close_segment(std::numeric_limits<std::uint64_t>::max());
    return out;
}

TEST(RandomRoadExchange, ExecutesOrdersAgainstTheTruePosition) {
    const auto order = [](bool buy, const char* size, bool reduce_only) {
        fake_exchange::ExchangeCall c;
        c.action_type = "order";
        c.body = fmt::format(
            R"({{"action":{{"type":"order","orders":[{{"a":0,"b":{},"p":"101","s":"{}","r":{},"t":{{"limit":{{"tif":"Ioc"}}}},)"
            R"("c":"0x0a000000000000000000000000000000"}}],"grouping":"na"}},"nonce":1}})",
            buy, size, reduce_only);
        return c;
    };
    Plan normal, part, lost, failed, refused, early, twice;
    part.exit_part = 100;
    lost.exit_lost = 100;
    failed.exit_failed = 100;
    refused.entry_refused = refused.exit_refused = 100;
    early.frame_early = 100;
    twice.frame_duplicated = 100;
    // One order after another on the same account; `moved` is the position's change (none: a part
    // of the order, strictly between nothing and the whole).
    struct Step {
        const char* name;
        const Plan& plan;
        bool buy;
        const char* size;
        bool reduce_only;
        std::optional<std::string> answer;  // how the statuses start; none: HTTP 500
        std::optional<Units> moved;
        std::size_t early, later;  // fill frames before and after the answer
    };
    const Step steps[] = {
        {"entry fills whole", normal, true, "5", false, R"([{"filled":{"totalSz":"5")", 500'000, 0, 1},
        {"reduce-only larger than the long", normal, false, "5.5", true, R"([{"error":"Reduce only)", 0, 0, 0},
        {"reduce-only on the long's side", normal, true, "1", true, R"([{"error":"Reduce only)", 0, 0, 0},
        {"exit fills whole", normal, false, "1", true, R"([{"filled":{"totalSz":"1")", -100'000, 0, 1},
        {"exit refused", refused, false, "1", true, R"([{"error":"Order could not)", 0, 0, 0},
        {"exit failed before it executed", failed, false, "1", true, std::nullopt, 0, 0, 0},
        {"exit lost after it executed", lost, false, "1", true, std::nullopt, -100'000, 0, 1},
        {"exit fills in part", part, false, "3", true, R"([{"filled":{"totalSz":")", std::nullopt, 0, 1},
        {"entry refused", refused, true, "2", false, R"([{"error":"Insufficient margin)", 0, 0, 0},
        {"fill frame before the answer", early, true, "0.5", false, R"([{"filled":{"totalSz":"0.5")", 50'000, 1, 0},
        {"fill frame twice", twice, true, "0.5", false, R"([{"filled":{"totalSz":"0.5")", 50'000, 0, 2},
    };
    TrueExchange exchange;
    exchange.set_time(1'000'000, 100.0);
    for (const Step& s : steps) {
        exchange.begin(s.plan);
        const Units before = exchange.position();
        const auto reply = exchange.order(order(s.buy, s.size, s.reduce_only), 0);
        ASSERT_EQ(reply.statuses.has_value(), s.answer.has_value()) << s.name;
        if (reply.statuses) {
            EXPECT_EQ(reply.statuses->rfind(*s.answer, 0), 0u) << s.name << ": " << *reply.statuses;
        }
        EXPECT_EQ(reply.early.size(), s.early) << s.name;
        EXPECT_EQ(reply.later.size(), s.later) << s.name;
        for (const auto& f : reply.early) EXPECT_NE(f.find(R"("cloid":"0x0a)"), std::string::npos) << f;
        const Units moved = exchange.position() - before;
        if (s.moved) {
            EXPECT_EQ(moved, *s.moved) << s.name;
        } else {
            EXPECT_LT(moved, 0) << s.name;
            EXPECT_GT(moved, -size_units(s.size)) << s.name;
        }
    }
    // The account state shows the position, the record of fills its closes; one closed position
    // at most, none here.
    EXPECT_NE(exchange.account(1).find(R"("szi":")" + size_text(exchange.position()) + "\""), std::string::npos);
    EXPECT_NE(exchange.fills().find(R"("dir":"Close Long")"), std::string::npos);
    EXPECT_TRUE(exchange.closed().empty());
    EXPECT_EQ(exchange.max_abs(), std::max<Units>(exchange.position(), 0));
}

// (b) over hand-made records: the clock starts at the later of the word and the stop, and an exit
// that did not execute starts it again.
TEST(RandomRoadExchange, ExitBoundOverRecords) {
    using R = Record;
    struct Case {
        const char* name;
        std::vector<Record> records;
        std::size_t failures;
    };
    const std::uint64_t s = 1'000'000;
    const Case cases[] = {
        {"exit in time", {{R::Change, 0, 5}, {R::Word, 1 * s, 5}, {R::Exit, 10 * s, 0, -5, true}, {R::Change, 10 * s, 0}}, 0},
        {"no word, no bound", {{R::Change, 0, 5}, {R::Exit, 50 * s, 0, -5, true}, {R::Change, 50 * s, 0}}, 0},
        {"late exit", {{R::Change, 0, 5}, {R::Word, 1 * s, 5}, {R::Exit, 30 * s, 0, -5, true}, {R::Change, 30 * s, 0}}, 1},
        {"wrong size only", {{R::Change, 0, 5}, {R::Word, 1 * s, 5}, {R::Exit, 2 * s, 0, -6, false}}, 1},
        {"refused exit restarts the clock",
         {{R::Change, 0, 5}, {R::Word, 1 * s, 5}, {R::Exit, 10 * s, 0, -5, false}, {R::Exit, 24 * s, 0, -5, true},
          {R::Change, 24 * s, 0}},
         0},
        {"word of an older position", {{R::Change, 0, 5}, {R::Word, 1 * s, 3}}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(exits_within_bound(c.records, 0, 59 * s).size(), c.failures) << c.name;
}

class RandomRoad : public road::EngineStartRun {
protected:
    // The script after the entry: the plan's calm tape, then trades through the stop until the
    // exchange and the engine have been flat for kSettledUs (kStopEndUs after the entry at the
    // most), then a calm tail of the warm-up's tape in frames of 10 s: long enough for the
    // trend the stop's jump made to end and for the setups it opposed to be let through again (30 s
    // dwell, 60 s hold-back), with trades enough for the volatility rank to forget the jump (the
    // rank among the last 500 values) and for the sweep to forget the stretch's low (50 windows of
    // 0.5); the exit's cooldown (30 s) ends within it too.
    static constexpr std::uint64_t kStopEndUs = 60'000'000;
    static constexpr std::uint64_t kSettledUs = 5'000'000;
    static constexpr int kTailFrames = 19;
    static constexpr int kTradesPerFrame = 20;  // 5 s of tape
    static constexpr std::uint64_t kPushEveryUs = 5'000'000;

    // A fresh run on `side`, warmed up, its exchange flat.
    void start_run(Direction side) {
        if (road_) {
            ASSERT_NO_FATAL_FAILURE(stop());
        }
        logs_.clear();
        exchange_->flatten();
        {
            std::lock_guard lk(later_m_);
            later_.clear();
        }
        publish_account();
        const int market = ws_.sessions(), account = equity_ws_.sessions();
        side_ = side;
        road_ = std::make_unique<Road>(*this, side);
        ASSERT_NO_FATAL_FAILURE(road_->start(fake_exchange::RestReply{200, "application/json", exchange_->account(1)}));
        const auto subscribed = [](const fake_exchange::FakeExchange& fake, int before, std::string_view what) {
            return fake.wait_until([&] {
                if (fake.sessions() <= before) return false;
                for (const auto& m : fake.session_messages(fake.sessions() - 1))
                    if (m.find(what) != std::string::npos) return true;
                return false;
            });
        };
        ASSERT_TRUE(subscribed(ws_, market, "orderUpdates"));
        ASSERT_TRUE(subscribed(equity_ws_, account, "clearinghouseState"));
        ASSERT_NO_FATAL_FAILURE(road_->warm_up());
        next_push_ = road_->now() + kPushEveryUs;
    }

    // The account state as the exchange answers its REST read now, and its record of fills.
    void publish_account() {
        std::lock_guard lk(publish_m_);
        publish_locked();
    }
    // The plan's failing stretch of REST reads begins or ends.
    void set_read_failing(bool failing, unsigned status) {
        std::lock_guard lk(publish_m_);
        read_failing_ = failing;
        read_status_ = status;
        publish_locked();
    }
    void publish_locked() {
        auto& rest = rest_.exchange();
        if (read_failing_)
            rest.set_info_reply("clearinghouseState", {read_status_, "text/plain",
                                                       read_status_ == 429 ? "Too Many Requests" : "Internal Server Error"});
        else
            rest.set_info_reply("clearinghouseState", json_reply(exchange_->account(clock_ms_.load())));
        rest.set_info_reply("userFillsByTime", json_reply(exchange_->fills()));
    }

    void answer_orders() {
        rest_.exchange().set_responder([this](const fake_exchange::ExchangeCall& c) -> std::optional<std::string> {
            // Cancels and anything but an order: the fake's own answer ("success" per cancel).
            if (c.action_type != "order") return std::nullopt;
            auto reply = exchange_->order(c, reads());
            for (const auto& f : reply.early) ws_.send_text(f);
            {
                std::lock_guard lk(later_m_);
                later_.insert(later_.end(), reply.later.begin(), reply.later.end());
            }
            publish_account();
            if (reply.statuses) return reply.statuses;
            rest_.exchange().push_exchange_reply({500, "text/plain", "Internal Server Error"});
            return std::nullopt;
        });
    }
    std::size_t reads() {
        std::size_t n = 0;
        for (const auto& b : rest_.exchange().info_bodies())
            n += b.find(R"("type":"clearinghouseState")") != std::string::npos;
        return n;
    }

    // A trade of the long script (mirrored about 100 on the short side) `dt` after the last one,
    // then what the exchange does between trades.
    void trade(double px, double sz, bool buy, std::uint64_t dt = 250'000) {
        const Road::Step s = scripted({dt, px, sz, buy});
        exchange_->set_time(road_->now() + dt, s.px);
        ASSERT_NO_FATAL_FAILURE(road_->step(s));
        between_trades();
    }
    // `n` trades of the calm tape 250 ms apart in one frame (a tick before it), then what the
    // exchange does between frames.
    void calm_frame(int n) { frame(n, [](int i) { return Road::Step{250'000, i % 2 ? 99.95 : 100.0, 0.05, i % 2 == 0}; }); }
    // `n` trades of the warm-up's tape.
    void tail_frame(int n) {
        static constexpr double kSizes[] = {0.2, 0.45, 0.3, 0.6, 0.25};
        frame(n, [](int i) { return Road::Step{250'000, 100.0 + 0.05 * ((i % 7) - 3), kSizes[i % 5], i % 2 == 0}; });
    }
    template <class Tape>
    void frame(int n, Tape tape) {
        std::vector<Road::Step> batch;
        std::uint64_t span = 0;
        for (int k = 0; k < n; ++k, ++tape_index_) {
            batch.push_back(scripted(tape(tape_index_)));
            span += batch.back().dt;
        }
        exchange_->set_time(road_->now() + span, batch.back().px);
        ASSERT_NO_FATAL_FAILURE(road_->steps(batch));
        between_trades();
    }
    Road::Step scripted(const Road::Step& s) const {
        if (side_ == Direction::Long) return s;
        return {s.dt, std::round((200.0 - s.px) * 100.0) / 100.0, s.sz, !s.buy};
    }
    // The fill frames due after their answers; the reads the step saw; the plan's read failures
    // and the stream's pushes every 5 s.
    void between_trades() {
        const std::uint64_t now = road_->now();
        std::vector<std::string> frames;
        {
            std::lock_guard lk(later_m_);
            frames.swap(later_);
        }
        for (const auto& f : frames) ws_.send_text(f);
        exchange_->reads_seen(reads(), read_failing_, now);
        if (changes_seen_ != exchange_->changes()) {
            changes_seen_ = exchange_->changes();
            heartbeats_at_change_ = heartbeats().size();
        }
        const auto in = [&](std::uint64_t from_s, std::uint64_t to_s) {
            return entered_at_ && now >= *entered_at_ + from_s * 1'000'000 && now < *entered_at_ + to_s * 1'000'000 &&
                   now < *entered_at_ + kStopEndUs;
        };
        const bool failing = in(plan_.read_fail_from, plan_.read_fail_to);
        clock_ms_.store(now / 1000);
        if (failing != read_failing_) set_read_failing(failing, plan_.read_status);
        if (now >= next_push_) {
            while (next_push_ <= now) next_push_ += kPushEveryUs;
            if (!in(plan_.silent_from, plan_.silent_to)) {
                exchange_->word(now);
                equity_ws_.send_text(R"({"channel":"clearinghouseState","data":{"dex":"","user":")" +
                                     std::string(kMaster) + R"(","clearinghouseState":)" + exchange_->account(now / 1000) +
                                     "}}");
            }
        }
    }
    std::vector<platform::log::Event> heartbeats() const {
        std::vector<platform::log::Event> out;
        for (auto& e : logs_.events())
            if (e.message == "heartbeat") out.push_back(std::move(e));
        return out;
    }
    std::size_t entries_sent() const { return road_->sent("order", kEntryOrder).size(); }

    // One plan's road on the current run; its failures. `in_step` tells whether the run may host
    // the next plan.
    void run_plan(const Plan& plan, std::vector<std::string>& failures, bool& in_step) {
        plan_ = plan;
        entered_at_.reset();
        exchange_->begin(plan);
        const auto rows = [&] {
            auto read = state_->db->get_trades(100'000);
            return read ? std::move(*read) : std::vector<db::TradeRecord>{};
        };
        const std::vector<db::TradeRecord> rows_before = rows();

        // The low stands while buys trade at 100; a large sell through it, and back above it.
        for (int i = 0; i < 4; ++i) ASSERT_NO_FATAL_FAILURE(trade(100.0, 0.4, true));
        ASSERT_NO_FATAL_FAILURE(trade(99.80, 1.5, false));
        ASSERT_NO_FATAL_FAILURE(trade(99.95, 0.1, true, 50'000));
        const std::size_t entries = entries_sent();
        for (int i = 0; i < 60 && entries_sent() == entries; ++i) {
            ASSERT_NO_FATAL_FAILURE(trade(i % 2 ? 99.95 : 100.0, 0.05, i % 2 == 0, 500'000));
        }
        if (entries_sent() == entries) {
            const auto live = road_->live();
            failures.push_back(fmt::format("no entry after the sweep (trend {}, volatility {}, signal {})",
                                           live ? live->trend_filter : "?", live ? live->volatility_regime : "?",
                                           live ? live->direction : "?"));
            in_step = false;
            write_trace(plan, exchange_->records());
            logs_.clear();
            return;
        }
        entered_at_ = road_->now();
        const std::uint64_t stop_from = *entered_at_ + plan.calm_s * 1'000'000;
        while (road_->now() < stop_from) ASSERT_NO_FATAL_FAILURE(calm_frame(8));
        const std::uint64_t stop_begins = road_->now();
        std::uint64_t settled_since = 0;
        std::size_t changes = exchange_->changes();
        // Buys and sells alike through the stop: the flow shares that gate the next entry stay even.
        for (int i = 0; road_->now() < *entered_at_ + kStopEndUs; ++i) {
            ASSERT_NO_FATAL_FAILURE(trade(97.0, 0.5, i % 2 == 0, 1'000'000));
            const auto live = road_->live();
            const bool flat = exchange_->position() == 0 && exchange_->changes() == changes && live &&
                              live->position_state == "no_position";
            changes = exchange_->changes();
            if (!flat) settled_since = 0;
            else if (settled_since == 0) settled_since = road_->now();
            else if (road_->now() - settled_since >= kSettledUs) break;
        }
        const std::uint64_t stop_ends = road_->now();
        for (int frame = 0; frame < kTailFrames; ++frame) ASSERT_NO_FATAL_FAILURE(tail_frame(kTradesPerFrame));

        const Units pos = exchange_->position();
        const auto records = exchange_->records();
        // (a) Never more than one entry's size.
        Units largest = 0;
        for (const Record& r : records)
            if (r.kind == Record::Entry) largest = std::max(largest, std::abs(r.size));
        if (exchange_->max_abs() > largest)
            failures.push_back(fmt::format("(a) the exchange held {} though the largest entry was {}",
                                           size_text(exchange_->max_abs()), size_text(largest)));
        // (b) Exits of the exchange's size while trades run through the stop.
        for (auto& f : exits_within_bound(records, stop_begins, stop_ends)) failures.push_back(std::move(f));
        // (c) The engine where the exchange is.
        const auto live = road_->live();
        const std::string want_state = pos == 0 ? "no_position" : "open";
        const std::string want_dir = pos > 0 ? "Long" : "Short";
        bool in_sync = live && live->position_state == want_state && (pos == 0 || live->position_direction == want_dir);
        if (!in_sync)
            failures.push_back(fmt::format("(c) the engine ends {} {} while the exchange holds {}",
                                           live ? live->position_state : "<no run>",
                                           live ? live->position_direction : "", size_text(pos)));
        const auto beats = heartbeats();
        if (in_sync && pos != 0 && beats.size() > heartbeats_at_change_) {
            // The size as the engine's latest heartbeat since the exchange's last change gives it.
            const auto size = last_field(logs_, "heartbeat", "pos_size");
            if (size != fmt::format("{:.5f}", static_cast<double>(std::abs(pos)) / 1e5)) {
                failures.push_back(fmt::format("(c) the engine holds {} while the exchange holds {}", size.value_or("?"),
                                               size_text(pos)));
                in_sync = false;
            }
        }
        // (d) One trade row per closed position, of its size.
        const auto closed = exchange_->closed();
        std::vector<db::TradeRecord> trades;
        const auto deadline = std::chrono::steady_clock::now() + 3s;
        do {
            trades = rows();
            if (trades.size() >= rows_before.size() + closed.size()) break;
            std::this_thread::sleep_for(10ms);
        } while (std::chrono::steady_clock::now() < deadline);
        // This plan's rows: those that were not there before it.
        std::vector<db::TradeRecord> earlier = rows_before;
        std::vector<std::string> want, got;
        for (Units u : closed) want.push_back(size_text(u));
        for (const auto& row : trades) {
            if (auto it = std::find(earlier.begin(), earlier.end(), row); it != earlier.end()) {
                earlier.erase(it);
                continue;
            }
            got.push_back(size_text(std::llround(row.size_btc * 100'000.0)));
        }
        std::sort(want.begin(), want.end());
        std::sort(got.begin(), got.end());
        if (want != got)
            failures.push_back(fmt::format("(d) trade rows of [{}] for closed positions of [{}]", fmt::join(got, ", "),
                                           fmt::join(want, ", ")));
        in_step = in_sync && pos == 0;
        write_trace(plan, records);
        // The next plan's logs start afresh (the heartbeats counted from there).
        logs_.clear();
        heartbeats_at_change_ = 0;
    }

    // With VELMORA_ROAD_LOG=<file>, the plan's exchange records and the engine's log lines are
    // appended there (to read what a replayed plan did).
    void write_trace(const Plan& plan, const std::vector<Record>& records) {
        const char* path = std::getenv("VELMORA_ROAD_LOG");
        if (!path) return;
        std::ofstream out(path, std::ios::app);
        out << "== " << plan.describe() << "\n";
        static constexpr const char* kKinds[] = {"change", "word", "entry", "exit"};
        for (const Record& r : records)
            out << fmt::format("exchange {:.3f} {} pos {} size {} executed {}\n", static_cast<double>(r.t) / 1e6,
                               kKinds[r.kind], size_text(r.pos), size_text(r.size), r.executed);
        for (const auto& e : logs_.events()) out << platform::log::format_line(e, 0, false) << "\n";
    }

    std::unique_ptr<Road> road_;
    Direction side_ = Direction::Long;
    std::shared_ptr<TrueExchange> exchange_ = std::make_shared<TrueExchange>();
    Plan plan_;
    std::optional<std::uint64_t> entered_at_;
    std::uint64_t next_push_ = 0;
    std::atomic<std::uint64_t> clock_ms_ = 0;
    bool read_failing_ = false;  // written under publish_m_ only
    unsigned read_status_ = 500;
    std::size_t changes_seen_ = 0, heartbeats_at_change_ = 0;
    int tape_index_ = 0;
    std::mutex publish_m_, later_m_;
    std::vector<std::string> later_;
};

// Two dozen fault plans, each one road through entry, the stop and a calm tail, the plans of
// each side on one run; the four invariants after each. The failures name their plan's seed.
TEST_F(RandomRoad, FaultPlansEndWhereTheExchangeIs) {
    constexpr std::uint64_t kFirstSeed = 0x5eed'0000;
    // As many as the sanitized build runs in about two minutes (the timer's real 100 ms ticks are
    // most of a road's time).
    constexpr int kPlans = 26;
    std::vector<Plan> plans;
    if (const char* seeds = std::getenv("VELMORA_ROAD_SEED")) {
        // One seed, or several separated by commas: their plans in that order, those of one side
        // in a row on one run.
        for (const char* at = seeds; *at;) {
            char* end = nullptr;
            plans.push_back(Plan::draw(std::strtoull(at, &end, 0)));
            at = *end == ',' ? end + 1 : end;
            if (end == at && *at) break;
        }
    } else {
        for (int i = 0; i < kPlans; ++i) plans.push_back(Plan::draw(kFirstSeed + static_cast<std::uint64_t>(i)));
        std::stable_partition(plans.begin(), plans.end(), [](const Plan& p) { return p.side == Direction::Long; });
    }
    answer_orders();
    bool in_step = false;
    int failed = 0;
    for (const Plan& plan : plans) {
        SCOPED_TRACE(plan.describe());
        if (!in_step || plan.side != side_) {
            ASSERT_NO_FATAL_FAILURE(start_run(plan.side));
        }
        std::vector<std::string> failures;
        ASSERT_NO_FATAL_FAILURE(run_plan(plan, failures, in_step));
        if (failures.empty()) continue;
        ++failed;
        ADD_FAILURE() << "plan " << plan.seed << " failed (replay: VELMORA_ROAD_SEED=" << plan.seed
                      << "):\n  " << fmt::format("{}", fmt::join(failures, "\n  "));
    }
    EXPECT_EQ(failed, 0) << "of " << plans.size() << " plans";
    stop();
}

}  // namespace
}  // namespace velmora_app
