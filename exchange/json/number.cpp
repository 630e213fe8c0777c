/*
 * Compares numbers and writes them as text. append_double does the layout work: std::to_chars
 * supplies the shortest digits that read back, and the code arranges them, straight from fixed
 * notation for common magnitudes and otherwise from a scientific form taken apart into digits and
 * exponent. The format functions wrap it.
 */
#include "exchange/json/number.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quandrel::json {

bool Number::operator==(const Number& o) const {
    // Kinds are compared first because the union may be read only through the member that kind
    // names; the integer 1 and the double 1.0 are therefore unequal.
    if (kind != o.kind) return false;
    switch (kind) {
        case Kind::U64: return u == o.u;
        case Kind::I64: return i == o.i;
        // NaN equals NaN here, unlike plain double comparison; 0.0 and -0.0 are equal as usual.
        default: return f == o.f || (std::isnan(f) && std::isnan(o.f));
    }
}

void append_double(std::string& out, double value, FloatLayout layout) {
    if (std::isnan(value)) { out += "NaN"; return; }
    if (std::isinf(value)) { out += value < 0 ? "-inf" : "inf"; return; }
    const double magnitude = std::fabs(value);
    // Zero fails the lower bound and goes the long way below, where its sign is kept.
    if (layout != FloatLayout::Plain && magnitude >= 1e-4 && magnitude < 1e15) {
        // Well inside the plain range: the shortest round-trip digits in fixed notation are the
        // plain layout already; whole numbers take ".0".
        char fixed[48];
        auto r = std::to_chars(fixed, fixed + sizeof fixed, value, std::chars_format::fixed);
        out.append(fixed, r.ptr);
        if (std::string_view(fixed, static_cast<std::size_t>(r.ptr - fixed)).find('.') == std::string_view::npos)
            out += ".0";
        return;
    }
    // Shortest round-trip digits in scientific form: d[.ddd]e±XX.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = false;
    if (!sci.empty() && sci[0] == '-') { negative = true; sci.remove_prefix(1); }
    auto epos = sci.find('e');
    std::string_view mant = sci.substr(0, epos);
    std::string_view exp_text = sci.substr(epos + 1);  // "+05", "-07"
    const bool exp_negative = !exp_text.empty() && exp_text[0] == '-';
    // from_chars takes no leading plus, so the sign is removed here and applied to the result.
    if (!exp_text.empty() && (exp_text[0] == '+' || exp_text[0] == '-')) exp_text.remove_prefix(1);
    int exp10 = 0;
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exp10);
    if (exp_negative) exp10 = -exp10;
    char digits[32];
    int nd = 0;
    for (char c : mant)
        if (c != '.') digits[nd++] = c;
    // value = 0.d1d2..dn * 10^kk
    int kk = exp10 + 1;
    if (negative) out += '-';
    bool zero = nd == 1 && digits[0] == '0';
    if (zero) { out += layout == FloatLayout::Plain ? "0" : "0.0"; return; }
    // 1.5e-5 has kk -4 and stays plain, "0.000015"; 1e-6 has kk -5 and takes an exponent. At the
    // other end 1e15 has kk 16 and is plain, while 1e16 has 17 and is not.
    bool plain = layout == FloatLayout::Plain || (kk <= 16 && kk > -5);
    if (plain) {
        if (kk <= 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-kk), '0');
            out.append(digits, static_cast<std::size_t>(nd));
        } else if (kk >= nd) {
            out.append(digits, static_cast<std::size_t>(nd));
            out.append(static_cast<std::size_t>(kk - nd), '0');
            if (layout != FloatLayout::Plain) out += ".0";
        } else {
            // The point falls inside the digits: 125 with kk 2 gives "12.5".
            out.append(digits, static_cast<std::size_t>(kk));
            out += '.';
            out.append(digits + kk, static_cast<std::size_t>(nd - kk));
        }
        return;
    }
    out += digits[0];
    if (nd > 1) {
        out += '.';
        out.append(digits + 1, static_cast<std::size_t>(nd - 1));
    }
    out += 'e';
    if (exp10 < 0) out += '-';
    else if (layout == FloatLayout::JsonSignedExponent) out += '+';
    char eb[8];
    // Written anew from the integer, the exponent loses the padding of to_chars: "1e-07" becomes
    // "1e-7".
    auto er = std::to_chars(eb, eb + sizeof eb, exp10 < 0 ? -exp10 : exp10);
    out.append(eb, er.ptr);
}

std::string format_double(double value, FloatLayout layout) {
    std::string s;
    append_double(s, value, layout);
    return s;
}

std::string format_number(const Number& n, FloatLayout layout) {
    switch (n.kind) {
        case Number::Kind::U64: return std::to_string(n.u);
        case Number::Kind::I64: return std::to_string(n.i);
        default: return format_double(n.f, layout);
    }
}

}  // namespace quandrel::json
