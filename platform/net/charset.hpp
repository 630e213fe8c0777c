// Turning an HTTP body into UTF-8 text by the charset its Content-Type declares.
#pragma once

#include <string>
#include <string_view>

namespace platform::net {

// The "charset" parameter of a Content-Type value, lower case, without quotes ("" when none).
std::string charset_of(std::string_view content_type);

// The body as UTF-8. UTF-8 (also when no or an unknown charset is declared): malformed sequences
// become U+FFFD, one per maximal invalid subpart. ISO-8859-1, Latin-1, US-ASCII and
// Windows-1252 (which the web treats as one family): each byte mapped by Windows-1252.
std::string decode_body(std::string_view bytes, std::string_view content_type);

// Valid UTF-8 with malformed sequences replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace platform::net
