package acctoken_test

import (
	"errors"
	"fmt"

	"acctoken"
)

// The README's token, for a library built for example.com.
func ExampleTokenString() {
	token, err := acctoken.TokenString("Alice@example.com", "correct horse battery staple")
	if err != nil {
		panic(err)
	}
	fmt.Println(token)
	// Output: 3638376633333633623331316139613939313365623538386132656431333038
}

func ExampleTokens() {
	tokens, err := acctoken.Tokens([]acctoken.Record{
		{Identifier: []byte("Alice@example.com"), Phrase: []byte("correct horse battery staple")},
		{Identifier: []byte("alice"), Phrase: []byte("correct horse battery staple")},
	})
	if err != nil {
		panic(err)
	}
	fmt.Println(tokens[0] == tokens[1])
	// Output: true
}

func ExampleRecordError() {
	_, err := acctoken.Tokens([]acctoken.Record{
		{Identifier: []byte("alice"), Phrase: []byte("pw")},
		{Identifier: []byte("bob"), Phrase: []byte("pw\x00")},
	})
	var refused *acctoken.RecordError
	fmt.Println(err)
	fmt.Println(errors.As(err, &refused) && refused.Index == 1, errors.Is(err, acctoken.ErrPhraseHoldsNUL))
	// Output:
	// acctoken: record 1: the phrase holds a NUL byte
	// true true
}

// A login: the phrase given, checked against the token stored for the
// account, or against none for an account that does not exist.
func ExampleVerify() {
	stored := []byte("3638376633333633623331316139613939313365623538386132656431333038")
	fmt.Println(acctoken.Verify([]byte("Alice@example.com"), []byte("correct horse battery staple"), stored))
	err := acctoken.Verify([]byte("Alice@example.com"), []byte("a guess"), stored)
	fmt.Println(errors.Is(err, acctoken.ErrMismatch))
	err = acctoken.Verify([]byte("nobody"), []byte("a guess"), nil)
	fmt.Println(errors.Is(err, acctoken.ErrMismatch))
	// Output:
	// <nil>
	// true
	// true
}
