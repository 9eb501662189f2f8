#pragma once
// The model-free local engine: answers "where is…", "which … does …", "how does … work" with
// the places in the code that answer it, by searching and reading through the same tools the
// service would ask for. It plays the service's side of one investigation, step by step:
//
//   1. terms from the question (identifiers, file names, the other words less stop words,
//      lightly stemmed; Russian words through a small glossary of programming words), then a
//      count search for the most specific term and a file-name search for file terms; then a
//      count of the next term, unless the first is so common that the tree must be large;
//   2. a search of the best candidate files for every term, giving the lines that hold them
//      (and, for an identifier in more files than its count listed, of the lines defining it);
//   3. a Read of the best windows, to quote them and to find where the defining block ends;
//   4. the final answer, in the question's language, saying that no model was used.
//
// Deterministic for the same tool texts, synchronous and cheap: the loop runs the tools; the
// engine only chooses calls and reads their answers. It never opens a file: all it knows of
// the code is the tools' texts, with the folder's location already removed.
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <string>

namespace drovale::local {

// The model-free engine of one investigation. It plays the service's side of the exchange: each
// reply is a JSON value of exactly the shape the service's replies have (the shape that
// ai::read_reply in backend/modules/ai/protocol.hpp reads): tool calls with ids, names and
// arguments, optional step text, or the final `done` answer with its four members.
class SearchEngine {
 public:
  SearchEngine(std::string question, std::string project_name);
  ~SearchEngine();
  SearchEngine(SearchEngine&&) noexcept;
  SearchEngine& operator=(SearchEngine&&) noexcept;

  // The reply to the question (the first step).
  boost::json::value first_reply();
  // The reply to one step's results, each {"tool_call_id", "name", "content"} as the loop sends them.
  boost::json::value next_reply(const boost::json::array& tool_results);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace drovale::local
