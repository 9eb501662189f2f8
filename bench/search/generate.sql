-- Fills a database that already holds the server's schema with a synthetic history:
-- 1,000 projects, 10,000 chats, 100,000 messages. Words come from a 13,824-word vocabulary of
-- three syllables each, drawn with a skew (a few words are common, most are rare), from a
-- deterministic hash so every run builds the same data.
PRAGMA foreign_keys = OFF;
PRAGMA synchronous = OFF;
BEGIN;
CREATE TEMP TABLE syl(i INTEGER PRIMARY KEY, s TEXT);
INSERT INTO syl(i, s) VALUES (0,'ka'),(1,'lo'),(2,'mi'),(3,'ne'),(4,'ru'),(5,'sa'),(6,'ti'),(7,'vo'),
  (8,'ze'),(9,'pa'),(10,'do'),(11,'fi'),(12,'gu'),(13,'he'),(14,'ja'),(15,'ke'),(16,'li'),(17,'mo'),
  (18,'nu'),(19,'pe'),(20,'qu'),(21,'ro'),(22,'si'),(23,'tu');
CREATE TEMP TABLE vocab(i INTEGER PRIMARY KEY, w TEXT);
INSERT INTO vocab(i, w)
  SELECT a.i * 576 + b.i * 24 + c.i, a.s || b.s || c.s FROM syl a, syl b, syl c;
-- 20,000 sentences of 8 words each.
CREATE TEMP TABLE sentence(i INTEGER PRIMARY KEY, t TEXT);
WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x < 159999),
  h(x, v) AS (SELECT x, ((x + 1) * 2654435761) % 4294967291 FROM n)
INSERT INTO sentence(i, t)
  SELECT x / 8, group_concat(w, ' ') FROM (
    SELECT h.x, vocab.w FROM h JOIN vocab ON vocab.i = ((h.v % 118) * ((h.v / 118) % 118)) % 13824
    ORDER BY h.x)
  GROUP BY x / 8;
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000)
INSERT INTO projects(id, name, path, app_version)
  SELECT x, 'project ' || (SELECT substr(t, 1, instr(t, ' ') - 1) FROM sentence WHERE i = (x * 7919) % 20000),
         '/bench/p' || x, '0.10.1' FROM n;
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 10000)
INSERT INTO chats(id, project_id, title, app_version)
  SELECT x, (x % 1000) + 1, (SELECT t FROM sentence WHERE i = (x * 104729) % 20000), '0.10.1' FROM n;
WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100000)
INSERT INTO messages(id, chat_id, role, content, app_version)
  SELECT x, (x % 10000) + 1,
         CASE WHEN x % 10 = 9 THEN 'tool' WHEN x % 2 = 0 THEN 'user' ELSE 'assistant' END,
         (SELECT t FROM sentence WHERE i = (x * 31) % 20000) || ' ' ||
         (SELECT t FROM sentence WHERE i = (x * 7877) % 20000) || ' ' ||
         (SELECT t FROM sentence WHERE i = (x * 130363) % 20000),
         '0.10.1' FROM n;
COMMIT;
PRAGMA wal_checkpoint(TRUNCATE);
