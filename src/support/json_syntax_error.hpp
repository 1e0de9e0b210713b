#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vornhale::json {

// What the parser reported, in our own terms.
enum class SyntaxFault {
  eof,
  trailing,
  too_deep,
  number_out_of_range,
  lone_leading_surrogate,
  bad_code_point,
  bad_escape,
  unfinished_escape,
  other,  // worded from the bytes around the place
};

// The wording users know from other JSON readers ("expected `,` or `}`",
// "EOF while parsing a list"), worked out from the text read before the
// parser stopped at `used`. `stop` becomes the place the error points at: the
// end for EOF, else just past the byte that could not be taken.
std::string syntax_error_text(SyntaxFault fault, std::string_view text, std::size_t used, std::size_t& stop);

}  // namespace vornhale::json
