#include "backend/modules/local/search_engine.hpp"

#include "tests/support/answer_cases.hpp"

#include <gtest/gtest.h>

namespace drovale::local {
namespace {
using namespace testing;

TEST(SearchEngineTable, Placeholder) { SUCCEED(); }

}  // namespace
}  // namespace drovale::local
