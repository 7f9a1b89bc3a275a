// Package acctoken makes the account tokens of identifiers and phrases
// through the acctoken C library (libacctoken, found by pkg-config): 64
// lower-case hexadecimal characters, what the acctoken command prints for
// the same bytes.
//
// When the identifier as given, letter case counting, ends in '@' and the
// home domain the library was built for (HomeDomain), it is cut before its
// first '@'; then it is lower-cased, ASCII 'A' to 'Z' only. The MD5 digest
// of the phrase and it, cut to 1023 bytes, is written in hexadecimal, and
// those characters' codes in hexadecimal again.
//
// Tokens makes many at once in the lanes of vector registers where the CPU
// has AVX2 or AVX-512, several times faster than a loop of Token. A token
// is as secret as its phrase: the library leaves nothing of either behind
// in its own memory, and Tokens clears the copies it makes for it, but the
// strings returned are Go's and cannot be cleared.
package acctoken

// #cgo pkg-config: libacctoken
// #include <stdlib.h>
// #include <string.h>
// #include <acctoken.h>
import "C"

import (
	"errors"
	"fmt"
	"strings"
	"unsafe"
)

// The texts that have no token: the acctoken command could not be given
// them. Token's errors are these; Tokens wraps them in a *RecordError.
var (
	ErrIdentifierHoldsNUL = errors.New("acctoken: the identifier holds a NUL byte")
	ErrPhraseHoldsNUL     = errors.New("acctoken: the phrase holds a NUL byte")
)

// The answers of Verify other than a match: the stored token is not the
// one of the identifier and phrase, or it is no token at all (not 64
// characters '0'-'9' and 'a'-'f'), which is not a wrong phrase.
var (
	ErrMismatch  = errors.New("acctoken: the token does not match")
	ErrNotAToken = errors.New("acctoken: the token is not 64 characters 0-9 and a-f")
)

// TokenLength is the length of every token.
const TokenLength = C.ACCTOKEN_TOKEN_LENGTH

// Record is one account of Tokens: its identifier and phrase as bytes, in
// any encoding.
type Record struct {
	Identifier []byte
	Phrase     []byte
}

// RecordError names the first record that Tokens refused, counted from 0,
// and why: errors.Is(err, ErrPhraseHoldsNUL) says which text.
type RecordError struct {
	Index int
	Err   error
}

// Error names the record and its text, and no byte of it: "acctoken:
// record 17: the phrase holds a NUL byte".
func (e *RecordError) Error() string {
	return fmt.Sprintf("acctoken: record %d: %s", e.Index, strings.TrimPrefix(e.Err.Error(), "acctoken: "))
}

// Unwrap gives ErrIdentifierHoldsNUL or ErrPhraseHoldsNUL.
func (e *RecordError) Unwrap() error { return e.Err }

func errorOf(code C.int) error {
	switch code {
	case C.ACCTOKEN_OK:
		return nil
	case C.ACCTOKEN_IDENTIFIER_HOLDS_NUL:
		return ErrIdentifierHoldsNUL
	case C.ACCTOKEN_PHRASE_HOLDS_NUL:
		return ErrPhraseHoldsNUL
	case C.ACCTOKEN_NO_MATCH:
		return ErrMismatch
	case C.ACCTOKEN_NOT_A_TOKEN:
		return ErrNotAToken
	}
	return fmt.Errorf("acctoken: %s", C.GoString(C.acctoken_error_message(code)))
}

// bytesAt is where a text's bytes are for the length of one C call, which
// cgo allows for memory that holds no Go pointer; nil for an empty one.
func bytesAt(text []byte) unsafe.Pointer {
	if len(text) == 0 {
		return nil
	}
	return unsafe.Pointer(&text[0])
}

// Token gives the token of identifier and phrase, or ErrIdentifierHoldsNUL
// or ErrPhraseHoldsNUL (the identifier is looked at first) when one of them
// holds a NUL byte.
func Token(identifier, phrase []byte) (string, error) {
	var token [C.ACCTOKEN_TOKEN_SIZE]C.char
	code := C.acctoken_token(bytesAt(identifier), C.size_t(len(identifier)), bytesAt(phrase),
		C.size_t(len(phrase)), &token[0])
	if code != C.ACCTOKEN_OK {
		return "", errorOf(code)
	}
	made := C.GoStringN(&token[0], TokenLength)
	C.memset(unsafe.Pointer(&token[0]), 0, C.ACCTOKEN_TOKEN_SIZE)
	return made, nil
}

// Verify checks a login: nil when token, the token stored for the account,
// is the token of identifier and phrase; ErrMismatch when it is not;
// ErrNotAToken when token is no token; ErrIdentifierHoldsNUL or
// ErrPhraseHoldsNUL. A nil token is an account with no stored token, one
// that does not exist: ErrMismatch, at the cost of a real check, so that
// a login takes one time for a wrong phrase and for an unknown account.
// The token is derived in full and all 64 characters compared, with no
// early exit, whatever token holds.
func Verify(identifier, phrase, token []byte) error {
	stored := bytesAt(token)
	if token != nil && len(token) == 0 {
		stored = unsafe.Pointer(&emptyToken) // empty, not absent: no token
	}
	return errorOf(C.acctoken_verify(bytesAt(identifier), C.size_t(len(identifier)), bytesAt(phrase),
		C.size_t(len(phrase)), (*C.char)(stored), C.size_t(len(token))))
}

var emptyToken byte

// TokenString is Token of the bytes of two strings.
func TokenString(identifier, phrase string) (string, error) {
	return Token([]byte(identifier), []byte(phrase))
}

// How Tokens hands the records to the library: this many at most a call,
// their texts copied into C memory, whose size bounds what a call copies
// unless one record alone is larger.
const (
	recordsACall = 4096
	bytesACall   = 1 << 20
)

// chunk is the C memory of one call: the records, their token buffers and
// the copies of their texts.
type chunk struct {
	records *C.acctoken_record
	tokens  *C.char
	texts   *C.char
	room    int // bytes at texts
}

func newChunk(room int) (*chunk, error) {
	c := &chunk{room: room}
	c.records = (*C.acctoken_record)(C.malloc(C.size_t(recordsACall) * C.sizeof_acctoken_record))
	c.tokens = (*C.char)(C.malloc(C.size_t(recordsACall) * C.ACCTOKEN_TOKEN_SIZE))
	c.texts = (*C.char)(C.malloc(C.size_t(room)))
	if c.records == nil || c.tokens == nil || c.texts == nil {
		c.free()
		return nil, errors.New("acctoken: out of C memory")
	}
	return c, nil
}

func (c *chunk) free() {
	C.free(unsafe.Pointer(c.records))
	C.free(unsafe.Pointer(c.tokens))
	C.free(unsafe.Pointer(c.texts))
}

// clear zeroes the copies of the texts (used bytes of them) and the tokens.
func (c *chunk) clear(used, count int) {
	C.memset(unsafe.Pointer(c.texts), 0, C.size_t(used))
	C.memset(unsafe.Pointer(c.tokens), 0, C.size_t(count)*C.ACCTOKEN_TOKEN_SIZE)
}

// Tokens gives the tokens of records, in their order: each what Token
// gives for its record. When a record's identifier or phrase holds a NUL
// byte, it returns no tokens and a *RecordError naming the first such
// record.
func Tokens(records []Record) ([]string, error) {
	out := make([]string, len(records))
	if err := TokensInto(out, records); err != nil {
		return nil, err
	}
	return out, nil
}

// TokensInto writes the tokens of records into out[:len(records)], which
// must be at least as long, as Tokens does. On a refused record it returns
// the *RecordError, and out holds tokens only for records before its
// call's first.
func TokensInto(out []string, records []Record) error {
	if len(out) < len(records) {
		return errors.New("acctoken: out is shorter than records")
	}
	if len(records) == 0 {
		return nil
	}
	room := bytesACall
	for _, r := range records {
		if n := len(r.Identifier) + len(r.Phrase); n > room {
			room = n
		}
	}
	c, err := newChunk(room)
	if err != nil {
		return err
	}
	defer c.free()
	cRecords := unsafe.Slice(c.records, recordsACall)
	cTokens := unsafe.Slice((*byte)(unsafe.Pointer(c.tokens)), recordsACall*C.ACCTOKEN_TOKEN_SIZE)
	cTexts := unsafe.Slice((*byte)(unsafe.Pointer(c.texts)), room)
	for first := 0; first < len(records); {
		count, used := 0, 0
		for first+count < len(records) && count < recordsACall {
			r := &records[first+count]
			n := len(r.Identifier) + len(r.Phrase)
			if count > 0 && used+n > room {
				break
			}
			copy(cTexts[used:], r.Identifier)
			copy(cTexts[used+len(r.Identifier):], r.Phrase)
			at := unsafe.Pointer(&cTexts[used])
			cRecords[count] = C.acctoken_record{
				identifier:        at,
				identifier_length: C.size_t(len(r.Identifier)),
				phrase:            unsafe.Add(at, len(r.Identifier)),
				phrase_length:     C.size_t(len(r.Phrase)),
				token:             (*C.char)(unsafe.Pointer(&cTokens[count*C.ACCTOKEN_TOKEN_SIZE])),
			}
			used += n
			count++
		}
		done := C.acctoken_tokens(c.records, C.size_t(count))
		for n := 0; int(done) != count && n < count; n++ {
			if cTokens[n*C.ACCTOKEN_TOKEN_SIZE] == 0 {
				r := &cRecords[n]
				var ignored [C.ACCTOKEN_TOKEN_SIZE]C.char
				code := C.acctoken_token(r.identifier, r.identifier_length, r.phrase,
					r.phrase_length, &ignored[0])
				c.clear(used, count)
				return &RecordError{Index: first + n, Err: errorOf(code)}
			}
		}
		// One string of the call's tokens, packed end to end, and each token
		// a piece of it: one allocation a call rather than one a token.
		for n := 1; n < count; n++ {
			copy(cTokens[n*TokenLength:], cTokens[n*C.ACCTOKEN_TOKEN_SIZE:n*C.ACCTOKEN_TOKEN_SIZE+TokenLength])
		}
		all := string(cTokens[:count*TokenLength])
		for n := 0; n < count; n++ {
			out[first+n] = all[n*TokenLength : (n+1)*TokenLength]
		}
		c.clear(used, count)
		first += count
	}
	return nil
}

// HomeDomain is the mail domain the library was built for, such as
// "example.com".
func HomeDomain() string { return C.GoString(C.acctoken_home_domain()) }

// Version is the library's version, such as "1.4.0".
func Version() string { return C.GoString(C.acctoken_version()) }

// Engine names the code that Tokens runs on this CPU, as acctoken-batch
// --version names it: "AVX-512, 16 records to a compress", "AVX2, 8
// records to a compress" or "none, one record at a time".
func Engine() string { return C.GoString(C.acctoken_engine()) }
