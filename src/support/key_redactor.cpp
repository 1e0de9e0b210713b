#include "support/key_redactor.hpp"

#include "support/json_writer.hpp"

namespace vornhale {
namespace {

// Letters, digits, '_' and '-' make up a word; a key's edge that is not
// such a character needs no boundary on that side.
bool word_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '_' || u == '-';
}

bool whole_word_at(std::string_view text, std::size_t at, std::string_view form) {
  const std::size_t end = at + form.size();
  if (word_char(form.front()) && at > 0 && word_char(text[at - 1])) return false;
  if (word_char(form.back()) && end < text.size() && word_char(text[end])) return false;
  return true;
}

}  // namespace

KeyRedactor::KeyRedactor(const std::optional<std::string>& key) {
  if (!key || key->empty()) return;
  forms_.push_back(*key);
  std::string escaped;
  json::append_escaped(escaped, *key);
  if (escaped != *key) forms_.push_back(std::move(escaped));
}

std::string KeyRedactor::operator()(std::string_view in) const {
  static constexpr std::string_view mark = "[redacted]";
  std::string text(in);
  for (const auto& form : forms_) {
    for (auto at = text.find(form); at != std::string::npos;) {
      if (!whole_word_at(text, at, form)) {
        at = text.find(form, at + 1);
        continue;
      }
      text.replace(at, form.size(), mark);
      at = text.find(form, at + mark.size());
    }
  }
  return text;
}

}  // namespace vornhale
