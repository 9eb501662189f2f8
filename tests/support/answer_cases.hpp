#pragma once
// Questions with the place that answers them, on trees we did not write (the machine's Python
// standard library) and on this program's own backend/ folder. One table for the test of the
// model-free engine and for bench/answers.sh. The answering line is named by its text, not by
// its number, so that an update of the tree moves it without breaking the case.
#include "backend/modules/local/search_engine.hpp"

#include <boost/json/object.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace drovale::local::testing {

enum class Tree { python, backend };

struct AnswerCase {
  const char* question;
  Tree tree;
  const char* file;       // relative to the tree
  const char* line_text;  // the first line of the file holding this text answers the question
};

inline const std::vector<AnswerCase>& answer_cases() {
  static const std::vector<AnswerCase> cases = {
      {"Where is `urlopen` defined?", Tree::python, "urllib/request.py", "def urlopen("},
      {"Где определена функция `urlparse`?", Tree::python, "urllib/parse.py", "def urlparse("},
      {"How does `json.dumps` serialize an object?", Tree::python, "json/__init__.py", "def dumps("},
      {"Which class decodes JSON documents?", Tree::python, "json/decoder.py", "class JSONDecoder"},
      {"Где вычисляется медиана?", Tree::python, "statistics.py", "def median("},
      {"How is a temporary directory created and cleaned up?", Tree::python, "tempfile.py",
       "class TemporaryDirectory"},
      {"Where is `shutil.copytree` implemented?", Tree::python, "shutil.py", "def copytree("},
      {"Какой класс разбирает аргументы командной строки?", Tree::python, "argparse.py", "class ArgumentParser"},
      {"Как кодируется строка в base64?", Tree::python, "base64.py", "def b64encode("},
      {"How does logging rotate log files by size?", Tree::python, "logging/handlers.py",
       "class RotatingFileHandler"},
      {"Где определён класс `Formatter` модуля logging?", Tree::python, "logging/__init__.py", "class Formatter("},
      {"Which function splits a shell command line like a shell would?", Tree::python, "shlex.py", "def split("},
      {"Where is the SMTP connection to the server opened?", Tree::python, "smtplib.py", "def connect(self"},
      {"Where is `heappush` defined?", Tree::python, "heapq.py", "def heappush("},
      {"Как устроена очередь с приоритетом?", Tree::python, "queue.py", "class PriorityQueue"},
      {"Где определён `OrderedDict`?", Tree::python, "collections/__init__.py", "class OrderedDict("},
      {"How does textwrap wrap a paragraph of text?", Tree::python, "textwrap.py", "def wrap(text, width=70"},
      {"Где разбирается дата в формате ISO?", Tree::python, "datetime.py", "def _parse_isoformat_date("},
      {"Where is the sample variance computed?", Tree::python, "statistics.py", "def variance("},
      {"Где читается конфигурационный файл INI?", Tree::python, "configparser.py", "def read(self, filenames"},
      {"How are HTML entities unescaped?", Tree::python, "html/__init__.py", "def unescape("},
      {"Where is `Path.glob` implemented?", Tree::python, "pathlib.py", "def glob(self, pattern"},
      {"Which class reads CSV rows into dictionaries?", Tree::python, "csv.py", "class DictReader"},
      {"Где создаётся HTTP-соединение с сервером?", Tree::python, "http/client.py", "class HTTPConnection"},
      {"Which function produces a unified diff?", Tree::python, "difflib.py", "def unified_diff("},
      {"How does gzip compress data?", Tree::python, "gzip.py", "def compress("},
      {"Where is the database opened?", Tree::backend, "storage/connection.cpp", "sqlite3_open_v2("},
      {"Где открывается база данных?", Tree::backend, "storage/connection.cpp", "sqlite3_open_v2("},
      {"Where is `strip_project` defined?", Tree::backend, "tools/paths.cpp", "std::string strip_project("},
  };
  return cases;
}

// The Python standard library of this machine (the newest python3.N folder holding
// urllib/request.py), or nothing.
std::optional<std::string> python_stdlib();

// How one case came out.
struct CaseOutcome {
  bool ran = false;           // the tree was there
  int line = 0;               // the answering line's number (0: the text is not in the file)
  int rank = 0;               // 1-based place of the file among the sources (0: not cited)
  bool line_cited = false;    // a source of the file holds the line
  std::string confidence;
  double seconds = 0;         // from the first reply to the answer, tools included
  int steps = 0;
  boost::json::object done;
};

// Runs the engine to its end on `root`, each call through the real tools the way the loop runs
// them (relative paths joined to the folder, the folder's location removed from the answers),
// at most `max_steps` steps.
boost::json::object drive(SearchEngine& engine, const std::string& root, int* steps = nullptr,
                          int max_steps = 12);

// The case run on its tree: `backend_root` is this program's backend/ folder.
CaseOutcome run_case(const AnswerCase& c, const std::string& python_root, const std::string& backend_root);

}  // namespace drovale::local::testing
