-- acctoken: the account token of an identifier and a phrase, as the
-- acctoken command prints it, for the home domain the module was built for.

\echo Use "CREATE EXTENSION acctoken" to load this file. \quit

CREATE FUNCTION acctoken(identifier text, phrase text) RETURNS text
AS 'MODULE_PATHNAME', 'acctoken_text'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

COMMENT ON FUNCTION acctoken(text, text) IS
'the account token of the two texts'' bytes, in the database encoding';

CREATE FUNCTION acctoken(identifier bytea, phrase bytea) RETURNS text
AS 'MODULE_PATHNAME', 'acctoken_bytea'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

COMMENT ON FUNCTION acctoken(bytea, bytea) IS
'the account token of the two byte strings';

CREATE FUNCTION acctoken_home_domain() RETURNS text
AS 'MODULE_PATHNAME', 'acctoken_home_domain'
LANGUAGE C IMMUTABLE STRICT PARALLEL SAFE;

COMMENT ON FUNCTION acctoken_home_domain() IS
'the mail domain whose identifiers are cut at their first @';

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
