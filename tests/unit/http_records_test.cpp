/*
 * Takes JSON through the record layer in three directions: reading a body into a struct, writing
 * the struct back, and describing it as a schema. The layer learns a struct's members and their
 * order from BOOST_DESCRIBE_STRUCT, and their limits and defaults from a field_rules overload
 * chosen by its pointer argument. parse_body gathers errors in the caller's array, while from_json
 * throws them as a RecordError. The last part states the same records a second time as lists of
 * members and compares the two forms body by body.
 */
#include "backend/http/records.hpp"

#include "backend/json/writer.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace drovale::http {
namespace {

namespace bj = boost::json;

// Has no field_rules, so label is required: an empty object for inner gives a "missing" error at
// body, inner, label.
struct Inner {
  std::string label;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (label))

struct Sample {
  // The one required member: its rule sets no default and its type is not optional.
  std::string name;
  std::int64_t count = 0;
  bool flag = false;
  double ratio = 0.5;
  // Being optional is enough to make it omissible, so its rule carries only the bound. Absent and
  // null both read as nullopt.
  std::optional<std::int64_t> size;
  std::vector<std::string> tags;
  std::optional<Inner> inner;
  // Takes any JSON as it stands and is null until given.
  bj::value extra;
  std::optional<DateTime> created_at;
  std::string mode = "fast";
};
// The order here is the order of errors, of written members and of schema properties. A member
// left out of this list would be neither read nor written.
BOOST_DESCRIBE_STRUCT(Sample, (), (name, count, flag, ratio, size, tags, inner, extra, created_at, mode))

inline std::vector<FieldRule> field_rules(const Sample*) {
  // Rules are matched to members by name, so their order need not follow the struct; flag stands
  // before count here.
  return {
      {"name", {.min_length = 1}},
      {"size", {.ge = 1}},
      {"flag", {.has_default = true}},
      {"ratio", {.has_default = true}},
      {"tags", {.has_default = true}},
      {"extra", {.has_default = true}},
      {"count", {.has_default = true}},
      {"mode", {.one_of = {"fast", "slow"}, .has_default = true, .description = "How to run"}},
  };
}

// Besides returning the errors, checks for every body that a record comes back exactly when the
// error list is empty.
bj::array errors_of(std::string_view body) {
  bj::array errors;
  auto parsed = parse_body<Sample>(body, errors);
  EXPECT_EQ(parsed.has_value(), errors.empty());
  return errors;
}

TEST(RecordsParse, ReadsEveryMemberTypeAndKeepsDefaults) {
  bj::array errors;
  // Leaves out ratio and mode to show their defaults and adds "unknown", which is ignored without
  // an error.
  auto s = parse_body<Sample>(
      R"({"name":"n","count":"42","flag":"yes","size":null,"tags":["a","b"],"inner":{"label":"x"},
          "extra":{"any":[1]},"created_at":"2025-03-01T12:00:05","unknown":1})",
      errors);
  ASSERT_TRUE(s) << bj::serialize(errors);
  EXPECT_EQ(s->name, "n");
  EXPECT_EQ(s->count, 42);  // integer texts are read as integers
  EXPECT_TRUE(s->flag);
  EXPECT_EQ(s->ratio, 0.5);  // absent: the initialiser stays
  EXPECT_FALSE(s->size);     // null counts as not given
  EXPECT_EQ(s->tags, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(s->inner);
  EXPECT_EQ(s->inner->label, "x");
  EXPECT_EQ(s->extra, bj::parse(R"({"any":[1]})"));
  // The T of the input is stored as a space; to_json puts the T back when writing.
  EXPECT_EQ(s->created_at->text, "2025-03-01 12:00:05");
  EXPECT_EQ(s->mode, "fast");
}

TEST(RecordsParse, LaxConversionsThatAreAccepted) {
  struct Case {
    const char* body;
    std::int64_t count;
    bool flag;
    double ratio;
  };
  // Each body tries another input form for the same three members. 3.0 has no fraction and reads
  // as 3, " -7 " loses its spaces, "OFF" is matched without case, and true and false stand for 1
  // and 0 where a number is wanted.
  for (const Case& c : {Case{R"({"name":"n","count":3.0,"flag":1,"ratio":2})", 3, true, 2.0},
                        Case{R"({"name":"n","count":" -7 ","flag":"OFF","ratio":"1.25"})", -7, false, 1.25},
                        Case{R"({"name":"n","count":true,"flag":0.0,"ratio":false})", 1, false, 0.0}}) {
    bj::array errors;
    auto s = parse_body<Sample>(c.body, errors);
    ASSERT_TRUE(s) << c.body << " " << bj::serialize(errors);
    EXPECT_EQ(s->count, c.count) << c.body;
    EXPECT_EQ(s->flag, c.flag) << c.body;
    EXPECT_EQ(s->ratio, c.ratio) << c.body;
  }
}

TEST(RecordsParse, OneErrorPerBadMemberInConventionalShape) {
  struct Case {
    const char* body;
    const char* expected;  // the whole error list
  };
  // In each error, loc leads from "body" through member names to the bad value, with an index
  // inside lists: the 2 in ["a",2] is at body, tags, 1. For a missing member, input is the object
  // that lacks it. Where a rule was broken, ctx repeats its limit, such as ge 1 for a size of 0.
  const Case cases[] = {
      {R"({"name":"n","count":"x"})",
       R"([{"type":"int_parsing","loc":["body","count"],"msg":"Input should be a valid integer, unable to parse string as an integer","input":"x"}])"},
      {R"({"name":"n","count":"+-5"})",  // one sign only
       R"([{"type":"int_parsing","loc":["body","count"],"msg":"Input should be a valid integer, unable to parse string as an integer","input":"+-5"}])"},
      {R"({"name":"n","count":1.5})",
       R"([{"type":"int_from_float","loc":["body","count"],"msg":"Input should be a valid integer, got a number with a fractional part","input":1.5}])"},
      // Whole numbers past 64 bits are out of range, not fractional; past a double's range too,
      // and the answer names that input in words (it has no JSON form).
      {R"({"name":"n","count":18446744073709551616})",
       R"([{"type":"int_parsing_size","loc":["body","count"],"msg":"Unable to parse input string as an integer, exceeded maximum size","input":18446744073709551616}])"},
      {R"({"name":"n","count":-1e999})",
       R"([{"type":"int_parsing_size","loc":["body","count"],"msg":"Unable to parse input string as an integer, exceeded maximum size","input":"-Infinity"}])"},
      {R"({"name":"n","count":[1]})",
       R"([{"type":"int_type","loc":["body","count"],"msg":"Input should be a valid integer","input":[1]}])"},
      {R"({"name":"n","size":0})",
       R"([{"type":"greater_than_equal","loc":["body","size"],"msg":"Input should be greater than or equal to 1","input":0,"ctx":{"ge":1}}])"},
      {R"({"name":""})",
       R"([{"type":"string_too_short","loc":["body","name"],"msg":"String should have at least 1 character","input":"","ctx":{"min_length":1}}])"},
      {R"({"name":5})",
       R"([{"type":"string_type","loc":["body","name"],"msg":"Input should be a valid string","input":5}])"},
      {R"({"name":"n","flag":"maybe"})",
       R"([{"type":"bool_parsing","loc":["body","flag"],"msg":"Input should be a valid boolean, unable to interpret input","input":"maybe"}])"},
      {R"({"name":"n","flag":{}})",
       R"([{"type":"bool_type","loc":["body","flag"],"msg":"Input should be a valid boolean","input":{}}])"},
      {R"({"name":"n","ratio":"abc"})",
       R"([{"type":"float_parsing","loc":["body","ratio"],"msg":"Input should be a valid number, unable to parse string as a number","input":"abc"}])"},
      {R"({"name":"n","tags":"a"})",
       R"([{"type":"list_type","loc":["body","tags"],"msg":"Input should be a valid list","input":"a"}])"},
      {R"({"name":"n","tags":["a",2]})",
       R"([{"type":"string_type","loc":["body","tags",1],"msg":"Input should be a valid string","input":2}])"},
      {R"({"name":"n","inner":{}})",
       R"([{"type":"missing","loc":["body","inner","label"],"msg":"Field required","input":{}}])"},
      {R"({"name":"n","inner":3})",
       R"([{"type":"model_type","loc":["body","inner"],"msg":"Input should be a valid dictionary or instance of Inner","input":3,"ctx":{"class_name":"Inner"}}])"},
      {R"({"name":"n","mode":"medium"})",
       R"([{"type":"literal_error","loc":["body","mode"],"msg":"Input should be 'fast' or 'slow'","input":"medium","ctx":{"expected":"'fast' or 'slow'"}}])"},
      {R"({"count":1})",
       R"([{"type":"missing","loc":["body","name"],"msg":"Field required","input":{"count":1}}])"},
      // The whole body echoed with such a number inside it: named in words there too, or the
      // answer would not be JSON (found by the fuzzer).
      {R"({"count":1e400,"tags":[-1e999]})",
       R"([{"type":"missing","loc":["body","name"],"msg":"Field required","input":{"count":"Infinity","tags":["-Infinity"]}},
           {"type":"int_parsing_size","loc":["body","count"],"msg":"Unable to parse input string as an integer, exceeded maximum size","input":"Infinity"},
           {"type":"string_type","loc":["body","tags",0],"msg":"Input should be a valid string","input":"-Infinity"}])"},
      {R"([1,2])",
       R"([{"type":"model_attributes_type","loc":["body"],"msg":"Input should be a valid dictionary or object to extract fields from","input":[1,2]}])"},
      {"", R"([{"type":"missing","loc":["body"],"msg":"Field required","input":null}])"},
  };
  // Comparing parsed values ignores the order of keys within an error, but not the order or number
  // of the errors.
  for (const auto& c : cases) EXPECT_EQ(errors_of(c.body), bj::parse(c.expected)) << c.body;
}

TEST(RecordsParse, CollectsEveryErrorInMemberOrder) {
  // The body names size, count, name, yet the errors come as name, count, size: the reader walks
  // the record's members, not the body's.
  auto errors = errors_of(R"({"size":0,"count":"x","name":7})");
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0].at("loc"), bj::parse(R"(["body","name"])"));
  EXPECT_EQ(errors[1].at("loc"), bj::parse(R"(["body","count"])"));
  EXPECT_EQ(errors[2].at("loc"), bj::parse(R"(["body","size"])"));
}

TEST(RecordsParse, TextThatIsNotJsonIsJsonInvalid) {
  // A malformed object, a complete object with text after it, and a literal cut short. The second
  // shows that the parser must use up the whole body.
  for (const char* body : {"{bad", "{\"name\":\"n\"} trailing", "nul"}) {
    auto errors = errors_of(body);
    ASSERT_EQ(errors.size(), 1u) << body;
    EXPECT_EQ(errors[0].at("type"), "json_invalid") << body;
    EXPECT_EQ(errors[0].at("msg"), "JSON decode error");
    // Only the first step of loc is checked; what follows it is left open.
    EXPECT_EQ(errors[0].at("loc").as_array()[0], "body");
  }
}

TEST(RecordsJson, MembersInOrderAndDateTimeWithT) {
  Sample s;
  s.name = "n";
  s.created_at = DateTime("2025-03-01 12:00:05");
  s.tags = {"x"};
  // Compared as text, so member order and the space after each comma and colon count. The unset
  // size and inner are written as null, not left out.
  EXPECT_EQ(json::dumps(to_json(s)),
            R"({"name": "n", "count": 0, "flag": false, "ratio": 0.5, "size": null, "tags": ["x"], )"
            R"("inner": null, "extra": null, "created_at": "2025-03-01T12:00:05", "mode": "fast"})");
}

TEST(RecordsJson, FromJsonThrowsWhenAValueBreaksTheRecord) {
  EXPECT_EQ(from_json<Inner>(bj::parse(R"({"label":"a"})")).label, "a");
  try {
    // The size of 0 breaks the lower bound of 1. The loc has no "body" in front, unlike the errors
    // of parse_body, because the value did not come from a request.
    from_json<Sample>(bj::parse(R"({"name":"n","size":0})"));
    FAIL() << "expected RecordError";
  } catch (const RecordError& e) {
    ASSERT_EQ(e.errors().size(), 1u);
    EXPECT_EQ(e.errors()[0].at("loc"), bj::parse(R"(["size"])"));
  }
}

TEST(RecordsSchema, DescribesMembersBoundsDefaultsAndNestedRecords) {
  bj::object components;
  // The call returns only a reference to the record. The full description goes into components
  // under the record's name, and nested records are added there too.
  auto ref = schema_of<std::vector<Sample>>(components);
  EXPECT_EQ(ref, bj::parse(R"({"type":"array","items":{"$ref":"#/components/schemas/Sample"}})"));
  const auto& s = components.at("Sample").as_object();
  EXPECT_EQ(s.at("title"), "Sample");
  EXPECT_EQ(s.at("required"), bj::parse(R"(["name"])"));
  const auto& p = s.at("properties").as_object();
  // Two JSON objects are equal whatever the order of their keys, so the keys are copied into a
  // vector to check it.
  std::vector<std::string> order;
  for (const auto& kv : p) order.emplace_back(kv.key());
  EXPECT_EQ(order, (std::vector<std::string>{"name", "count", "flag", "ratio", "size", "tags", "inner", "extra",
                                             "created_at", "mode"}));
  EXPECT_EQ(p.at("name"), bj::parse(R"({"type":"string","minLength":1,"title":"Name"})"));
  // An optional member becomes a choice between its type and null. The bound sits in the integer
  // branch, since it says nothing about null.
  EXPECT_EQ(p.at("size"),
            bj::parse(R"({"anyOf":[{"type":"integer","minimum":1},{"type":"null"}],"title":"Size","default":null})"));
  EXPECT_EQ(p.at("mode"), bj::parse(R"({"type":"string","enum":["fast","slow"],"title":"Mode",
                                         "description":"How to run","default":"fast"})"));
  // Index 0 is the branch for the value itself; the null branch comes after it.
  EXPECT_EQ(p.at("created_at").at("anyOf").as_array()[0], bj::parse(R"({"type":"string","format":"date-time"})"));
  EXPECT_EQ(p.at("inner").at("anyOf").as_array()[0], bj::parse(R"({"$ref":"#/components/schemas/Inner"})"));
  // Nobody asked for Inner directly; describing Sample's inner member registered it, so that the
  // reference resolves.
  EXPECT_TRUE(components.contains("Inner"));
}

// A listed record must read, write and describe exactly like the described struct with the same
// members: the settings answer and the change body rely on it.
namespace listed {

// These initial values and the rules below are stated again in members(false), and the comparison
// fails if only one side is changed.
struct Described {
  std::string theme = "dark";
  std::int64_t steps = 30;
  bool accepted = false;
};
BOOST_DESCRIBE_STRUCT(Described, (), (theme, steps, accepted))
inline std::vector<FieldRule> field_rules(const Described*) {
  return {{"theme", {.one_of = {"dark", "light"}, .has_default = true}},
          {"steps", {.ge = 1, .le = 1000, .has_default = true}},
          {"accepted", {.has_default = true}}};
}

// Every member is optional, so one that is absent stays nullopt instead of taking a default. theme
// has no list of choices here: "blue" is accepted, though Described refuses it. steps keeps its
// bounds of 1 to 1000.
struct DescribedChange {
  std::optional<std::string> theme;
  std::optional<std::int64_t> steps;
  std::optional<bool> accepted;
};
BOOST_DESCRIBE_STRUCT(DescribedChange, (), (theme, steps, accepted))
inline std::vector<FieldRule> field_rules(const DescribedChange*) { return {{"steps", {.ge = 1, .le = 1000}}}; }

// Builds both lists from one place. With optional set, the initial values turn to null and theme
// loses its choices, as in DescribedChange; the bounds of steps hold in both.
std::vector<ListedMember> members(bool optional) {
  return {{.name = "theme", .optional = optional, .initial = optional ? bj::value() : bj::value("dark"),
           .rule = {.one_of = optional ? std::vector<std::string>{} : std::vector<std::string>{"dark", "light"}}},
          {.name = "steps", .type = Param::Type::integer, .optional = optional,
           .initial = optional ? bj::value() : bj::value(30), .rule = {.ge = 1, .le = 1000}},
          {.name = "accepted", .type = Param::Type::boolean, .optional = optional,
           .initial = optional ? bj::value() : bj::value(false)}};
}

// The record has no C++ members of its own: values holds them in a JSON object, and the static
// members() tells the layer which ones to expect.
struct Listed {
  bj::object values;
  static const std::vector<ListedMember>& members() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid. The listed:: is needed because a plain members would find this class's own
    // function, which takes no argument.
    static const auto m = listed::members(false);
    return m;
  }
};
// Differs from Listed only in the flag passed on, which makes every member optional.
struct ListedChange {
  bj::object values;
  static const std::vector<ListedMember>& members() {
    static const auto m = listed::members(true);
    return m;
  }
};

// The description of one record, with its own name replaced so that the two can be compared.
template <class T>
bj::value described_as(const char* name) {
  bj::object components;
  schema_of<T>(components);
  // The description is filed under the record's own name, so the lookup has to derive the same
  // name from the type.
  bj::value s = components.at(detail::record_name<T>());
  // The title is the type's name, such as Described against Listed, and would make two otherwise
  // equal descriptions differ.
  s.as_object()["title"] = name;
  return s;
}

// The same errors, and the same record written back, from the two readings of one body.
template <class D, class L>
void expect_read_alike(const char* body) {
  // Each reading needs its own array, since parse_body adds to the one it is given.
  bj::array described_errors, listed_errors;
  auto d = parse_body<D>(body, described_errors);
  auto l = parse_body<L>(body, listed_errors);
  EXPECT_EQ(listed_errors, described_errors) << body;
  // Stops here when only one reading succeeded, so below a record in d means that l holds one too.
  ASSERT_EQ(l.has_value(), d.has_value()) << body;
  if (d) {
    // The two types share no members to compare, so their written JSON is compared instead.
    EXPECT_EQ(json::dumps(to_json(*l)), json::dumps(to_json(*d))) << body;
  }
}

}  // namespace listed

TEST(RecordsListed, ReadWriteAndDescribeLikeTheDescribedStruct) {
  // Chosen to reach each path in both forms: defaults alone, text converted to a number and a
  // boolean, a null, steps just outside its bounds at 0 and 1001, an unknown member, a fraction,
  // and two bodies that are no object at all.
  const char* bodies[] = {
      "{}",
      R"({"theme": "light", "steps": "12", "accepted": "yes"})",
      R"({"theme": null, "steps": 0, "accepted": "maybe"})",
      R"({"theme": 5, "steps": 1001, "extra": 1})",
      R"({"theme": "blue", "steps": 2.5})",
      R"([1])",
      "not json",
  };
  for (const char* body : bodies) {
    listed::expect_read_alike<listed::Described, listed::Listed>(body);
    listed::expect_read_alike<listed::DescribedChange, listed::ListedChange>(body);
  }
  EXPECT_EQ(json::dumps(listed::described_as<listed::Listed>("R")), json::dumps(listed::described_as<listed::Described>("R")));
  EXPECT_EQ(json::dumps(listed::described_as<listed::ListedChange>("R")),
            json::dumps(listed::described_as<listed::DescribedChange>("R")));
  // A value that breaks the record fails as a stored row does.
  EXPECT_THROW(from_json<listed::Listed>(bj::parse(R"({"steps": 0})")), RecordError);
}

}  // namespace
}  // namespace drovale::http
