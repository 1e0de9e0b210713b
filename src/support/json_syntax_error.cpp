/*
 * Turns a parser's fault kind and the count of bytes it used into an error text and a stop offset.
 * Faults with a fixed meaning map straight to a text. For end of input and other syntax faults,
 * the text is rescanned up to that point by a small state machine. The machine tracks open
 * containers, what each container waits for next, and whether a string, number or literal is still
 * open. The message is then chosen from that state.
 */
#include "support/json_syntax_error.hpp"

#include <vector>

namespace vornhale::json {

namespace {

// The byte-level state at the place the parser gave up, found by scanning the
// (so far valid) text again; only the error path pays for it.
struct SyntaxContext {
  enum class Token { none, string, number, literal };
  char container = 0;    // '{', '[' or 0 at the top
  int state = 0;         // object: 0 key, 1 colon, 2 value, 3 comma or end; array: 2 value, 3 comma or end
  bool first = true;     // nothing read yet in the container
  bool after_comma = false;
  bool escape = false;   // last byte inside a string was a backslash
  Token token = Token::none;
};

// Walks text[0, stop) without checking it, since the parser already accepted it. The Frame stack
// mirrors the open containers, and top_state holds the state outside any container, starting at 2
// (a value is expected).
SyntaxContext scan_context(std::string_view text, std::size_t stop) {
  struct Frame {
    char type;
    int state;
    bool first;
    bool after_comma;
  };
  std::vector<Frame> stack;
  int top_state = 2;
  SyntaxContext::Token token = SyntaxContext::Token::none;
  bool escape = false;
  bool key = false;
  // Refers to the innermost container's state, or to top_state at the top, so a value finished at
  // the top also moves to state 3.
  auto state = [&]() -> int& { return stack.empty() ? top_state : stack.back().state; };
  auto value_done = [&] {
    if (!stack.empty()) {
      stack.back().first = false;
      stack.back().after_comma = false;
    }
    state() = 3;
  };
  for (std::size_t i = 0; i < stop && i < text.size(); ++i) {
    const char c = text[i];
    // Inside a string only backslash, escape and quote matter. The closing quote of a key moves
    // its object to state 1 (colon), and that of a value finishes it.
    if (token == SyntaxContext::Token::string) {
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == '"') {
        token = SyntaxContext::Token::none;
        if (key) {
          key = false;
          state() = 1;
        } else {
          value_done();
        }
      }
      continue;
    }
    // A number or literal ends at the first byte that cannot continue it. That byte still goes
    // through the switch below, so in "[1]" the ']' both ends the number and closes the array.
    if (token == SyntaxContext::Token::number) {
      if ((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-') continue;
      token = SyntaxContext::Token::none;
      value_done();
    } else if (token == SyntaxContext::Token::literal) {
      if (c >= 'a' && c <= 'z') continue;
      token = SyntaxContext::Token::none;
      value_done();
    }
    switch (c) {
      case '{':
        stack.push_back({'{', 0, true, false});
        break;
      case '[':
        stack.push_back({'[', 2, true, false});
        break;
      case '}':
      case ']':
        // The closed container counts as a finished value of the one around it, which then waits
        // for a comma or its end.
        if (!stack.empty()) stack.pop_back();
        value_done();
        break;
      case '"':
        token = SyntaxContext::Token::string;
        // Whether the string is a key is fixed when it opens: only in an object waiting for a key
        // (state 0).
        key = !stack.empty() && stack.back().type == '{' && stack.back().state == 0;
        break;
      case ':':
        state() = 2;
        break;
      case ',':
        if (!stack.empty()) {
          // After a comma an object waits for a key and an array for a value. after_comma lets the
          // messages tell a trailing comma, and end of input after a comma, apart.
          stack.back().state = stack.back().type == '{' ? 0 : 2;
          stack.back().after_comma = true;
        }
        break;
      default:
        if ((c >= '0' && c <= '9') || c == '-') {
          token = SyntaxContext::Token::number;
        } else if (c >= 'a' && c <= 'z') {
          token = SyntaxContext::Token::literal;
        }
        break;
    }
  }
  SyntaxContext ctx;
  ctx.token = token;
  ctx.escape = escape;
  if (stack.empty()) {
    ctx.state = top_state;
  } else {
    ctx.container = stack.back().type;
    ctx.state = stack.back().state;
    ctx.first = stack.back().first;
    ctx.after_comma = stack.back().after_comma;
  }
  return ctx;
}

// Checks run in order. An open string wins. A literal or the top level reads as a value. An
// unfinished number names its container. For example "[1," ends with after_comma set and gives
// "EOF while parsing a value", while "[1" gives "EOF while parsing a list".
std::string eof_message(const SyntaxContext& ctx) {
  using Token = SyntaxContext::Token;
  if (ctx.token == Token::string) return "EOF while parsing a string";
  const char* container = ctx.container == '{' ? "EOF while parsing an object" : "EOF while parsing a list";
  if (ctx.token == Token::literal || ctx.container == 0) return "EOF while parsing a value";
  if (ctx.token == Token::number) return container;
  if (ctx.after_comma || (ctx.container == '{' && ctx.state == 2)) return "EOF while parsing a value";
  return container;
}

std::string syntax_message(const SyntaxContext& ctx, std::string_view text, std::size_t at) {
  using Token = SyntaxContext::Token;
  // The byte the parser refused, or 0 when it stands past the end.
  const unsigned char c = at < text.size() ? static_cast<unsigned char>(text[at]) : 0;
  if (ctx.token == Token::string) {
    if (ctx.escape) return "invalid escape";
    if (c < 0x20) return "control character (\\u0000-\\u001F) found while parsing a string";
    return "invalid unicode code point";
  }
  if (ctx.token == Token::number) return "invalid number";
  // The parser refuses a misspelt literal at its first letter.
  if (ctx.token == Token::literal || c == 't' || c == 'f' || c == 'n') return "expected ident";
  if (ctx.container == '{') {
    switch (ctx.state) {
      case 0:
        // In "{\"a\":1,}" the comma sets state 0 and after_comma, so the '}' gives "trailing
        // comma".
        return c == '}' && ctx.after_comma ? "trailing comma" : "key must be a string";
      case 1:
        return "expected `:`";
      case 2:
        return "expected value";
      default:
        return "expected `,` or `}`";
    }
  }
  if (ctx.container == '[') {
    if (ctx.state == 2) return c == ']' && ctx.after_comma ? "trailing comma" : "expected value";
    return "expected `,` or `]`";
  }
  return "expected value";
}


}  // namespace

std::string syntax_error_text(SyntaxFault fault, std::string_view text, std::size_t used, std::size_t& stop) {
  stop = used;
  // At end of input the stop offset becomes the whole text, while the context is still scanned
  // only up to what the parser used.
  if (fault == SyntaxFault::eof) {
    stop = text.size();
    return eof_message(scan_context(text, used));
  }
  // The byte that could not be taken counts as read, as in the errors of
  // other JSON readers users meet.
  if (stop < text.size()) ++stop;
  switch (fault) {
    case SyntaxFault::trailing: return "trailing characters";
    case SyntaxFault::too_deep: return "recursion limit exceeded";
    case SyntaxFault::number_out_of_range: return "number out of range";
    case SyntaxFault::lone_leading_surrogate: return "lone leading surrogate in hex escape";
    case SyntaxFault::bad_code_point: return "invalid unicode code point";
    case SyntaxFault::bad_escape: return "invalid escape";
    case SyntaxFault::unfinished_escape: return "unexpected end of hex escape";
    // Any other fault is named from the rescanned context and the refused byte.
    default: return syntax_message(scan_context(text, used), text, used);
  }
}

}  // namespace vornhale::json
