-- The functions of the extension, installed by a user who is not a
-- superuser, as a trusted extension allows.
CREATE ROLE acctoken_owner;
GRANT CREATE ON DATABASE acctoken_regression TO acctoken_owner;
GRANT CREATE ON SCHEMA public TO acctoken_owner;
SET ROLE acctoken_owner;
CREATE EXTENSION acctoken;
SELECT extname, extowner::regrole, extversion, extrelocatable FROM pg_extension
WHERE extname = 'acctoken';
SELECT acctoken_home_domain();

-- Each case against the token that the acctoken command prints for the
-- same two byte strings.
SELECT what, acctoken(identifier, phrase) = expected AS right
FROM (VALUES
  ('the README example', 'Alice@example.com', 'correct horse battery staple',
   '3638376633333633623331316139613939313365623538386132656431333038'),
  ('home: cut at its @', 'alice@example.com', 'pw',
   '6161376262366663323730306537313761653631656335633135363734363963'),
  ('not home', 'alice', 'pw',
   '6161376262366663323730306537313761653631656335633135363734363963'),
  ('the suffix in capitals is not home', 'alice@EXAMPLE.COM', 'pw',
   '3663373134366464363634373731363838616436616437626564323234316331'),
  ('a second @: cut at the first', 'judy@x@example.com', 'pw',
   '3833353338356339633035303434646138383736643634313031303736306465'),
  ('another domain, lower-cased whole', 'Carol@Other.Example', 'pw',
   '3237343664303031333737666433313661333330346465333037356630343934'),
  ('empty', '', '',
   '6434316438636439386630306232303465393830303939386563663834323765')
) AS cases (what, identifier, phrase, expected);
SELECT acctoken('Alice@example.com', 'correct horse battery staple');
SELECT acctoken('Alice@example.com'::bytea, 'correct horse battery staple'::bytea)
     = acctoken('Alice@example.com', 'correct horse battery staple') AS bytea_same;

-- NULL in, NULL out.
SELECT acctoken(NULL, 'pw') IS NULL AS null_identifier,
       acctoken('alice', NULL) IS NULL AS null_phrase,
       acctoken(NULL::bytea, 'pw'::bytea) IS NULL AS null_bytea;

-- A NUL byte has no token: an error that names the argument, none of its
-- bytes.
SELECT acctoken('\x616c69636500'::bytea, 'pw'::bytea);
SELECT acctoken('alice'::bytea, '\x73656372657400'::bytea);
\set VERBOSITY sqlstate
SELECT acctoken('alice'::bytea, '\x00'::bytea);
\set VERBOSITY default

-- One such row in the middle of a table fails the whole UPDATE, whichever
-- way it is scanned (the first one met names its argument), and no row is
-- changed.
CREATE TABLE nul_rows_up AS
SELECT i AS id,
       CASE WHEN i = 210 THEN '\x75730065'::bytea ELSE convert_to('user' || i, 'UTF8') END
         AS identifier,
       CASE WHEN i = 150 THEN '\x706800'::bytea ELSE convert_to('phrase ' || i, 'UTF8') END
         AS phrase,
       'none' AS token
FROM generate_series(1, 300) AS i ORDER BY i;
CREATE TABLE nul_rows_down AS SELECT * FROM nul_rows_up ORDER BY id DESC;
UPDATE nul_rows_up SET token = acctoken(identifier, phrase);
UPDATE nul_rows_down SET token = acctoken(identifier, phrase);
SELECT count(*) AS rows, count(*) FILTER (WHERE token = 'none') AS unchanged
FROM (SELECT token FROM nul_rows_up UNION ALL SELECT token FROM nul_rows_down) AS both_tables;
DROP TABLE nul_rows_up, nul_rows_down;

-- Values as the server stores them: long ones compressed in their row, or
-- moved out of line whole (SET STORAGE EXTERNAL), text and bytea alike.
-- Their tokens are the acctoken command's: a 5,100-byte phrase of "abc"
-- (its first 1,023 bytes count), and a home identifier of 3,000 bytes.
CREATE TABLE toast_compressed (identifier text, phrase text, identifier_bytes bytea,
                               phrase_bytes bytea, expected text);
CREATE TABLE toast_external (LIKE toast_compressed);
ALTER TABLE toast_external ALTER COLUMN identifier SET STORAGE EXTERNAL,
  ALTER COLUMN phrase SET STORAGE EXTERNAL, ALTER COLUMN identifier_bytes SET STORAGE EXTERNAL,
  ALTER COLUMN phrase_bytes SET STORAGE EXTERNAL;
CREATE VIEW toast_cases AS
SELECT identifier, phrase, convert_to(identifier, 'UTF8') AS identifier_bytes,
       convert_to(phrase, 'UTF8') AS phrase_bytes, expected
FROM (VALUES
  ('alice', repeat('abc', 1700),
   '6663363936626661653135383939663830623135356265643730366464656461'),
  (repeat('b', 3000) || '@example.com', 'pw',
   '3838386464393736326431333435376166343962663731653664373035326337')
) AS cases (identifier, phrase, expected);
INSERT INTO toast_compressed SELECT * FROM toast_cases;
INSERT INTO toast_external SELECT * FROM toast_cases;
SELECT (SELECT count(*) FROM toast_compressed WHERE pg_column_compression(phrase) IS NOT NULL
          AND pg_column_compression(phrase_bytes) IS NOT NULL) AS phrases_compressed,
       (SELECT count(*) FROM toast_compressed WHERE pg_column_compression(identifier) IS NOT NULL
          AND pg_column_compression(identifier_bytes) IS NOT NULL) AS identifiers_compressed,
       (SELECT count(*) FROM toast_external WHERE pg_column_compression(phrase) IS NOT NULL
          OR pg_column_compression(identifier) IS NOT NULL) AS external_compressed,
       (SELECT pg_relation_size(reltoastrelid) > 0 FROM pg_class
        WHERE relname = 'toast_external') AS external_out_of_line;
SELECT 'compressed' AS stored, acctoken(identifier, phrase) = expected AS text_right,
       acctoken(identifier_bytes, phrase_bytes) = expected AS bytea_right
FROM toast_compressed
UNION ALL
SELECT 'out of line', acctoken(identifier, phrase) = expected,
       acctoken(identifier_bytes, phrase_bytes) = expected
FROM toast_external;
DROP VIEW toast_cases;
DROP TABLE toast_compressed, toast_external;

-- As the server sees them.
SELECT p.oid::regprocedure AS function, provolatile, proisstrict, proparallel
FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
WHERE proname LIKE 'acctoken%' AND nspname = 'public' ORDER BY 1::text;

-- A parallel scan calls it in its workers, and they give what one
-- process gives.
CREATE TABLE accounts AS
SELECT i AS id, 'user' || i || CASE WHEN i % 2 = 0 THEN '@example.com' ELSE '' END AS identifier,
       'phrase ' || i AS phrase
FROM generate_series(1, 20000) AS i;
ANALYZE accounts;
CREATE FUNCTION workers_launched(query text) RETURNS int LANGUAGE plpgsql AS $$
DECLARE
  plan json;
BEGIN
  EXECUTE 'EXPLAIN (ANALYZE, FORMAT JSON) ' || query INTO plan;
  RETURN (plan -> 0 -> 'Plan' -> 'Plans' -> 0 ->> 'Workers Launched')::int;
END
$$;
SET parallel_setup_cost = 0;
SET parallel_tuple_cost = 0;
SET min_parallel_table_scan_size = 0;
SET max_parallel_workers_per_gather = 2;
EXPLAIN (COSTS OFF)
SELECT sum(hashtext(acctoken(identifier, phrase))) FROM accounts;
SELECT workers_launched('SELECT sum(hashtext(acctoken(identifier, phrase))) FROM accounts')
  AS workers_launched;
SELECT sum(hashtext(acctoken(identifier, phrase))) AS in_workers FROM accounts \gset
SET max_parallel_workers_per_gather = 0;
SELECT sum(hashtext(acctoken(identifier, phrase))) = :in_workers AS same_in_one_process
FROM accounts;
RESET ALL;
DROP FUNCTION workers_launched(text);

-- Immutable: a stored generated column may follow the phrase.
ALTER TABLE accounts ADD COLUMN token text
  GENERATED ALWAYS AS (acctoken(identifier, phrase)) STORED;
SELECT count(*) AS rows, count(*) FILTER (WHERE token = acctoken(identifier, phrase)) AS right
FROM accounts;

-- Relocatable: its functions move with it (their owner, the superuser
-- that a trusted extension's script runs as, moves them).
RESET ROLE;
CREATE SCHEMA tokens;
ALTER EXTENSION acctoken SET SCHEMA tokens;
SELECT tokens.acctoken('alice', 'pw');
DROP TABLE accounts;
DROP EXTENSION acctoken;
DROP SCHEMA tokens;

-- A login's check, with the answers every interface gives: the stored
-- token right, wrong in its first, a middle or its last character, another
-- token, no stored token (the two-argument call), home identifiers; a NULL
-- argument gives NULL.
CREATE EXTENSION acctoken;
CREATE TABLE logins (what text, identifier text, phrase text, token text);
INSERT INTO logins VALUES
  ('the right phrase', 'alice@example.com', 'correct horse battery staple',
   acctoken('alice', 'correct horse battery staple')),
  ('a wrong phrase', 'alice@example.com', 'correct horse battery stapler',
   acctoken('alice', 'correct horse battery staple')),
  ('the home identifier in other letter case', 'ALICE@example.com',
   'correct horse battery staple', acctoken('alice', 'correct horse battery staple')),
  ('the home domain in capitals is not home', 'alice@EXAMPLE.COM',
   'correct horse battery staple', acctoken('alice', 'correct horse battery staple')),
  ('past the 1023-byte cut', 'bob', repeat('p', 1030) || 'x', acctoken('bob', repeat('p', 1030)));
INSERT INTO logins
  SELECT 'character ' || at || ' differs', identifier, phrase,
         overlay(token PLACING CASE WHEN substr(token, at, 1) = '3' THEN '4' ELSE '3' END
                 FROM at FOR 1)
  FROM logins, (VALUES (1), (32), (64)) AS places (at) WHERE what = 'the right phrase';
SELECT what, acctoken_verify(identifier, phrase, token) FROM logins ORDER BY what;
SELECT acctoken_verify(identifier::bytea, phrase::bytea, token) FROM logins
  WHERE what = 'the right phrase';
SELECT acctoken_verify('alice', 'correct horse battery staple') AS no_stored_token,
       acctoken_verify('alice'::bytea, 'pw'::bytea) AS no_stored_token_bytea,
       acctoken_verify('alice', 'pw', NULL) AS null_token,
       acctoken_verify(NULL, 'pw') AS null_identifier;
-- A stored value that is no token fails the statement, naming the token.
SELECT acctoken_verify('alice', 'pw', overlay(acctoken('alice', 'pw') PLACING 'A' FROM 11 FOR 1));
SELECT acctoken_verify('alice', 'pw', left(acctoken('alice', 'pw'), 63));
SELECT acctoken_verify('alice', 'pw', acctoken('alice', 'pw') || '0');
SELECT acctoken_verify('alice', 'pw', '');
SELECT acctoken_verify('alice'::bytea, '\x7077000a'::bytea, acctoken('alice', 'pw'));
DROP TABLE logins;
DROP EXTENSION acctoken;

-- One installed at 1.3.0 gains the check by ALTER EXTENSION UPDATE.
CREATE EXTENSION acctoken VERSION '1.3.0';
ALTER EXTENSION acctoken UPDATE;
SELECT extversion FROM pg_extension WHERE extname = 'acctoken';
SELECT acctoken_verify('Alice@example.com', 'correct horse battery staple',
                       '3638376633333633623331316139613939313365623538386132656431333038');
DROP EXTENSION acctoken;

-- One installed at 1.2.0 is brought to this version by ALTER EXTENSION
-- UPDATE, its functions as they were.
CREATE EXTENSION acctoken VERSION '1.2.0';
ALTER EXTENSION acctoken UPDATE;
SELECT extversion FROM pg_extension WHERE extname = 'acctoken';
SELECT acctoken('Alice@example.com', 'correct horse battery staple');
DROP EXTENSION acctoken;
