// JSON text for the page: compact, UTF-8, no whitespace. Floats are written as the shortest text
// that reads back to the same value, a whole number keeps ".0", and NaN or an infinity becomes null.
#pragma once

#include <boost/json.hpp>

#include <string>

namespace platform::shell {

std::string to_json_text(const boost::json::value& value);

// The display form of a double in that notation ("50.0", "0.1", "1e+21"); "null" when not finite.
std::string json_number_text(double value);

}  // namespace platform::shell
