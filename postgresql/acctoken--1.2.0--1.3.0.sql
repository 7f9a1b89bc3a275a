-- acctoken 1.2.0 to 1.3.0: the functions stay as they were; ALTER EXTENSION
-- acctoken UPDATE only records the new version.

\echo Use "ALTER EXTENSION acctoken UPDATE" to load this file. \quit
