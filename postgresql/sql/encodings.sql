-- The token of a text is the token of its bytes as stored, in the
-- database's encoding: lower() may fold more than ASCII in a UTF-8 locale,
-- the token does not; the 1023-byte cut counts bytes, not characters; and
-- a SQL_ASCII database holds bytes no encoding checks.
CREATE DATABASE acctoken_utf8 TEMPLATE template0 ENCODING 'UTF8'
  LC_COLLATE 'C.UTF-8' LC_CTYPE 'C.UTF-8';
CREATE DATABASE acctoken_bytes TEMPLATE template0 ENCODING 'SQL_ASCII'
  LC_COLLATE 'C' LC_CTYPE 'C';

\c acctoken_utf8
CREATE EXTENSION acctoken;
SELECT lower('Élise') AS lower_folds,
       acctoken('Élise', 'pw') = acctoken('élise', 'pw') AS token_folds,
       acctoken('Élise', 'pw')
         = '3863343339343264343938356132316539393339613932613234303437663961' AS kept,
       acctoken('Élise', 'pw') = acctoken('\xc3896c697365'::bytea, 'pw'::bytea) AS as_bytes;
-- 600 characters of two bytes: the cut falls inside the 512th.
SELECT octet_length(repeat('é', 600)) AS bytes,
       acctoken('bob', repeat('é', 600))
         = '3162663766386661313365653566353730313932393762616436633065353733' AS cut_by_bytes,
       acctoken('bob', repeat('é', 511) || 'x')
         = '6434396231313631303665366639656232393336316435376361326463356435' AS cut_after_x;

\c acctoken_bytes
CREATE EXTENSION acctoken;
SELECT acctoken(E'\xff\x80\xc9', E'\x80\xff')
         = '6563613034353237643863666665313732376562646431333363356337343439' AS high_bytes,
       acctoken(E'\xff\x80\xc9', E'\x80\xff') = acctoken('\xff80c9'::bytea, '\x80ff'::bytea)
         AS text_and_bytea_agree;

\c acctoken_regression
DROP DATABASE acctoken_utf8;
DROP DATABASE acctoken_bytes;
