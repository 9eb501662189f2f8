/*
 * Turns the text of one question into the list of things to search the code for, and guesses its
 * language and whether it asks for a type or a function. extract_concepts works in passes: quoted
 * code is taken out first, the remaining text is split into words, and each word then passes as an
 * identifier or file name, through the Russian glossary, or through the English stemmer. Stop
 * words fall out on the way, and one set of first spellings removes duplicates across all groups.
 * The order of the result matters, because it is cut to kMaxConcepts at the end and the search
 * engine starts from its front. language_of and wanted_kind read the question separately and share
 * no state with it.
 */
#include "backend/modules/local/question_terms.hpp"

#include "backend/modules/local/words.hpp"
#include "backend/text/utf8.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>
#include <utility>

namespace drovale::local::detail {

namespace {

// Looked up with the whole lower-case word before stemming, so each form needs its own entry
// ("get" and "gets"). Only plain words are checked: `get` in backticks goes through add_code and
// is still searched.
const std::set<std::string, std::less<>>& english_stop_words() {
  static const std::set<std::string, std::less<>> words = {
      "a", "about", "all", "an", "and", "any", "are", "as", "at", "be", "been", "being", "by", "can", "code",
      "could", "defined", "define", "defines", "definition", "did", "do", "does", "done", "each", "file", "files",
      "find", "for", "from", "function", "functions", "get", "gets", "happen", "happens", "has", "have", "how",
      "i", "if", "implement", "implemented", "implementation", "implements", "in", "inside", "into", "is", "it",
      "its", "kept", "located", "lives", "look", "me", "method", "methods", "module", "of", "on", "one", "or",
      "other", "part", "place", "please", "program", "project", "show", "so", "some", "that", "the", "their",
      "them", "then", "there", "these", "this", "those", "to", "used", "uses", "using", "via", "was", "we",
      "what", "when", "where", "which", "while", "who", "whom", "why", "will", "with", "work", "works", "would",
      "you", "class", "classes", "called", "line", "lines", "source", "sources", "handled", "done", "given",
      "way", "ways", "between", "turn", "turns", "turned", "make", "makes", "made", "like", "would", "should",
      "must", "also", "just", "only", "exactly", "actually", "really", "anything", "something", "somewhere"};
  return words;
}

// Lookup is exact, so inflected forms are listed one by one, and so are spellings with "ё" and
// with "е" ("определён", "определен").
const std::set<std::string, std::less<>>& russian_stop_words() {
  static const std::set<std::string, std::less<>> words = {
      "а", "без", "в", "во", "где", "да", "для", "до", "же", "за", "и", "из", "или", "как", "какая", "какие",
      "каким", "какой", "каком", "какую", "когда", "кто", "куда", "ли", "на", "над", "не", "нет", "о", "об", "от",
      "по", "под", "при", "про", "с", "со", "то", "у", "что", "чтобы", "это", "этот", "эта", "эти", "код", "коде",
      "кода", "функция", "функции", "функцию", "функцией", "метод", "метода", "методе", "класс", "класса",
      "классе", "определена", "определён", "определен", "определено", "определяется", "определены",
      "реализован", "реализована", "реализовано", "реализованы", "реализует", "находится", "находятся",
      "лежит", "происходит", "работает", "устроен", "устроена", "устроено", "делает", "отвечает", "есть",
      "программа", "программе", "проекте", "проект", "место", "месте", "модуль", "модуле", "каков", "какова",
      "его", "её", "ее", "их", "он", "она", "оно", "они", "мне", "покажи", "найди", "именно", "вообще",
      "файл", "файле", "файла", "строка", "строке", "используется", "используют", "вызывается", "объявлен",
      "объявлена", "задан", "задана", "задаётся", "задается", "чем", "каких", "которая", "который", "которое",
      "которые", "всё", "все", "весь", "между", "через", "является", "являются", "ли"};
  return words;
}

// Russian programming words by the start of their stem, to the English words code is written in.
const std::vector<std::pair<std::string, std::vector<std::string>>>& russian_glossary() {
  // Keys are matched as prefixes and the longest match wins, so the order of entries does not
  // matter for overlapping keys. In each value the first spelling is the one shown and the one
  // duplicates are judged by: "чита" and "чтен" both give "read" and so make one concept.
  // Spellings must be lower case, because they are searched for in lower-cased lines.
  static const std::vector<std::pair<std::string, std::vector<std::string>>> g = {
      {"открыв", {"open"}},        {"откр", {"open"}},          {"закрыв", {"close"}},
      {"закр", {"close"}},         {"баз", {"database", "sqlite"}}, {"чита", {"read"}},
      {"чтен", {"read"}},          {"прочит", {"read"}},        {"запис", {"write"}},
      {"пиш", {"write"}},          {"разбор", {"pars"}},        {"разбира", {"pars"}},
      {"парс", {"pars"}},          {"соедин", {"connect"}},     {"подключ", {"connect"}},
      {"ошибк", {"error"}},        {"сервер", {"server"}},      {"запрос", {"request"}},
      {"ответ", {"response"}},     {"поиск", {"search"}},       {"ищ", {"search"}},
      {"пут", {"path"}},           {"числ", {"number"}},        {"список", {"list"}},
      {"словар", {"dict"}},        {"сохран", {"save"}},        {"хран", {"store"}},
      {"загруз", {"load"}},        {"загруж", {"load"}},        {"настро", {"settings", "config"}},
      {"конфиг", {"config"}},      {"журнал", {"log"}},         {"лог", {"log"}},
      {"сообщен", {"message"}},    {"отправ", {"send"}},        {"посыла", {"send"}},
      {"получ", {"get"}},          {"созда", {"create"}},       {"удал", {"delete", "remove"}},
      {"провер", {"check"}},       {"раскодир", {"decod"}},     {"декодир", {"decod"}},
      {"кодир", {"encod"}},        {"закодир", {"encod"}},      {"врем", {"time"}},
      {"дат", {"date"}},           {"сокет", {"socket"}},       {"поток", {"thread", "stream"}},
      {"процесс", {"process"}},    {"каталог", {"dir"}},        {"папк", {"dir"}},
      {"архив", {"archive"}},      {"сжат", {"compress"}},      {"сжим", {"compress"}},
      {"распаков", {"decompress", "extract"}}, {"письм", {"mail"}}, {"почт", {"mail"}},
      {"адрес", {"address", "url"}}, {"ссылк", {"url", "link"}}, {"заголов", {"header"}},
      {"формат", {"format"}},      {"раздел", {"split"}},       {"объедин", {"join", "merge"}},
      {"сравн", {"compare"}},      {"сорт", {"sort"}},          {"случайн", {"random"}},
      {"хеш", {"hash"}},           {"хэш", {"hash"}},           {"копир", {"copy"}},
      {"перемещ", {"move"}},       {"очеред", {"queue"}},       {"блокир", {"lock"}},
      {"ожида", {"wait"}},         {"таймаут", {"timeout"}},    {"контекст", {"context"}},
      {"регулярн", {"regex", "re"}}, {"шаблон", {"template", "pattern"}}, {"токен", {"token"}},
      {"аргумент", {"argument", "arg"}}, {"командн", {"command"}}, {"команд", {"command"}},
      {"параметр", {"param"}},     {"окружен", {"environ"}},    {"переменн", {"variable"}},
      {"пользоват", {"user"}},     {"парол", {"password"}},     {"ключ", {"key"}},
      {"значен", {"value"}},       {"имен", {"name"}},          {"им", {"name"}},
      {"экранир", {"escape"}},     {"кавычк", {"quote"}},       {"пробел", {"space"}},
      {"отступ", {"indent"}},      {"вывод", {"output", "print"}}, {"печат", {"print"}},
      {"ввод", {"input"}},         {"очист", {"clear"}},        {"обработ", {"handle"}},
      {"событ", {"event"}},        {"цикл", {"loop"}},          {"вызов", {"call"}},
      {"исключен", {"exception"}}, {"предупрежд", {"warn"}},    {"расширен", {"extension"}},
      {"импорт", {"import"}},      {"пакет", {"package"}},      {"дерев", {"tree"}},
      {"узел", {"node"}},          {"узл", {"node"}},           {"вычисл", {"comput"}},
      {"сумм", {"sum"}},           {"средн", {"mean"}},         {"медиан", {"median"}},
      {"округл", {"round"}},       {"дроб", {"fraction"}},      {"десятичн", {"decimal"}},
      {"календар", {"calendar"}},  {"недел", {"week"}},         {"месяц", {"month"}},
      {"различ", {"diff"}},        {"разниц", {"diff"}},        {"сет", {"net"}},
      {"порт", {"port"}},          {"хост", {"host"}},          {"шифр", {"crypt"}},
      {"подпис", {"sign"}},        {"кэш", {"cache"}},          {"кеш", {"cache"}},
      {"буфер", {"buffer"}},       {"байт", {"byte"}},          {"текст", {"text"}},
      {"символ", {"char"}},        {"тип", {"type"}},           {"преобраз", {"convert"}},
      {"копи", {"copy"}},          {"запуск", {"run", "start"}}, {"запуст", {"run", "start"}},
      {"останов", {"stop"}},       {"сигнал", {"signal"}},      {"таймер", {"timer"}},
      {"сессии", {"session"}},     {"сесси", {"session"}},      {"вопрос", {"question"}},
      {"чат", {"chat"}},           {"оценк", {"rating"}},       {"окн", {"window"}},
      {"браузер", {"browser"}},    {"маршрут", {"route"}},      {"инструмент", {"tool"}},
      {"схем", {"schema"}},        {"миграц", {"migrat"}},      {"транзакц", {"transaction"}},
      {"фрагмент", {"fragment"}},  {"кодировк", {"encoding"}},  {"коди", {"encod"}},
      {"элемент", {"element"}},    {"атрибут", {"attribute"}},  {"интервал", {"interval"}},
      {"приоритет", {"priority"}}, {"абсолютн", {"absolute", "isabs"}}, {"относительн", {"relative", "relpath"}},
      {"строк", {"string"}},
  };
  return g;
}

// Code words that also go by other names in code.
const std::map<std::string, std::vector<std::string>, std::less<>>& english_synonyms() {
  static const std::map<std::string, std::vector<std::string>, std::less<>> s = {
      {"database", {"sqlite"}},
      {"settings", {"config"}},
      {"folder", {"dir"}},
      {"directory", {"dir"}},
      {"dictionary", {"dict"}},
  };
  return s;
}

// A light English stem: the forms of one word share their start, which a case-insensitive
// search for that start finds ("opened" and "opens" find "open", "parsing" finds "parse").
std::string english_stem(std::string w) {
  auto drop = [&](std::size_t n) { w.resize(w.size() - n); };
  // "stripped" and "running" come from "strip" and "run".
  auto undouble = [&] {
    const std::size_t n = w.size();
    // Only these letters are undoubled, so "calling" stays "call" and "passing" stays "pass".
    if (n >= 3 && w[n - 1] == w[n - 2] && std::string_view("bdgmnprt").find(w[n - 1]) != std::string_view::npos) drop(1);
  };
  // At most one branch of this chain runs, so the longer endings must be tested before the plain
  // "s". The length limits keep short words whole: "ring" and "need" are not cut.
  if (w.size() > 5 && ends_with(w, "ies")) {
    drop(3);  // "entities" and "entity" share "entit"
  } else if (w.size() > 5 && ends_with(w, "ing")) {
    drop(3);
    undouble();
  } else if (w.size() > 4 && ends_with(w, "ed")) {
    drop(2);
    undouble();
  } else if (w.size() > 4 && (ends_with(w, "ches") || ends_with(w, "shes") || ends_with(w, "xes") ||
                              ends_with(w, "sses"))) {
    // "matches" gives "match" and "indexes" gives "index"; the plain "s" branch would leave
    // "matche" and "indexe".
    drop(2);
  } else if (w.size() > 3 && ends_with(w, "s") && !ends_with(w, "ss") && !ends_with(w, "us") &&
             !ends_with(w, "is")) {
    // "class", "status" and "analysis" end in "s" without being plurals, so they stay whole.
    drop(1);
  }
  // These last three cuts run on the result of the chain above and can follow it: "connections"
  // loses its "s" there and becomes "connect" here. "action", with six letters, is left alone.
  if (w.size() > 6 && ends_with(w, "ction")) drop(3);
  // Brings the base form in line with its cut forms: "cache", "cached" and "caching" all end as
  // "cach".
  if (w.size() > 4 && ends_with(w, "e")) drop(1);
  // "parser" becomes "pars", the same stem as "parse". "header" and "filter" are kept by the two
  // exceptions.
  if (w.size() > 4 && ends_with(w, "er") && !ends_with(w, "der") && !ends_with(w, "ter")) drop(2);
  return w;
}

// Works on UTF-32, so the sizes count letters and not bytes. extract_concepts uses only the length
// of the result, to judge matches on two-letter glossary keys.
std::u32string russian_stem(std::u32string w) {
  // The first ending that fits is cut, so an ending must stand before any shorter one it ends
  // with: "ами" before "и", "ется" before "ся".
  static const std::vector<std::u32string> endings = {
      U"ами", U"ями", U"ого", U"его", U"ому", U"ему", U"ыми", U"ими", U"ать", U"ять", U"ить", U"еть",
      U"ется", U"ются", U"ится", U"ятся", U"ается", U"ается", U"ов", U"ев", U"ах", U"ях", U"ам", U"ям",
      U"ом", U"ем", U"ой", U"ей", U"ий", U"ый", U"ая", U"яя", U"ое", U"ее", U"ые", U"ие", U"ую", U"юю",
      U"ет", U"ют", U"ит", U"ат", U"ят", U"ся", U"а", U"я", U"о", U"е", U"ы", U"и", U"у", U"ю", U"ь"};
  for (const auto& e : endings) {
    // At least three letters always remain: "имя" is too short to lose its "я".
    if (w.size() > e.size() + 2 && w.substr(w.size() - e.size()) == e) return w.substr(0, w.size() - e.size());
  }
  return w;
}

// Needs a lower-case ASCII letter directly before a capital, so "parseJson" qualifies while
// "Where" at the start of a sentence and "JSON" do not.
bool has_inner_capital(std::string_view w) {
  for (std::size_t i = 1; i < w.size(); ++i) {
    if (w[i] >= 'A' && w[i] <= 'Z' && w[i - 1] >= 'a' && w[i - 1] <= 'z') return true;
  }
  return false;
}

bool looks_like_identifier(std::string_view w) {
  if (w.find('_') != std::string_view::npos && w.size() > 1) return true;
  if (has_inner_capital(w)) return true;
  if (w.find("::") != std::string_view::npos) return true;
  for (std::size_t i = 1; i < w.size(); ++i) {
    // A digit after a leading letter marks names such as "utf8" or "sha256"; "3d" does not count.
    // The cast is needed because isalpha is undefined for negative char values, which bytes of
    // UTF-8 text can be.
    if (w[i] >= '0' && w[i] <= '9' && std::isalpha(static_cast<unsigned char>(w[0]))) return true;
  }
  return false;
}

// A name with the extension of a kind of file people write (so `json.dumps` is a name, not a file).
bool looks_like_file(std::string_view w) {
  static const std::set<std::string, std::less<>> known = {
      "py", "pyi", "c", "h", "cc", "cpp", "cxx", "hpp", "hh", "hxx", "inc", "js", "jsx", "mjs", "ts", "tsx",
      "java", "kt", "go", "rs", "rb", "php", "cs", "swift", "m", "mm", "json", "jsonc", "yaml", "yml", "toml",
      "ini", "cfg", "conf", "md", "txt", "rst", "html", "htm", "css", "scss", "xml", "sql", "sh", "bash", "cmake",
      "lua", "pl", "proto", "vue", "svelte", "mk"};
  std::string ext = extension_of(w);
  // Names that start with a dot are not taken as files. Callers pass a non-empty word, which
  // front() relies on.
  if (ext.empty() || w.front() == '.') return false;
  return known.count(ext) != 0;
}

}  // namespace

// Letters inside backticks are left out, so an English name does not outweigh a short Russian
// question: "Где `open_file`?" counts three Cyrillic letters and no Latin ones. After an unclosed
// backtick nothing more is counted. A tie, including a question with no letters, gives English.
Lang language_of(std::string_view question) {
  std::size_t cyr = 0, lat = 0;
  bool in_code = false;
  for (std::size_t i = 0; i < question.size();) {
    char32_t c = text::next_char(question, i);
    if (c == '`') in_code = !in_code;
    if (in_code) continue;
    if (is_cyrillic(c)) ++cyr;
    if (is_latin(c)) ++lat;
  }
  return cyr > lat ? Lang::ru : Lang::en;
}

std::vector<Concept> extract_concepts(std::string_view question) {
  std::vector<Concept> code, files, words;
  std::vector<std::string> qualifiers;
  // First spellings already taken, shared by all three groups. Whoever adds a spelling first
  // decides its kind, which is why quoted code is handled before plain words: in "`open` opens"
  // the second word stems to "open" and is dropped, and the identifier stays.
  std::set<std::string> seen;
  auto add = [&](std::vector<Concept>& to, std::string shown, std::vector<std::string> variants, bool ident,
                 bool file) {
    // The sort below and the search engine read variants[0] without a check, and an empty literal
    // would be found in every line.
    if (variants.empty() || variants.front().empty()) return;
    if (!seen.insert(variants.front()).second) return;
    Concept c;
    c.shown = std::move(shown);
    c.variants = std::move(variants);
    c.identifier = ident;
    c.file = file;
    to.push_back(std::move(c));
  };
  auto add_code = [&](std::string_view raw) {
    // Call brackets and sentence punctuation around the name are trimmed, so "parse()," becomes
    // "parse". If nothing else was there, nothing is added.
    std::string w(raw);
    while (!w.empty() && (w.back() == '(' || w.back() == ')' || w.back() == '.' || w.back() == ',')) w.pop_back();
    while (!w.empty() && (w.front() == '.' || w.front() == '(')) w.erase(w.begin());
    if (w.empty()) return;
    if (looks_like_file(w) && w.find("::") == std::string::npos) {
      // The whole path is kept for display, but only the part after the last slash is searched:
      // "src/app/main.py" gives the spelling "main.py".
      std::string name = w.substr(w.rfind('/') == std::string::npos ? 0 : w.rfind('/') + 1);
      add(files, w, {lower(name)}, false, true);
      return;
    }
    // A dotted or scoped name is looked for by its last part, where it is defined; the part
    // before it (a module, a class) helps to tell that place from others of the same name.
    std::string last = w, qualifier;
    // Each separator is applied to what the previous one left, and the qualifier is replaced each
    // time. "ns::Config.load" first gives "ns" and "Config.load", then "Config" and "load".
    for (std::string_view sep : {"::", ".", "->"}) {
      auto p = last.rfind(sep);
      // A separator at the very end does not split, so the name never becomes empty: "foo::" stays
      // whole.
      if (p != std::string::npos && p + sep.size() < last.size()) {
        qualifier = last.substr(0, p);
        last = last.substr(p + sep.size());
      }
    }
    add(code, last, {lower(last)}, true, false);
    // Reduces the qualifier to its own last part: "json.decoder" from "json.decoder.scan" becomes
    // "decoder".
    for (std::string_view sep : {"::", ".", "->"}) {
      auto p = qualifier.rfind(sep);
      if (p != std::string::npos) qualifier = qualifier.substr(p + sep.size());
    }
    // Qualifiers wait until all words are read and join as ordinary words, so they neither count
    // as identifiers nor displace a term the question names itself.
    if (qualifier.size() >= 2) qualifiers.push_back(qualifier);
  };

  // Code in backticks or quotes first, then the rest of the text word by word.
  std::string rest;
  for (std::size_t i = 0; i < question.size();) {
    std::size_t start = i;
    char32_t c = text::next_char(question, i);
    static const std::u32string opens = U"`\"'«“„";
    // Matched to the opening marks by position: the closing mark of opens[k] is closes[k]. Both
    // strings must keep the same order and length.
    static const std::u32string closes = U"`\"'»”“";
    auto k = opens.find(c);
    // A quote mark straight after a word character, as in "doesn't", belongs to the word and opens
    // nothing.
    bool apostrophe = c == '\'' && start > 0 && word_byte_at(question, start - 1);
    if (k != std::u32string::npos && !apostrophe) {
      std::size_t j = i;
      std::size_t end = std::string_view::npos;
      while (j < question.size()) {
        std::size_t at = j;
        char32_t d = text::next_char(question, j);
        // The curly openers, at positions 4 and 5, end at any closing mark, so „load” is accepted
        // as well as „load“.
        if (d == closes[k] || (k >= 4 && closes.find(d) != std::u32string::npos)) {
          end = at;
          break;
        }
      }
      // With no closing mark, nothing between the marks, or more than 80 bytes, the opening mark
      // is treated as plain text. Since i has not moved, scanning goes on right after it and no
      // words are lost.
      if (end != std::string_view::npos && end > i && end - i <= 80) {
        std::string inner(question.substr(i, end - i));
        bool one_word = inner.find(' ') == std::string::npos;
        if (one_word) {
          add_code(inner);
        } else {
          // A quoted phrase is not one name, so its words go through the ordinary word pass.
          rest += ' ';
          rest += inner;
        }
        // Keeps the text on either side of the quotation from running together into one word.
        rest += ' ';
        i = j;
        continue;
      }
    }
    rest.append(question.substr(start, i - start));
  }

  // Words: runs of letters, digits, "_", with inner ".", "/", ":" kept for names and files.
  std::vector<std::string> tokens;
  {
    std::string cur;
    for (std::size_t i = 0; i < rest.size();) {
      std::size_t start = i;
      char32_t c = text::next_char(rest, i);
      // i already stands after c, so this looks at the next character: the dot in "main.py" is
      // kept, while a full stop at the end of a sentence ends the word.
      bool inner = (c == '.' || c == '/' || c == ':') && !cur.empty() && word_byte_at(rest, i);
      if (is_word_char(c) || inner) {
        cur.append(rest.substr(start, i - start));
      } else if (!cur.empty()) {
        tokens.push_back(cur);
        cur.clear();
      }
    }
    if (!cur.empty()) tokens.push_back(cur);
  }

  // Same indexes as tokens, so the checks for two-word terms can look at the previous word. UTF-32
  // makes the length limits below count letters.
  std::vector<std::u32string> lowered;
  for (const auto& t : tokens) lowered.push_back(to_u32(lower(t)));
  for (std::size_t n = 0; n < tokens.size(); ++n) {
    const std::string& raw = tokens[n];
    std::u32string low = lowered[n];
    bool cyr = !low.empty() && is_cyrillic(low[0]);
    // Tests the word as typed, because lower-casing would erase the inner capitals that mark an
    // identifier.
    if (!cyr && (looks_like_identifier(raw) || looks_like_file(raw))) {
      add_code(raw);
      continue;
    }
    std::string low8 = to_utf8(low);
    if (cyr) {
      if (russian_stop_words().count(low8) || low.size() < 3) continue;
      // "база данных" is the database, "командная строка" the command line: one concept each.
      if (starts_with(low8, "данн") && n > 0 && starts_with(to_utf8(lowered[n - 1]), "баз")) continue;
      // Without this, "командной строки" would add "string" beside "command".
      if (starts_with(low8, "строк") && n > 0 && starts_with(to_utf8(lowered[n - 1]), "командн")) continue;
      std::u32string stem = russian_stem(low);
      const std::vector<std::string>* best = nullptr;
      std::size_t best_len = 0;
      // Decoded once for the life of the program. keys[g] must stay at the index of glossary entry
      // g, because best is taken by that index.
      static const std::vector<std::u32string> keys = [] {
        std::vector<std::u32string> out;
        for (const auto& entry : russian_glossary()) out.push_back(to_u32(entry.first));
        return out;
      }();
      for (std::size_t g = 0; g < keys.size(); ++g) {
        const std::u32string& k = keys[g];
        // The longest key wins: "кодировка" matches "коди", "кодир" and "кодировк", and gets
        // "encoding". Keys under three letters also need a short stem, or they would catch
        // unrelated words: "им" accepts "имя" (3 letters, limit 4) but not "империя" (stem of 6).
        if (k.size() > best_len && low.compare(0, k.size(), k) == 0 && (k.size() >= 3 || stem.size() <= k.size() + 2)) {
          best = &russian_glossary()[g].second;
          best_len = k.size();
        }
      }
      // A Russian word outside the glossary adds no concept. A known one is shown by its English
      // spelling.
      if (best != nullptr) add(words, best->front(), *best, false, false);
      continue;
    }
    // Latin words: identifier-like names written in lower case stay whole; numbers go.
    if (low.size() < 3 || english_stop_words().count(low8)) continue;
    if (std::all_of(low.begin(), low.end(), [](char32_t c) { return c >= '0' && c <= '9'; })) continue;
    std::string stem = english_stem(low8);
    std::vector<std::string> variants{stem};
    // Tried as the typed word, then the stem, then the stem with "y" put back: "directories" stems
    // to "director", and "directory" leads to "dir". The stem stays the first variant, so sorting
    // and duplicate checks do not depend on synonyms.
    auto syn = english_synonyms().find(low8);
    if (syn == english_synonyms().end()) syn = english_synonyms().find(stem);
    if (syn == english_synonyms().end()) syn = english_synonyms().find(stem + "y");
    if (syn != english_synonyms().end()) variants.insert(variants.end(), syn->second.begin(), syn->second.end());
    add(words, raw, variants, false, false);
  }
  for (const auto& q : qualifiers) add(words, q, {lower(q)}, false, false);
  // Stable, so words of equal length keep the order of the question. Code and file names are not
  // sorted at all.
  std::stable_sort(words.begin(), words.end(),
                   [](const Concept& a, const Concept& b) { return a.variants[0].size() > b.variants[0].size(); });
  std::vector<Concept> all;
  for (auto* group : {&code, &files, &words}) {
    for (auto& c : *group) all.push_back(std::move(c));
  }
  // Cuts from the end, so the shortest plain words go first: 3 code names, 1 file and 6 words make
  // 10, and the last 2 words are dropped. The search engine gives each concept a bit of a 32-bit
  // mask, so this limit may not grow past 32.
  if (all.size() > kMaxConcepts) all.resize(kMaxConcepts);
  return all;
}

// Splits the question into lower-case words and tests each whole word, with prefixes only for the
// inflected Russian ones. extract_concepts drops "class" and "function" as stop words, so in plain
// text they act on the search only through this result.
DefKind wanted_kind(std::string_view question) {
  std::string low = lower(question);
  bool type = false, function = false;
  std::string word;
  auto take = [&] {
    if (word == "class" || word == "classes" || word == "struct" || starts_with(word, "класс")) type = true;
    if (word == "function" || word == "functions" || word == "method" || word == "methods" ||
        starts_with(word, "функци") || starts_with(word, "метод"))
      function = true;
    word.clear();
  };
  for (std::size_t i = 0; i < low.size();) {
    std::size_t start = i;
    char32_t c = text::next_char(low, i);
    if (is_word_char(c)) {
      word.append(low, start, i - start);
    } else {
      take();
    }
  }
  // The loop closes a word only at a character that is not part of one, so a last word without
  // punctuation is taken here.
  take();
  // Equal means neither was named or both were, as in "which class has the method"; then no kind
  // is preferred.
  if (type == function) return DefKind::none;
  return type ? DefKind::type : DefKind::function;
}

}  // namespace drovale::local::detail
