#pragma once
// The starter questions offered for a project.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace drovale::projects {

// The fixed list, in its stored order.
extern const std::array<std::string_view, 100> SUGGESTED_QUESTIONS;

// `count` questions (at most the list's length) drawn uniformly at random without
// replacement, in the order drawn; every call draws anew.
std::vector<std::string> draw_suggested_questions(std::size_t count = 10);

}  // namespace drovale::projects
