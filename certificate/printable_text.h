// Text as a certificate prints it: valid UTF-8 without control characters. Names come from
// operators, peers and older rows; a byte that is not UTF-8 or a control character becomes
// U+FFFD, so neither renderer is handed text it cannot draw or a reader's tool cannot show.
#pragma once

#include <string>

namespace certificate {

std::string PrintableText(const std::string& text);

}  // namespace certificate
