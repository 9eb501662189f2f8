#pragma once
// The question's terms for the model-free search (search_engine.hpp): its language, the code it
// writes as code, the file names it names, and its other words less the stop words, lightly
// stemmed, Russian ones through a small glossary of programming words. It reads the question
// alone: every search of the engine starts from what is decided here.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace drovale::local::detail {

constexpr std::size_t kMaxConcepts = 8;  // terms kept from one question (each one bit of a line's mask)

enum class Lang { en, ru };

// What a definition brings into being.
enum class DefKind { none, type, function, value };

// One thing the question asks about, searched under one or more literal spellings.
struct Concept {
  std::string shown;                  // as the step texts and the answer name it
  std::vector<std::string> variants;  // lower-case literals; a line holds the concept when it holds one
  bool identifier = false;            // written as code: backticks, quotes, snake_case, CamelCase
  bool file = false;                  // a file name (has an extension or a "/")
  std::int64_t df = -1;               // files holding it, from its count search (-1: not counted)
  std::int64_t listed = 0;            // of those, the files the count search listed
  bool counted = false;
  double idf = 1.0;
};

// The question's language: Russian when its Cyrillic letters (outside code) outnumber its Latin ones.
Lang language_of(std::string_view question);

// The question's terms, most specific first: code written as code, file names, then the other
// words (longer words first: they tend to be rarer).
std::vector<Concept> extract_concepts(std::string_view question);

// Whether the question asks for a type ("which class …") or a function ("which function …").
DefKind wanted_kind(std::string_view question);

}  // namespace drovale::local::detail
