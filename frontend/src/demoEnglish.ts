// English forms of the demonstration investigations, which are stored in Russian: shown in
// place of the stored texts when the interface is in English. Loaded only for a demonstration.
const EN: Record<string, string> = {
  "Как растёт flat_buffer?":
    "How does flat_buffer grow?",
  "Что делает basic_flat_buffer::prepare, когда места для новых данных не хватает?":
    "What does basic_flat_buffer::prepare do when there is not enough room for new data?",
  "Ищу реализацию prepare у basic_flat_buffer.":
    "Looking for the prepare implementation of basic_flat_buffer.",
  "Читаю include/boost/beast/core/impl/flat_buffer.hpp.":
    "Reading include/boost/beast/core/impl/flat_buffer.hpp.",
  "prepare(n) пробует три пути по очереди (include/boost/beast/core/impl/flat_buffer.hpp, строки 319–364).\n\n1. Если размер уже лежащих данных плюс n превысил бы max_size(), бросается std::length_error «basic_flat_buffer too long» (строки 322–325).\n2. Если n байт помещаются после уже записанных данных, буфер просто отдаёт этот участок, ничего не двигая (строки 326–331).\n3. Если места хватает только вместе с уже прочитанным началом, непрочитанные данные сдвигаются memmove в начало той же памяти (строки 332–346).\n\nИначе выделяется новый блок размером min(max, max(2 * len, len + n)), где len — число лежащих в буфере байт: новый блок вмещает как минимум вдвое больше лежащих данных и всегда не меньше, чем нужно, но не больше предела; данные копируются memcpy, старый блок освобождается (строки 347–364).":
    "prepare(n) tries three paths in turn (include/boost/beast/core/impl/flat_buffer.hpp, lines 319–364).\n\n1. If the size of the data already held plus n would exceed max_size(), it throws std::length_error \"basic_flat_buffer too long\" (lines 322–325).\n2. If n bytes fit after the data already written, the buffer simply hands out that part without moving anything (lines 326–331).\n3. If there is enough room only together with the already consumed beginning, the unread data are moved with memmove to the start of the same memory (lines 332–346).\n\nOtherwise a new block of size min(max, max(2 * len, len + n)) is allocated, where len is the number of bytes held in the buffer: the new block holds at least twice the held data and never less than needed, but no more than the limit; the data are copied with memcpy and the old block is freed (lines 347–364).",
  "Функция прочитана целиком; все три ветви и формула нового размера видны в коде.":
    "The whole function was read; all three branches and the formula of the new size are visible in the code.",
  "проверка предела и запись в свободный хвост":
    "limit check and writing into the free tail",
  "сдвиг непрочитанных данных в начало":
    "moving the unread data to the start",
  "новый блок: не меньше 2 * len и len + n":
    "new block: at least 2 * len and len + n",
  "Какой предел тела у HTTP-парсера?":
    "What is the HTTP parser's body limit?",
  "Сколько байт тела сообщения http::parser принимает по умолчанию и что происходит при превышении?":
    "How many bytes of message body does http::parser accept by default, and what happens when the limit is exceeded?",
  "Ищу, где basic_parser задаёт body_limit.":
    "Looking for where basic_parser sets body_limit.",
  "Читаю basic_parser.hpp и проверку предела в impl/basic_parser.ipp.":
    "Reading basic_parser.hpp and the limit check in impl/basic_parser.ipp.",
  "По умолчанию предел тела — 1 МБ (1 * 1024 * 1024 байт) для запросов и 8 МБ для ответов: поле body_limit_ инициализируется значением default_body_limit(is_request{}) (include/boost/beast/http/basic_parser.hpp, строки 72–75 и 114–128). Заголовок по умолчанию ограничен 8192 байтами (строка 81).\n\nПредел меняется методом body_limit(v), а boost::none снимает его совсем (строки 294–303). Если Content-Length известен и больше предела, разбор завершается ошибкой error::body_limit сразу после заголовка (include/boost/beast/http/impl/basic_parser.ipp, строки 460–466). Если длина тела определяется концом потока, предел уменьшается на каждую принятую порцию, и порция, которая его превышает, даёт ту же ошибку (строки 588–597).":
    "By default the body limit is 1 MB (1 * 1024 * 1024 bytes) for requests and 8 MB for responses: the field body_limit_ is initialised with default_body_limit(is_request{}) (include/boost/beast/http/basic_parser.hpp, lines 72–75 and 114–128). The header is limited to 8192 bytes by default (line 81).\n\nThe limit is changed with body_limit(v), and boost::none removes it altogether (lines 294–303). If Content-Length is known and larger than the limit, parsing fails with error::body_limit right after the header (include/boost/beast/http/impl/basic_parser.ipp, lines 460–466). If the body's length is given by the end of the stream, the limit is reduced by every part received, and the part that exceeds it gives the same error (lines 588–597).",
  "Значения по умолчанию и обе проверки прочитаны в коде; третий случай, chunked, описан в комментарии к body_limit и здесь не разбирался.":
    "The defaults and both checks were read in the code; the third case, chunked, is described in the comment on body_limit and was not examined here.",
  "поле body_limit_ и предел заголовка":
    "the body_limit_ field and the header limit",
  "1 МБ для запросов, 8 МБ для ответов":
    "1 MB for requests, 8 MB for responses",
  "body_limit(v): изменить или снять предел":
    "body_limit(v): change or remove the limit",
  "Content-Length больше предела":
    "Content-Length larger than the limit",
  "тело до конца потока: предел уменьшается порциями":
    "body up to the end of the stream: the limit shrinks part by part",
  "Примет ли парсер комментарии и лишние запятые?":
    "Does the parser accept comments and trailing commas?",
  "Примет ли boost::json::parse JSON с комментариями или запятой после последнего элемента, и есть ли предел вложенности?":
    "Does boost::json::parse accept JSON with comments or a comma after the last element, and is there a nesting limit?",
  "Ищу параметры разбора: parse_options.":
    "Looking for the parsing options: parse_options.",
  "Читаю include/boost/json/parse_options.hpp и места, где парсер их проверяет.":
    "Reading include/boost/json/parse_options.hpp and the places where the parser checks them.",
  "С параметрами по умолчанию — нет. В parse_options оба расширения выключены: allow_comments = false и allow_trailing_commas = false (include/boost/json/parse_options.hpp, строки 45–65), а глубина вложенности ограничена max_depth = 32 (строка 43).\n\nВ basic_parser::parse_value символ «/» там, где ожидается значение, при выключенных комментариях сразу даёт error::syntax, а при включённых парсер пропускает комментарий и продолжает (include/boost/json/basic_parser_impl.hpp, строки 579–617). Каждый открывающий «{» и «[» уменьшает оставшуюся глубину, и когда она исчерпана, разбор завершается ошибкой error::too_deep (строки 1734–1741 для объектов, 1897–1904 для массивов).\n\nЧтобы принять такой текст, нужно передать parse_options с allow_comments и allow_trailing_commas, равными true, и при необходимости увеличить max_depth.":
    "With the default options, no. In parse_options both extensions are off: allow_comments = false and allow_trailing_commas = false (include/boost/json/parse_options.hpp, lines 45–65), and the nesting depth is limited to max_depth = 32 (line 43).\n\nIn basic_parser::parse_value a \"/\" where a value is expected gives error::syntax at once when comments are off, and when they are on the parser skips the comment and goes on (include/boost/json/basic_parser_impl.hpp, lines 579–617). Every opening \"{\" and \"[\" lowers the remaining depth, and when it is used up parsing fails with error::too_deep (lines 1734–1741 for objects, 1897–1904 for arrays).\n\nTo accept such a text, pass parse_options with allow_comments and allow_trailing_commas set to true, and raise max_depth if needed.",
  "Значения по умолчанию и проверки прочитаны в коде парсера.":
    "The defaults and the checks were read in the parser's code.",
  "max_depth = 32, комментарии и лишние запятые выключены":
    "max_depth = 32, comments and trailing commas off",
  "«/» без allow_comments — синтаксическая ошибка":
    "\"/\" without allow_comments is a syntax error",
  "исчерпанная глубина у объекта":
    "depth used up in an object",
  "исчерпанная глубина у массива":
    "depth used up in an array",
  "Как выбирается порт при первом запуске?":
    "How is the port chosen at the first start?",
  "Как программа выбирает порт при первом запуске и откуда берёт его при следующих?":
    "How does the program choose the port at the first start, and where does it take it from on later starts?",
  "Ищу в лаунчере, где решается первый запуск и спрашивается порт.":
    "Looking in the launcher for where the first start is decided and the port is asked for.",
  "Читаю _ask_port_console и _read_saved_port в launcher/launcher.cpp.":
    "Reading _ask_port_console and _read_saved_port in launcher/launcher.cpp.",
  "Первым запуском считается запуск, при котором в папке данных ещё нет файла app.db (launcher/launcher.cpp, строка 190). Тогда лаунчер задаёт вопрос о порте и сразу сохраняет ответ в файл port (строки 192–194); при следующих запусках он читает этот файл, а если файла нет или в нём 0, берёт 7777 (строки 195–198).\n\nВопрос задаёт _ask_port_console (строки 95–107): печатает заставку с адресом http://localhost:7777, читает одну строку, а конец ввода считает пустым ответом. Пустой ответ даёт 7777, целое число от 1024 до 65535 принимается, всё остальное — сообщение «Некорректный порт, используется 7777.» и тот же 7777.\n\nФайл port читает _read_saved_port (строки 67–84): отсутствующий файл — «нет порта», файл, который есть, но не читается, останавливает запуск ошибкой, а текст не в UTF-8 или не целое число тоже дают «нет порта». Диапазон у сохранённого порта не проверяется.":
    "A first start is a start at which the data folder has no app.db file yet (launcher/launcher.cpp, line 190). Then the launcher asks for the port and saves the answer to the file port at once (lines 192–194); on later starts it reads that file, and if there is no file or it holds 0, it takes 7777 (lines 195–198).\n\nThe question is asked by _ask_port_console (lines 95–107): it prints a banner with the address http://localhost:7777, reads one line, and takes the end of input as an empty answer. An empty answer gives 7777, a whole number from 1024 to 65535 is accepted, and anything else gives the message \"Некорректный порт, используется 7777.\" and the same 7777.\n\nThe file port is read by _read_saved_port (lines 67–84): a missing file means \"no port\", a file that exists but cannot be read stops the start with an error, and text that is not UTF-8 or not a whole number also gives \"no port\". The range of a saved port is not checked.",
  "Все ветви прочитаны в коде лаунчера: решение о первом запуске, вопрос и чтение файла порта.":
    "All branches were read in the launcher's code: the first-start decision, the question and the reading of the port file.",
  "решение о первом запуске, сохранение и чтение порта":
    "first-start decision, saving and reading the port",
  "вопрос о порте в консоли и разбор ответа":
    "the port question on the console and reading the answer",
  "чтение файла port":
    "reading the file port",
  "Почему Read не съедает память на огромных файлах?":
    "Why does Read not eat memory on huge files?",
  "Инструмент Read должен сообщать, сколько всего строк в файле. Не загружает ли он ради этого весь файл в память?":
    "The Read tool has to report how many lines a file has in all. Does it load the whole file into memory for that?",
  "Смотрю, как устроен инструмент Read: backend/tools/read.cpp.":
    "Looking at how the Read tool is built: backend/tools/read.cpp.",
  "Читаю scan_file — единственный проход по файлу.":
    "Reading scan_file, the one pass over the file.",
  "Нет. Read проходит файл один раз кусками по 1 МиБ (kChunk, строка 38; чтение в цикле — строки 179–185) и держит в памяти только один такой кусок и текст запрошенного окна строк.\n\nscan_file (строки 145–151) сразу задаёт два предела: бюджет символов ответа (max_output_chars) и предел одной строки cap — примерно вчетверо больше бюджета. Из каждой строки окна LineBuffer сохраняет не больше cap байт (строки 86–116), а про остаток помнит лишь, есть ли в нём непробельные символы.\n\nКогда окно строк закончилось или ответ превысил бюджет, сбор текста выключается (строки 173–176), и дальше куски файла только пересчитываются на концы строк функцией lines::count_ends (строки 190–193). Поэтому заголовок «lines X-Y of N» всегда знает полное число строк, но время чтения растёт с размером файла, а память — нет.":
    "No. Read goes through the file once in pieces of 1 MiB (kChunk, line 38; the reading loop is lines 179–185) and keeps in memory only one such piece and the text of the requested window of lines.\n\nscan_file (lines 145–151) sets two limits at once: the answer's character budget (max_output_chars) and the limit of one line, cap, about four times the budget. Of each line of the window LineBuffer keeps at most cap bytes (lines 86–116), and of the rest it only remembers whether it holds any non-blank characters.\n\nWhen the window of lines has ended or the answer has gone over its budget, collecting text is switched off (lines 173–176), and from then on the pieces of the file are only counted for line ends by lines::count_ends (lines 190–193). So the header \"lines X-Y of N\" always knows the full number of lines, but the reading time grows with the file's size, and the memory does not.",
  "Прочитан весь путь данных от read() до счёта строк; других буферов, растущих с файлом, в этом проходе нет.":
    "The whole path of the data from read() to the line count was read; no other buffers that grow with the file exist in this pass.",
  "размер куска чтения, 1 МиБ":
    "size of a read piece, 1 MiB",
  "единственный проход, бюджет и предел строки":
    "the one pass, the budget and the line limit",
  "LineBuffer хранит не больше cap байт строки":
    "LineBuffer keeps at most cap bytes of a line",
  "сбор текста выключается при превышении бюджета":
    "collecting text stops when the budget is exceeded",
  "чтение кусками и счёт оставшихся строк":
    "reading in pieces and counting the remaining lines",
  "Что будет с поиском без ripgrep?":
    "What happens to search without ripgrep?",
  "Поиск по содержимому использует rg. Что происходит, если ripgrep не установлен?":
    "Content search uses rg. What happens if ripgrep is not installed?",
  "Ищу, где SearchContent запускает rg.":
    "Looking for where SearchContent starts rg.",
  "Читаю execute, run_rg и встроенный поиск в backend/tools/search_content.cpp.":
    "Reading execute, run_rg and the built-in search in backend/tools/search_content.cpp.",
  "Поиск продолжает работать: SearchContent сначала ищет программу rg в PATH, и только если она нашлась и ответила, возвращает её ответ; иначе он вызывает встроенный поиск _builtin_search (строки 441–445). Если rg пропала между поиском в PATH и запуском, run_rg тоже возвращает «нет ответа», и срабатывает тот же запасной путь (строка 116).\n\nВстроенный поиск компилирует шаблон в PCRE2 с флагами UTF, UCP и CASELESS, то есть без учёта регистра, как rg с ключом -i, и по возможности включает JIT (строки 169–179). Затем он обходит папку проекта (или проверяет один файл, если путь указывает на файл) и собирает строки в тех же трёх режимах: список файлов, строки с номерами и счётчики (строки 356–398).\n\nСам rg запускается с ключом -i и лимитом времени; по истечении лимита ответ — «Error: Search timed out (60s)» (строки 98–119).":
    "Search keeps working: SearchContent first looks for the program rg on the PATH, and only if it was found and answered does it return its answer; otherwise it calls the built-in search _builtin_search (lines 441–445). If rg vanished between the PATH lookup and the start, run_rg also returns \"no answer\", and the same fallback takes over (line 116).\n\nThe built-in search compiles the pattern with PCRE2 with the flags UTF, UCP and CASELESS, that is without regard to case, like rg with -i, and turns on JIT where it can (lines 169–179). Then it walks the project folder (or checks one file if the path names a file) and collects lines in the same three modes: a list of files, lines with numbers, and counts (lines 356–398).\n\nrg itself runs with -i and a time limit; when the limit is reached the answer is \"Error: Search timed out (60s)\" (lines 98–119).",
  "Ветвление между rg и встроенным поиском и оба пути прочитаны целиком.":
    "The choice between rg and the built-in search and both paths were read in full.",
  "выбор между rg и встроенным поиском":
    "the choice between rg and the built-in search",
  "запуск rg: ключи, лимит времени, исчезнувшая программа":
    "starting rg: options, time limit, a vanished program",
  "шаблон PCRE2 без учёта регистра":
    "the PCRE2 pattern without regard to case",
  "встроенный поиск и его три режима вывода":
    "the built-in search and its three output modes",
  "Как поиск по истории узнаёт о новых сообщениях?":
    "How does history search learn of new messages?",
  "Как полнотекстовый поиск по истории узнаёт о новых, изменённых и удалённых сообщениях, чатах и проектах?":
    "How does the full-text search over the history learn of new, changed and deleted messages, chats and projects?",
  "Ищу определения таблиц FTS5 в схеме базы данных.":
    "Looking for the definitions of the FTS5 tables in the database schema.",
  "Читаю триггеры в backend/database.cpp.":
    "Reading the triggers in backend/database.cpp.",
  "Индексы обновляет сама SQLite, триггерами. В схеме (backend/database.cpp) три таблицы FTS5 с внешним содержимым: fts_messages над messages.content, fts_chats над chats.title и fts_projects над projects.name (строки 472–474); текст хранится только в основных таблицах, индекс ссылается на их id.\n\nДля каждой основной таблицы есть по три триггера (строки 476–507): после вставки строка добавляется в индекс, после удаления в индекс вставляется служебная команда 'delete' со старым id и старым текстом, после изменения — сначала 'delete' со старым значением, затем вставка нового. Изменение любой колонки, даже только updated_at, переиндексирует строку, поэтому индекс не расходится с данными и отдельного шага обновления нет.":
    "SQLite updates the indexes itself, with triggers. The schema (backend/database.cpp) has three FTS5 tables with external content: fts_messages over messages.content, fts_chats over chats.title and fts_projects over projects.name (lines 472–474); the text is kept only in the main tables, and the index refers to their ids.\n\nEach main table has three triggers (lines 476–507): after an insert the row is added to the index, after a delete the service command 'delete' with the old id and the old text is inserted into the index, and after an update first 'delete' with the old value, then an insert of the new one. A change of any column, even of updated_at alone, re-indexes the row, so the index never drifts from the data and there is no separate update step.",
  "Все три таблицы и девять триггеров прочитаны в одном месте схемы.":
    "All three tables and the nine triggers were read in one place of the schema.",
  "таблицы FTS5 с внешним содержимым":
    "FTS5 tables with external content",
  "триггеры сообщений: вставка, удаление, изменение":
    "message triggers: insert, delete, update",
  "такие же триггеры чатов и проектов":
    "the same triggers for chats and projects",
};

export default EN;
