#include "backend/http/records.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace drovale::http {
namespace {
struct Smoke {
  std::string name;
  std::optional<std::int64_t> size;
};
BOOST_DESCRIBE_STRUCT(Smoke, (), (name, size))

TEST(Records, Smoke) {
  boost::json::array errors;
  auto r = parse_body<Smoke>(R"({"name":"a","size":"x"})", errors);
  EXPECT_FALSE(r);
  EXPECT_EQ(errors.size(), 1u);
}
}  // namespace
}  // namespace drovale::http
