// The shell's argument reading: the page's camel-case keys, the JSON types a
// parameter accepts and the texts the page gets when an argument is wrong.

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <fmt/format.h>

#include "support/shell_interface.hpp"

namespace vornhale {
namespace {

// Names the JSON kind and, for scalars, the value itself, as the text after "invalid type:".
// Strings are serialized, so they appear quoted and escaped.
std::string describe(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null: return "null";
    case boost::json::kind::bool_: return fmt::format("boolean `{}`", v.get_bool());
    case boost::json::kind::int64: return fmt::format("integer `{}`", v.get_int64());
    case boost::json::kind::uint64: return fmt::format("integer `{}`", v.get_uint64());
    case boost::json::kind::double_: return fmt::format("floating point `{}`", v.get_double());
    case boost::json::kind::string: return fmt::format("string {}", boost::json::serialize(v));
    case boost::json::kind::array: return "sequence";
    case boost::json::kind::object: return "map";
  }
  // Reached only when the kind matches none of the cases above.
  return "value";
}

std::string wrong_type(const boost::json::value& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(v), expected);
}

// The value under the key, or nullptr when absent; the failure when the call
// carried bytes, which no argument can be read from.
Result<const boost::json::value*> lookup(const CommandArgs& args, std::string_view name) {
  // The page sends camel-case keys, so the snake-case name is converted first; the errors quote
  // this converted key.
  std::string key = arg_key(name);
  if (args.bytes_payload) {
    return fail(fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                            args.command, key));
  }
  const auto* obj = args.json.if_object();
  // Arguments that are not an object, such as an array or a scalar, read as if every key were
  // absent. Required arguments then report missing, and optional ones take their fallback.
  if (!obj) return static_cast<const boost::json::value*>(nullptr);
  return obj->if_contains(key);
}

Error missing(const CommandArgs& args, std::string_view name) {
  return fail(fmt::format("command {} missing required key {}", args.command, arg_key(name)));
}

Result<std::string> as_string(const CommandArgs& args, std::string_view name, const boost::json::value& v) {
  if (const auto* s = v.if_string()) return std::string(s->data(), s->size());
  return arg_fault(args, name, wrong_type(v, "a string"));
}

Result<std::int64_t> as_i64(const CommandArgs& args, std::string_view name, const boost::json::value& v) {
  // Only a value stored as int64 passes. A uint64 value is reported as an invalid i64 value rather
  // than as a wrong type, and a double such as 3.0 is a wrong type.
  if (const auto* i = v.if_int64()) return *i;
  if (const auto* u = v.if_uint64()) {
    return arg_fault(args, name, fmt::format("invalid value: integer `{}`, expected i64", *u));
  }
  return arg_fault(args, name, wrong_type(v, "i64"));
}

Result<bool> as_bool(const CommandArgs& args, std::string_view name, const boost::json::value& v) {
  if (const auto* b = v.if_bool()) return *b;
  return arg_fault(args, name, wrong_type(v, "a boolean"));
}

Result<std::vector<std::string>> as_strings(const CommandArgs& args, std::string_view name,
                                            const boost::json::value& v) {
  const auto* arr = v.if_array();
  // The whole argument fails at the first element that is not a string, and the error describes
  // that element rather than the array.
  if (!arr) return arg_fault(args, name, wrong_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(arr->size());
  for (const auto& item : *arr) {
    const auto* s = item.if_string();
    if (!s) return arg_fault(args, name, wrong_type(item, "a string"));
    out.emplace_back(s->data(), s->size());
  }
  return out;
}

template <class T, class Convert>
Result<T> required(const CommandArgs& args, std::string_view name, Convert convert) {
  auto found = lookup(args, name);
  // A call that carried a bytes payload fails every lookup, even one for an optional argument.
  if (!found) return Error{std::move(found).take_error()};
  if (!*found) return missing(args, name);
  return convert(args, name, **found);
}

template <class T, class Convert>
Result<T> optional(const CommandArgs& args, std::string_view name, T fallback, Convert convert) {
  auto found = lookup(args, name);
  if (!found) return Error{std::move(found).take_error()};
  // An explicit null counts as absent here. `required` instead passes null to the converter, which
  // rejects it as a wrong type, except in arg_value, which returns it.
  if (!*found || (*found)->is_null()) return fallback;
  return convert(args, name, **found);
}

}  // namespace

// Serializes the value to compact JSON text and hands it to the string overload.
void CommandReply::resolve(const boost::json::value& result) const { resolve(boost::json::serialize(result)); }

std::string arg_key(std::string_view name) {
  std::string key;
  key.reserve(name.size());
  bool upper_next = false;
  for (char c : name) {
    // An underscore only marks the next lowercase letter for upper case. A leading underscore is
    // kept because key is still empty. Example: "symbol_list" becomes "symbolList", "_x" stays
    // "_x", and "a_1" becomes "a1".
    if (c == '_' && !key.empty()) {
      upper_next = true;
      continue;
    }
    if (upper_next && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    upper_next = false;
    key.push_back(c);
  }
  return key;
}

Error arg_fault(const CommandArgs& args, std::string_view name, std::string_view description) {
  // Every argument error reads "invalid args `key` for command `name`: ...", quoting the
  // camel-case key.
  return fail(fmt::format("invalid args `{}` for command `{}`: {}", arg_key(name), args.command, description));
}

Result<std::string> arg_string(const CommandArgs& args, std::string_view name) {
  return required<std::string>(args, name, as_string);
}
Result<std::int64_t> arg_i64(const CommandArgs& args, std::string_view name) {
  return required<std::int64_t>(args, name, as_i64);
}
Result<bool> arg_bool(const CommandArgs& args, std::string_view name) {
  return required<bool>(args, name, as_bool);
}
Result<std::vector<std::string>> arg_strings(const CommandArgs& args, std::string_view name) {
  return required<std::vector<std::string>>(args, name, as_strings);
}
// Returns any present value unchanged, null included.
Result<boost::json::value> arg_value(const CommandArgs& args, std::string_view name) {
  return required<boost::json::value>(
      args, name, [](const CommandArgs&, std::string_view, const boost::json::value& v) -> Result<boost::json::value> {
        return v;
      });
}
// The _or variants take the fallback when the key is absent, null, or the arguments are not an
// object. A present value of the wrong type is still an error.
Result<std::string> arg_string_or(const CommandArgs& args, std::string_view name, std::string fallback) {
  return optional<std::string>(args, name, std::move(fallback), as_string);
}
Result<std::int64_t> arg_i64_or(const CommandArgs& args, std::string_view name, std::int64_t fallback) {
  return optional<std::int64_t>(args, name, fallback, as_i64);
}
Result<bool> arg_bool_or(const CommandArgs& args, std::string_view name, bool fallback) {
  return optional<bool>(args, name, fallback, as_bool);
}
Result<std::vector<std::string>> arg_strings_or(const CommandArgs& args, std::string_view name,
                                                std::vector<std::string> fallback) {
  return optional<std::vector<std::string>>(args, name, std::move(fallback), as_strings);
}

}  // namespace vornhale
