#pragma once
// Records: plain structs described with BOOST_DESCRIBE_STRUCT, declared once and used for body
// validation (422), serialization (members in declaration order) and the API description.
//
//   struct SettingsUpdate {
//     std::optional<std::string> theme;
//     std::optional<std::int64_t> log_max_bytes;
//   };
//   BOOST_DESCRIBE_STRUCT(SettingsUpdate, (), (theme, log_max_bytes))
//   // Bounds beside the record, found by argument-dependent lookup:
//   inline std::vector<http::FieldRule> field_rules(const SettingsUpdate*) {
//     return {{"log_max_bytes", {.ge = 1}}};
//   }
//
// Member types: std::string, std::int64_t, bool, double, DateTime, boost::json::value,
// std::optional<T> (absent or null = not given), std::vector<T> and nested records.
// A non-optional member is required unless its rule says `has_default` (then an absent member
// keeps its initialiser).
//
// A record may instead list its members at run time (a table of keys): a struct with a
// `boost::json::object values` and a static `members()` giving a vector of ListedMember.
#include "backend/http/route.hpp"

#include <boost/core/demangle.hpp>
#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>
#include <boost/mp11/algorithm.hpp>

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace drovale::http {

// A stored date-time text "YYYY-MM-DD HH:MM:SS"; answered as "YYYY-MM-DDTHH:MM:SS".
struct DateTime {
  std::string text;
  DateTime() = default;
  DateTime(std::string t) : text(std::move(t)) {}  // NOLINT: rows convert implicitly
  std::string iso() const;
  bool operator==(const DateTime&) const = default;
};

// Constraints and flags of one member.
struct Rule {
  std::optional<double> ge, gt, le, lt;          // numbers
  std::optional<std::size_t> min_length, max_length;  // strings (characters)
  std::vector<std::string> one_of;               // allowed texts of a string member
  bool has_default = false;                      // may be absent: keeps the member initialiser
  std::string description;
};

struct FieldRule {
  std::string_view name;
  Rule rule;
};

// A member of a listed record: texts, integers and booleans with the rules of described ones.
struct ListedMember {
  std::string name;
  Param::Type type = Param::Type::string;
  bool optional = false;       // absent or null = not given
  boost::json::value initial;  // not optional: the value of an absent member
  Rule rule;
};

// Marks a typed route without a request body.
struct NoBody {};

// Thrown by from_json when a value does not fit its record; the message lists the errors.
class RecordError : public std::runtime_error {
 public:
  explicit RecordError(boost::json::array errors);
  const boost::json::array& errors() const { return errors_; }

 private:
  boost::json::array errors_;
};

namespace detail {

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};
template <class T> struct is_vector : std::false_type {};
template <class T, class A> struct is_vector<std::vector<T, A>> : std::true_type {};

template <class T>
concept Described = boost::describe::has_describe_members<T>::value;

// `values` holds the members read (or to be written), by name, in member order.
template <class T>
concept Listed = requires(T t) {
  { T::members() } -> std::same_as<const std::vector<ListedMember>&>;
  { t.values } -> std::same_as<boost::json::object&>;
};

template <class T>
concept HasRules = requires { field_rules(static_cast<const T*>(nullptr)); };

template <class T>
const std::vector<FieldRule>& rules_of() {
  static const std::vector<FieldRule> rules = [] {
    if constexpr (HasRules<T>) {
      auto r = field_rules(static_cast<const T*>(nullptr));
      return std::vector<FieldRule>(r.begin(), r.end());
    } else {
      return std::vector<FieldRule>{};
    }
  }();
  return rules;
}

template <class T>
const Rule* rule_for(std::string_view member) {
  for (const auto& f : rules_of<T>())
    if (f.name == member) return &f.rule;
  return nullptr;
}

// The record's name in the API description: the type name without namespaces.
std::string short_type_name(const char* mangled);
template <class T>
const std::string& record_name() {
  static const std::string name = short_type_name(typeid(T).name());
  return name;
}

// "log_max_bytes" -> "Log Max Bytes", the member title of the API description.
std::string member_title(std::string_view name);

// One validation error in the conventional shape.
void add_error(boost::json::array& errors, std::string_view type, const boost::json::array& loc,
               std::string msg, const boost::json::value& input, boost::json::object ctx = {});

// Scalar readers: false after appending an error.
bool read_scalar(const boost::json::value& v, std::string& out, const boost::json::array& loc, boost::json::array& errors);
bool read_scalar(const boost::json::value& v, std::int64_t& out, const boost::json::array& loc, boost::json::array& errors);
bool read_scalar(const boost::json::value& v, bool& out, const boost::json::array& loc, boost::json::array& errors);
bool read_scalar(const boost::json::value& v, double& out, const boost::json::array& loc, boost::json::array& errors);
bool read_scalar(const boost::json::value& v, DateTime& out, const boost::json::array& loc, boost::json::array& errors);
// Bounds of a member after its value was read.
void check_rule(const Rule& rule, const std::string& value, const boost::json::value& input,
                const boost::json::array& loc, boost::json::array& errors);
void check_rule(const Rule& rule, double value, const boost::json::value& input,
                const boost::json::array& loc, boost::json::array& errors);

void schema_apply_rule(boost::json::object& schema, const Rule& rule, bool numeric);
// {"type": ...} of a text, integer or boolean, with the rule's bounds.
boost::json::object scalar_schema(Param::Type type, const Rule* rule);

// False after appending the error of a record's value that is not an object (`top`: the body).
bool check_record_object(const boost::json::value& v, const boost::json::array& loc, boost::json::array& errors,
                         bool top, const std::string& record);
// A member's schema completed and added to a record's properties; to `required` as well when it has
// no `initial` (its default in the description).
void add_member_schema(boost::json::object& props, boost::json::array& required, std::string_view name,
                       boost::json::object member, const Rule* rule, const boost::json::value* initial);
boost::json::object record_schema(boost::json::object props, boost::json::array required, const std::string& name);

// Listed records: reading (after check_record_object), writing and describing their members.
void read_listed(const std::vector<ListedMember>& members, const boost::json::object& in, boost::json::object& values,
                 const boost::json::array& loc, boost::json::array& errors);
boost::json::object listed_json(const std::vector<ListedMember>& members, const boost::json::object& values);
// Listed members are scalars: they add no component of their own.
boost::json::object listed_schema(const std::vector<ListedMember>& members, const std::string& name);

inline boost::json::array loc_plus(const boost::json::array& loc, boost::json::value part) {
  boost::json::array l = loc;
  l.push_back(std::move(part));
  return l;
}

template <class T>
void read_value(const boost::json::value& v, T& out, const boost::json::array& loc, const Rule* rule,
                boost::json::array& errors, bool top = false);

template <class T>
void read_record(const boost::json::value& v, T& out, const boost::json::array& loc, boost::json::array& errors,
                 bool top) {
  if (!check_record_object(v, loc, errors, top, record_name<T>())) return;
  const auto& obj = v.get_object();
  if constexpr (Listed<T>) {
    read_listed(T::members(), obj, out.values, loc, errors);
  } else {
    using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
    boost::mp11::mp_for_each<Members>([&](auto D) {
      using M = std::remove_cvref_t<decltype(out.*D.pointer)>;
      const Rule* rule = rule_for<T>(D.name);
      auto it = obj.find(D.name);
      auto member_loc = loc_plus(loc, boost::json::string(D.name));
      if (it == obj.end()) {
        if (!is_optional<M>::value && !(rule && rule->has_default))
          add_error(errors, "missing", member_loc, "Field required", v);
        return;
      }
      read_value(it->value(), out.*D.pointer, member_loc, rule, errors);
    });
  }
}

template <class T>
void read_value(const boost::json::value& v, T& out, const boost::json::array& loc, const Rule* rule,
                boost::json::array& errors, bool top) {
  if constexpr (is_optional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return;
    }
    typename T::value_type inner{};
    std::size_t before = errors.size();
    read_value(v, inner, loc, rule, errors);
    if (errors.size() == before) out = std::move(inner);
  } else if constexpr (is_vector<T>::value) {
    if (!v.is_array()) {
      add_error(errors, "list_type", loc, "Input should be a valid list", v);
      return;
    }
    out.clear();
    const auto& arr = v.get_array();
    for (std::size_t i = 0; i < arr.size(); ++i) {
      typename T::value_type item{};
      read_value(arr[i], item, loc_plus(loc, static_cast<std::int64_t>(i)), nullptr, errors);
      out.push_back(std::move(item));
    }
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    out = v;
  } else if constexpr (Described<T> || Listed<T>) {
    read_record(v, out, loc, errors, top);
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (read_scalar(v, out, loc, errors) && rule) check_rule(*rule, out, v, loc, errors);
  } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
    if (read_scalar(v, out, loc, errors) && rule) check_rule(*rule, static_cast<double>(out), v, loc, errors);
  } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, DateTime>) {
    read_scalar(v, out, loc, errors);
  } else {
    static_assert(sizeof(T) == 0, "unsupported record member type");
  }
}

}  // namespace detail

// ---- serialization -------------------------------------------------------------------------

template <class T>
boost::json::value to_json(const T& v) {
  using namespace detail;
  if constexpr (is_optional<T>::value) {
    return v ? to_json(*v) : boost::json::value(nullptr);
  } else if constexpr (is_vector<T>::value) {
    boost::json::array a;
    a.reserve(v.size());
    for (const auto& item : v) a.push_back(to_json(item));
    return a;
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
    return v;
  } else if constexpr (std::is_same_v<T, DateTime>) {
    return boost::json::string(v.iso());
  } else if constexpr (Listed<T>) {
    return detail::listed_json(T::members(), v.values);
  } else if constexpr (Described<T>) {
    boost::json::object o;
    using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
    boost::mp11::mp_for_each<Members>([&](auto D) { o.emplace(D.name, to_json(v.*D.pointer)); });
    return o;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return boost::json::string(v);
  } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, double>) {
    return boost::json::value(v);
  } else {
    static_assert(sizeof(T) == 0, "unsupported record member type");
  }
}

// ---- reading -------------------------------------------------------------------------------

// Reads `v` into a record, appending every error (with `loc` below `loc_root`) to `errors`.
// The record is only meaningful when no error was added.
template <class T>
T parse_record(const boost::json::value& v, boost::json::array& errors,
               boost::json::array loc_root = {boost::json::string("body")}) {
  T out{};
  detail::read_value(v, out, loc_root, nullptr, errors, /*top=*/true);
  return out;
}

// Reads a value that must fit (a stored row, a service answer): throws RecordError otherwise.
template <class T>
T from_json(const boost::json::value& v) {
  boost::json::array errors;
  T out = parse_record<T>(v, errors, {});
  if (!errors.empty()) throw RecordError(std::move(errors));
  return out;
}

// Reads a request body text: 422 errors for text that is not JSON, a missing body, or a value
// that does not fit the record.
template <class T>
std::optional<T> parse_body(std::string_view body, boost::json::array& errors);

namespace detail {
// Appends the error of a body that is not JSON (or absent); the parsed value otherwise.
std::optional<boost::json::value> parse_body_json(std::string_view body, boost::json::array& errors);
}  // namespace detail

template <class T>
std::optional<T> parse_body(std::string_view body, boost::json::array& errors) {
  auto value = detail::parse_body_json(body, errors);
  if (!value) return std::nullopt;
  std::size_t before = errors.size();
  T out = parse_record<T>(*value, errors);
  if (errors.size() != before) return std::nullopt;
  return out;
}

// ---- API description -----------------------------------------------------------------------

// The JSON schema of T; records are added to `components` (by name) and referenced.
template <class T>
boost::json::value schema_of(boost::json::object& components, const Rule* rule = nullptr) {
  using namespace detail;
  boost::json::object s;
  if constexpr (is_optional<T>::value) {
    boost::json::array any;
    any.push_back(schema_of<typename T::value_type>(components, rule));
    any.push_back(boost::json::object{{"type", "null"}});
    s["anyOf"] = std::move(any);
  } else if constexpr (is_vector<T>::value) {
    s["type"] = "array";
    s["items"] = schema_of<typename T::value_type>(components);
  } else if constexpr (std::is_same_v<T, boost::json::value>) {
  } else if constexpr (std::is_same_v<T, DateTime>) {
    s["type"] = "string";
    s["format"] = "date-time";
  } else if constexpr (Listed<T>) {
    const std::string& name = record_name<T>();
    if (!components.contains(name)) components[name] = listed_schema(T::members(), name);
    s["$ref"] = "#/components/schemas/" + name;
    return s;
  } else if constexpr (Described<T>) {
    const std::string& name = record_name<T>();
    if (!components.contains(name)) {
      components[name] = boost::json::object{};  // placeholder against recursion
      boost::json::object props;
      boost::json::array required;
      const T defaults{};
      using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
      boost::mp11::mp_for_each<Members>([&](auto D) {
        using M = std::remove_cvref_t<decltype(defaults.*D.pointer)>;
        const Rule* r = rule_for<T>(D.name);
        bool optional = is_optional<M>::value || (r && r->has_default);
        const boost::json::value initial = optional ? to_json(defaults.*D.pointer) : boost::json::value();
        add_member_schema(props, required, D.name, schema_of<M>(components, r).as_object(), r,
                          optional ? &initial : nullptr);
      });
      components[name] = record_schema(std::move(props), std::move(required), name);
    }
    s["$ref"] = "#/components/schemas/" + name;
    return s;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return scalar_schema(Param::Type::string, rule);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return scalar_schema(Param::Type::integer, rule);
  } else if constexpr (std::is_same_v<T, double>) {
    s["type"] = "number";
    if (rule) schema_apply_rule(s, *rule, true);
  } else if constexpr (std::is_same_v<T, bool>) {
    return scalar_schema(Param::Type::boolean, rule);
  } else {
    static_assert(sizeof(T) == 0, "unsupported record member type");
  }
  return s;
}

template <class T>
SchemaFn schema_fn() {
  return [](boost::json::object& components) { return schema_of<T>(components); };
}

// ---- typed routes --------------------------------------------------------------------------

namespace detail {
template <class Result>
Response to_response(Result&& result, int status) {
  using R = std::remove_cvref_t<Result>;
  if constexpr (std::is_same_v<R, Response>) {
    return std::forward<Result>(result);
  } else if (status == 204) {
    return Response::no_content();
  } else {
    return Response::json(to_json(result), status);
  }
}

// A coroutine of its own that keeps the handler alive while it runs.
template <class Body, class Result, class F>
asio::awaitable<Response> invoke_typed(std::shared_ptr<F> handler, Request& req, int status) {
  if constexpr (std::is_same_v<Body, NoBody>) {
    Result result = co_await (*handler)(req);
    co_return to_response(std::move(result), status);
  } else {
    Body& body = *static_cast<Body*>(req.parsed_body.get());
    Result result = co_await (*handler)(req, body);
    co_return to_response(std::move(result), status);
  }
}
}  // namespace detail

// Adds a route whose body (unless Body is NoBody) is read into a Body record before the handler
// runs, and whose result (a record, a vector of records, a JSON value, or a raw Response) is
// answered with decl.status. Handlers:
//   asio::awaitable<Result> handler(Request& req, Body& body);   // with a body
//   asio::awaitable<Result> handler(Request& req);               // Body = NoBody
template <class Body, class Result, class F>
void add_route(Router& router, RouteSpec decl, F handler) {
  if constexpr (!std::is_same_v<Body, NoBody>) {
    if (!decl.request_schema) decl.request_schema = schema_fn<Body>();
    decl.parse_body = [](Request& req, boost::json::array& errors) {
      auto body = parse_body<Body>(req.body, errors);
      if (body) req.parsed_body = std::make_shared<Body>(std::move(*body));
    };
  }
  if constexpr (!std::is_same_v<Result, Response>) {
    if (!decl.response_schema) decl.response_schema = schema_fn<Result>();
  }
  int status = decl.status;
  auto h = std::make_shared<F>(std::move(handler));
  router.add(std::move(decl), [h, status](Request& req) { return detail::invoke_typed<Body, Result>(h, req, status); });
}

}  // namespace drovale::http
