-- acctoken 1.3.0 to 1.4.0: the check of a login, acctoken_verify; the
-- functions of 1.3.0 stay as they were.

\echo Use "ALTER EXTENSION acctoken UPDATE" to load this file. \quit

CREATE FUNCTION acctoken_verify(identifier text, phrase text, token text) RETURNS boolean
AS 'MODULE_PATHNAME', 'acctoken_verify_text'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

COMMENT ON FUNCTION acctoken_verify(text, text, text) IS
'whether token is the account token of the two texts: the check of a login, the same work for every answer';

CREATE FUNCTION acctoken_verify(identifier bytea, phrase bytea, token text) RETURNS boolean
AS 'MODULE_PATHNAME', 'acctoken_verify_bytea'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

COMMENT ON FUNCTION acctoken_verify(bytea, bytea, text) IS
'whether token is the account token of the two byte strings';

CREATE FUNCTION acctoken_verify(identifier text, phrase text) RETURNS boolean
AS 'MODULE_PATHNAME', 'acctoken_verify_text'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

COMMENT ON FUNCTION acctoken_verify(text, text) IS
'the check of a login to an account with no stored token: false, at the cost of a real check';

CREATE FUNCTION acctoken_verify(identifier bytea, phrase bytea) RETURNS boolean
AS 'MODULE_PATHNAME', 'acctoken_verify_bytea'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

COMMENT ON FUNCTION acctoken_verify(bytea, bytea) IS
'the check of a login to an account with no stored token, of byte strings';
