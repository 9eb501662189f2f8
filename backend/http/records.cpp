/*
 * Reads JSON into the members of records, writes listed records back out, and builds the schema
 * that describes them, as the non-template half of the record templates. A body passes through
 * parse_body_json, then check_record_object, then a read_scalar overload for each scalar member,
 * and check_rule once a value has been read. All of them append to one shared errors array and
 * carry on, so a single answer can name several faults. Callers detect failure by comparing the
 * array's size before and after, which means a refusal that appends nothing would pass as success.
 */
#include "backend/http/records.hpp"

#include "backend/json/writer.hpp"
#include "backend/text/ascii.hpp"
#include "backend/text/integer.hpp"
#include "backend/text/space.hpp"
#include "backend/text/utf8.hpp"

#include <boost/json/stream_parser.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace drovale::http {

namespace bj = boost::json;

// Index 10 is the separator after "YYYY-MM-DD". A text of ten characters or fewer, such as a date
// alone, comes back unchanged.
std::string DateTime::iso() const {
  std::string out = text;
  if (out.size() > 10 && out[10] == ' ') out[10] = 'T';
  return out;
}

// The base class is initialised before errors_, so the message is built while the array is still
// intact; only then is it moved.
RecordError::RecordError(bj::array errors)
    : std::runtime_error("value does not fit its record: " + json::dumps(errors)), errors_(std::move(errors)) {}

namespace detail {

// "drovale::http::DateTime" gives "DateTime". The result is the key of the record's schema
// component, so two records in different namespaces still need different short names.
std::string short_type_name(const char* mangled) {
  std::string name = boost::core::demangle(mangled);
  // Only the last component of a qualified name; templates are not used as records.
  auto pos = name.rfind("::");
  return pos == std::string::npos ? name : name.substr(pos + 2);
}

std::string member_title(std::string_view name) {
  std::string out;
  bool start = true;
  for (char c : name) {
    if (c == '_') {
      out += ' ';
      start = true;
    } else {
      // The cast to unsigned char is required: std::toupper is undefined for a negative char,
      // which bytes outside ASCII can be.
      out += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      start = false;
    }
  }
  return out;
}

namespace {

// A number past a double's range has no JSON form: the answer names it in words instead, also
// inside an array or object that is echoed whole (a body missing a member).
bj::value with_words_for_non_finite(const bj::value& input) {
  // NaN fails both comparisons and so falls through to the last text.
  if (input.is_double() && !std::isfinite(input.get_double()))
    return input.get_double() > 0 ? "Infinity" : input.get_double() < 0 ? "-Infinity" : "NaN";
  if (input.is_array()) {
    bj::array out;
    out.reserve(input.get_array().size());
    for (const auto& item : input.get_array()) out.push_back(with_words_for_non_finite(item));
    return out;
  }
  if (input.is_object()) {
    bj::object out;
    for (const auto& member : input.get_object()) out[member.key()] = with_words_for_non_finite(member.value());
    return out;
  }
  return input;
}

}  // namespace

// Appends one object and leaves out "ctx" when it is empty. The input is echoed through
// with_words_for_non_finite, so the finished error list can be written as JSON whatever was sent.
void add_error(bj::array& errors, std::string_view type, const bj::array& loc, std::string msg,
               const bj::value& input, bj::object ctx) {
  bj::object e;
  e["type"] = type;
  e["loc"] = loc;
  e["msg"] = std::move(msg);
  e["input"] = with_words_for_non_finite(input);
  if (!ctx.empty()) e["ctx"] = std::move(ctx);
  errors.push_back(std::move(e));
}

namespace {

// Blanks around a number's text and around the body's JSON value are ASCII ones (the C locale's set).
std::string_view trim(std::string_view s) { return text::strip_ascii(s); }

std::optional<double> double_from_text(std::string_view s) {
  // The copy gives strtod the terminating NUL that a string_view does not promise.
  std::string t(trim(s));
  if (t.empty()) return std::nullopt;
  char* end = nullptr;
  double v = std::strtod(t.c_str(), &end);
  // The whole text has to be the number: "1.5x" stops at the x and is refused, where strtod alone
  // would give 1.5.
  if (end != t.c_str() + t.size()) return std::nullopt;
  return v;
}

// A bound as the description writes it: whole numbers without a fraction.
bj::value bound_value(double b) {
  // Below 9e15, which is under 2^53, each whole double is exact and fits an int64, so 1.0 is
  // written as 1 while 0.5 stays a double. Infinity fails the second test and is not cast.
  if (std::floor(b) == b && std::fabs(b) < 9e15) return static_cast<std::int64_t>(b);
  return b;
}

std::string bound_text(double b) { return json::dumps(bound_value(b)); }

std::string plural(std::size_t n, std::string_view word) {
  return std::to_string(n) + " " + std::string(word) + (n == 1 ? "" : "s");
}

}  // namespace

bool read_scalar(const bj::value& v, std::string& out, const bj::array& loc, bj::array& errors) {
  if (!v.is_string()) {
    add_error(errors, "string_type", loc, "Input should be a valid string", v);
    return false;
  }
  out = v.get_string();
  return true;
}

// The order of the cases decides which error a caller sees. Booleans count as 1 and 0, a double is
// taken when it is whole (3.0 gives 3, 3.5 is refused), and a string is parsed.
bool read_scalar(const bj::value& v, std::int64_t& out, const bj::array& loc, bj::array& errors) {
  if (v.is_int64()) {
    out = v.get_int64();
    return true;
  }
  if (v.is_bool()) {
    out = v.get_bool() ? 1 : 0;
    return true;
  }
  // The parser stores a whole number as uint64 only when it is above the int64 maximum, so there
  // is nothing to convert here.
  if (v.is_uint64()) {
    add_error(errors, "int_parsing_size", loc, "Unable to parse input string as an integer, exceeded maximum size", v);
    return false;
  }
  if (v.is_double()) {
    double d = v.get_double();
    // 9.2e18 lies just under 2^63 (about 9.223e18), so the cast below cannot overflow, which would
    // be undefined.
    if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 9.2e18) {
      out = static_cast<std::int64_t>(d);
      return true;
    }
    // A whole number too large for 64 bits (2^64 and beyond arrive as doubles, past a double's
    // range as infinity) is out of range, not fractional.
    if (!std::isfinite(d) || std::floor(d) == d) {
      add_error(errors, "int_parsing_size", loc, "Unable to parse input string as an integer, exceeded maximum size", v);
      return false;
    }
    add_error(errors, "int_from_float", loc, "Input should be a valid integer, got a number with a fractional part", v);
    return false;
  }
  if (v.is_string()) {
    if (auto i = text::parse_integer(v.get_string())) {
      out = *i;
      return true;
    }
    add_error(errors, "int_parsing", loc, "Input should be a valid integer, unable to parse string as an integer", v);
    return false;
  }
  add_error(errors, "int_type", loc, "Input should be a valid integer", v);
  return false;
}

bool read_scalar(const bj::value& v, bool& out, const bj::array& loc, bj::array& errors) {
  if (v.is_bool()) {
    out = v.get_bool();
    return true;
  }
  if (v.is_number()) {
    double d = v.to_number<double>();
    // Numbers other than 0 and 1 are refused, not taken as true; 1.0 passes like 1.
    if (d == 0 || d == 1) {
      out = d == 1;
      return true;
    }
    add_error(errors, "bool_parsing", loc, "Input should be a valid boolean, unable to interpret input", v);
    return false;
  }
  if (v.is_string()) {
    std::string s = text::ascii_lower(v.get_string());
    static const char* truthy[] = {"1", "on", "t", "true", "y", "yes"};
    static const char* falsy[] = {"0", "off", "f", "false", "n", "no"};
    // The comma form sets out and then returns true, meaning "was read", so a falsy text also
    // returns true and the answer is in out.
    for (const char* t : truthy)
      if (s == t) return out = true, true;
    for (const char* f : falsy)
      if (s == f) return out = false, true;
    add_error(errors, "bool_parsing", loc, "Input should be a valid boolean, unable to interpret input", v);
    return false;
  }
  add_error(errors, "bool_type", loc, "Input should be a valid boolean", v);
  return false;
}

bool read_scalar(const bj::value& v, double& out, const bj::array& loc, bj::array& errors) {
  // Covers all three number kinds of Boost.JSON: int64, uint64 and double.
  if (v.is_number()) {
    out = v.to_number<double>();
    return true;
  }
  if (v.is_bool()) {
    out = v.get_bool() ? 1.0 : 0.0;
    return true;
  }
  if (v.is_string()) {
    if (auto d = double_from_text(v.get_string())) {
      out = *d;
      return true;
    }
    add_error(errors, "float_parsing", loc, "Input should be a valid number, unable to parse string as a number", v);
    return false;
  }
  add_error(errors, "float_type", loc, "Input should be a valid number", v);
  return false;
}

bool read_scalar(const bj::value& v, DateTime& out, const bj::array& loc, bj::array& errors) {
  if (!v.is_string()) {
    add_error(errors, "datetime_type", loc, "Input should be a valid datetime", v);
    return false;
  }
  // The reverse of DateTime::iso(): a "T" at index 10 becomes a space, so both spellings are held
  // in the stored form. Only the JSON type is checked; the text is not parsed as a date.
  out.text = v.get_string();
  if (out.text.size() > 10 && out.text[10] == 'T') out.text[10] = ' ';
  return true;
}

// The tests are independent, so one value can add several errors, for instance too short and also
// not among one_of.
void check_rule(const Rule& rule, const std::string& value, const bj::value& input, const bj::array& loc,
                bj::array& errors) {
  std::size_t n = text::count_chars(value);
  if (rule.min_length && n < *rule.min_length)
    add_error(errors, "string_too_short", loc, "String should have at least " + plural(*rule.min_length, "character"),
              input, {{"min_length", *rule.min_length}});
  if (rule.max_length && n > *rule.max_length)
    add_error(errors, "string_too_long", loc, "String should have at most " + plural(*rule.max_length, "character"),
              input, {{"max_length", *rule.max_length}});
  if (!rule.one_of.empty() && std::find(rule.one_of.begin(), rule.one_of.end(), value) == rule.one_of.end()) {
    std::string expected;
    for (std::size_t i = 0; i < rule.one_of.size(); ++i) {
      // Three allowed texts a, b and c read "'a', 'b' or 'c'": the separator turns into " or "
      // only before the last one.
      if (i > 0) expected += i + 1 == rule.one_of.size() ? " or " : ", ";
      expected += "'" + rule.one_of[i] + "'";
    }
    add_error(errors, "literal_error", loc, "Input should be " + expected, input, {{"expected", expected}});
  }
}

void check_rule(const Rule& rule, double value, const bj::value& input, const bj::array& loc, bj::array& errors) {
  // Each bound is tested as a negated comparison so that NaN, which strtod yields for the text
  // "nan", fails it; value <= *rule.gt would let NaN through.
  if (rule.gt && !(value > *rule.gt))
    add_error(errors, "greater_than", loc, "Input should be greater than " + bound_text(*rule.gt), input,
              {{"gt", bound_value(*rule.gt)}});
  if (rule.ge && !(value >= *rule.ge))
    add_error(errors, "greater_than_equal", loc, "Input should be greater than or equal to " + bound_text(*rule.ge),
              input, {{"ge", bound_value(*rule.ge)}});
  if (rule.lt && !(value < *rule.lt))
    add_error(errors, "less_than", loc, "Input should be less than " + bound_text(*rule.lt), input,
              {{"lt", bound_value(*rule.lt)}});
  if (rule.le && !(value <= *rule.le))
    add_error(errors, "less_than_equal", loc, "Input should be less than or equal to " + bound_text(*rule.le), input,
              {{"le", bound_value(*rule.le)}});
}

// `numeric` selects which half of the rule is written; bounds of the other kind are ignored.
// Numbers go through bound_value, so the schema shows them just as the error messages do.
void schema_apply_rule(bj::object& s, const Rule& rule, bool numeric) {
  if (numeric) {
    if (rule.ge) s["minimum"] = bound_value(*rule.ge);
    if (rule.gt) s["exclusiveMinimum"] = bound_value(*rule.gt);
    if (rule.le) s["maximum"] = bound_value(*rule.le);
    if (rule.lt) s["exclusiveMaximum"] = bound_value(*rule.lt);
    return;
  }
  if (rule.min_length) s["minLength"] = *rule.min_length;
  if (rule.max_length) s["maxLength"] = *rule.max_length;
  if (!rule.one_of.empty()) {
    bj::array e;
    for (const auto& v : rule.one_of) e.push_back(bj::string(v));
    s["enum"] = std::move(e);
  }
}

bj::object scalar_schema(Param::Type type, const Rule* rule) {
  switch (type) {
    case Param::Type::string: {
      bj::object s{{"type", "string"}};
      if (rule) schema_apply_rule(s, *rule, false);
      return s;
    }
    case Param::Type::integer: {
      bj::object s{{"type", "integer"}};
      if (rule) schema_apply_rule(s, *rule, true);
      return s;
    }
    // Leaves the switch for the return below, as a boolean has no bounds to describe.
    case Param::Type::boolean: break;
  }
  return {{"type", "boolean"}};
}

// read_record returns at once when this is false, so a value of the wrong shape gives one error
// and not a "missing" for each member.
bool check_record_object(const bj::value& v, const bj::array& loc, bj::array& errors, bool top,
                         const std::string& record) {
  if (v.is_object()) return true;
  if (top)
    add_error(errors, "model_attributes_type", loc, "Input should be a valid dictionary or object to extract fields from",
              v);
  else
    add_error(errors, "model_type", loc, "Input should be a valid dictionary or instance of " + record, v,
              {{"class_name", record}});
  return false;
}

void add_member_schema(bj::object& props, bj::array& required, std::string_view name, bj::object member,
                       const Rule* rule, const bj::value* initial) {
  // A nested record arrives here as a "$ref", and the title and description are set beside it,
  // which OpenAPI 3.1 permits.
  member["title"] = member_title(name);
  if (rule && !rule->description.empty()) member["description"] = rule->description;
  // The pointer decides, not the value: a pointer to a JSON null still gives "default": null and
  // keeps the member out of `required`.
  if (initial) member["default"] = *initial;
  else required.push_back(bj::string(name));
  props[name] = std::move(member);
}

bj::object record_schema(bj::object props, bj::array required, const std::string& name) {
  bj::object rec{{"properties", std::move(props)}, {"type", "object"}};
  if (!required.empty()) rec["required"] = std::move(required);
  rec["title"] = name;
  return rec;
}

namespace {

// One member's value as its type reads it, or nothing after appending its errors.
std::optional<bj::value> read_listed_value(const ListedMember& m, const bj::value& v, const bj::array& loc,
                                           bj::array& errors) {
  // check_rule returns nothing, so the growth of errors is the one sign that covers both a failed
  // read and a broken rule. The placeholder left in `out` by a failed read is then dropped.
  std::size_t before = errors.size();
  bj::value out;
  switch (m.type) {
    case Param::Type::string: {
      std::string text;
      if (read_scalar(v, text, loc, errors)) check_rule(m.rule, text, v, loc, errors);
      out = bj::string(text);
      break;
    }
    case Param::Type::integer: {
      std::int64_t n = 0;
      if (read_scalar(v, n, loc, errors)) check_rule(m.rule, static_cast<double>(n), v, loc, errors);
      out = n;
      break;
    }
    case Param::Type::boolean: {
      bool b = false;
      read_scalar(v, b, loc, errors);
      out = b;
      break;
    }
  }
  if (errors.size() != before) return std::nullopt;
  return out;
}

}  // namespace

void read_listed(const std::vector<ListedMember>& members, const bj::object& in, bj::object& values,
                 const bj::array& loc, bj::array& errors) {
  // Walks the declared members, not the input, so unknown keys in `in` are ignored and new values
  // are added in member order.
  for (const auto& m : members) {
    auto it = in.find(m.name);
    if (it == in.end()) {
      // An absent optional member stores nothing, which keeps "not given" distinct from a value;
      // other members receive their initial value.
      if (!m.optional) values[m.name] = m.initial;
      continue;
    }
    // Null means "not given" only for an optional member. For the others it goes on to the reader,
    // which reports a type error.
    if (m.optional && it->value().is_null()) continue;
    if (auto v = read_listed_value(m, it->value(), loc_plus(loc, bj::string(m.name)), errors))
      values[m.name] = std::move(*v);
  }
}

bj::object listed_json(const std::vector<ListedMember>& members, const bj::object& values) {
  bj::object out;
  // Each declared member is written, so the output has the same keys however few values are held:
  // an optional one without a value becomes null, another its initial value.
  for (const auto& m : members) {
    if (const bj::value* v = values.if_contains(m.name)) out.emplace(m.name, *v);
    else out.emplace(m.name, m.optional ? bj::value(nullptr) : m.initial);
  }
  return out;
}

bj::object listed_schema(const std::vector<ListedMember>& members, const std::string& name) {
  bj::object props;
  bj::array required;
  // A default-constructed value is JSON null, the default shown for optional members.
  const bj::value null_default;
  for (const auto& m : members) {
    bj::object p = scalar_schema(m.type, &m.rule);
    if (m.optional) {
      // The bounds stay in the first branch, next to the type they limit: an optional integer with
      // ge 1 becomes anyOf of {"type": "integer", "minimum": 1} and {"type": "null"}.
      bj::array any{p, bj::object{{"type", "null"}}};
      p = bj::object{{"anyOf", std::move(any)}};
    }
    // A default is passed for every member, so `required` stays empty and record_schema leaves
    // that key out.
    add_member_schema(props, required, m.name, std::move(p), &m.rule, m.optional ? &null_default : &m.initial);
  }
  return record_schema(std::move(props), std::move(required), name);
}

// Blank text is reported as a missing field and not as bad JSON, so an empty body reads like an
// absent member.
std::optional<bj::value> parse_body_json(std::string_view body, bj::array& errors) {
  if (trim(body).empty()) {
    add_error(errors, "missing", {bj::string("body")}, "Field required", nullptr);
    return std::nullopt;
  }
  bj::stream_parser p;
  boost::system::error_code ec;
  // write_some stops after the first complete value and returns how many bytes it took, where
  // write would itself reject what follows.
  std::size_t used = p.write_some(body.data(), body.size(), ec);
  if (!ec) {
    // Anything after the first value must be white space.
    std::string_view rest = body.substr(used);
    // finish() completes a bare number such as 12, whose end the parser cannot know until told,
    // and turns text that was cut off, such as {"a":, into an error.
    if (!trim(rest).empty()) ec = bj::error::extra_data;
    else p.finish(ec);
  }
  // release() may be called only once the parser is done, so an unfinished value is refused here
  // even without an error code. The location carries the number of bytes taken, which points near
  // the fault.
  if (ec || !p.done()) {
    add_error(errors, "json_invalid", {bj::string("body"), static_cast<std::int64_t>(used)}, "JSON decode error",
              bj::object{}, {{"error", ec ? ec.message() : std::string("Expecting value")}});
    return std::nullopt;
  }
  return p.release();
}

}  // namespace detail
}  // namespace drovale::http
