package acctoken

import (
	"bytes"
	"errors"
	"math/rand"
	"strconv"
	"strings"
	"sync"
	"testing"
)

const readmeToken = "3638376633333633623331316139613939313365623538386132656431333038"

// edgeRecords are the rules' edges, for the home domain the library has.
func edgeRecords() []Record {
	at := "@" + HomeDomain()
	texts := [][2]string{
		{"alice" + at, "pw"},                  // home: cut at its @
		{"alice", "pw"},                       // not home
		{"alice" + strings.ToUpper(at), "pw"}, // capitals in the domain are not home
		{"ALICE" + at, "pw"},                  // capitals in the local part are lowered
		{"judy@x" + at, "pw"},                 // a second @: cut at the first
		{at, "pw"},                            // the suffix alone
		{"Carol@Other.Example", "pw"},         // another domain, lowered whole
		{"", ""},                              // empty
		{strings.Repeat("i", 30), strings.Repeat("p", 1000)}, // the cut inside the identifier
		{"bob", strings.Repeat("p", 1100)},                   // a phrase past the cut
		{"bob", strings.Repeat("p", 1023)},                   // a phrase of exactly 1023 bytes
		{"\xff\x80\xc9Z", "\x80\xfe\xff"},                    // bytes 0x80 to 0xff
		{"Élise", "été"},                                     // UTF-8, kept as it is
		{"@AZ[`az{", "Tr0ub4dor&3"},                          // the capitals' neighbours
		{"a@b" + strings.Repeat("c", 2000) + at, "pw"},       // a long home identifier kept short
	}
	records := make([]Record, len(texts))
	for n, t := range texts {
		records[n] = Record{[]byte(t[0]), []byte(t[1])}
	}
	return records
}

func randomRecords(count int, seed int64) []Record {
	random := rand.New(rand.NewSource(seed))
	records := make([]Record, count)
	for n := range records {
		identifier := make([]byte, random.Intn(40))
		for i := range identifier {
			identifier[i] = "abcXYZ@.9"[random.Intn(9)]
		}
		if n%2 == 1 {
			identifier = append(identifier, "@"+HomeDomain()...)
		}
		phrase := make([]byte, []int{8, 30, 60, 130, 300}[random.Intn(5)])
		for i := range phrase {
			phrase[i] = byte(1 + random.Intn(255))
		}
		records[n] = Record{identifier, phrase}
	}
	return records
}

func TestTheReadmeToken(t *testing.T) {
	if HomeDomain() != "example.com" {
		t.Skip("the README's token is that of example.com")
	}
	for _, got := range []func() (string, error){
		func() (string, error) { return TokenString("Alice@example.com", "correct horse battery staple") },
		func() (string, error) {
			return Token([]byte("Alice@example.com"), []byte("correct horse battery staple"))
		},
	} {
		if token, err := got(); err != nil || token != readmeToken {
			t.Errorf("got %q, %v", token, err)
		}
	}
}

func TestEdgeRecordsAreTheModels(t *testing.T) {
	records := edgeRecords()
	tokens, err := Tokens(records)
	if err != nil {
		t.Fatal(err)
	}
	for n, r := range records {
		want := modelToken(r.Identifier, r.Phrase, HomeDomain())
		if token, err := Token(r.Identifier, r.Phrase); err != nil || token != want {
			t.Errorf("record %d: Token gave %q, %v; want %q", n, token, err, want)
		}
		if tokens[n] != want {
			t.Errorf("record %d: Tokens gave %q; want %q", n, tokens[n], want)
		}
	}
}

// Groups of every size around the lanes' widths, and past a call's records
// and bytes, from one Tokens call each.
func TestTokensAreTokenOfEachRecord(t *testing.T) {
	records := randomRecords(recordsACall*2+100, 1)
	// Past bytesACall in one call's records, and one record larger alone.
	big := Record{bytes.Repeat([]byte("i"), 300), bytes.Repeat([]byte("p"), bytesACall+10)}
	records = append(records[:5000], append([]Record{big}, records[5000:]...)...)
	want := make([]string, len(records))
	for n, r := range records {
		want[n] = modelToken(r.Identifier, r.Phrase, HomeDomain())
	}
	for _, size := range []int{1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 4095, 4096, 4097, len(records)} {
		tokens, err := Tokens(records[:size])
		if err != nil {
			t.Fatalf("size %d: %v", size, err)
		}
		for n := range tokens {
			if tokens[n] != want[n] {
				t.Fatalf("size %d, record %d: %q, want %q", size, n, tokens[n], want[n])
			}
		}
	}
	if tokens, err := Tokens(nil); err != nil || len(tokens) != 0 {
		t.Errorf("no records: %v, %v", tokens, err)
	}
}

func TestNulBytesAreRefusedWithTheirSentinels(t *testing.T) {
	cases := []struct {
		identifier, phrase string
		want               error
	}{
		{"al\x00ice", "pw", ErrIdentifierHoldsNUL},
		{"alice", "pw\x00", ErrPhraseHoldsNUL},
		{"\x00", "\x00", ErrIdentifierHoldsNUL},
	}
	for _, c := range cases {
		if token, err := TokenString(c.identifier, c.phrase); token != "" || !errors.Is(err, c.want) {
			t.Errorf("Token(%q, %q) = %q, %v; want %v", c.identifier, c.phrase, token, err, c.want)
		}
		for _, at := range []int{0, 1, 4095, 4096, 4999} {
			records := randomRecords(5000, 2)
			records[at] = Record{[]byte(c.identifier), []byte(c.phrase)}
			if at < 4999 {
				records[4999] = Record{[]byte("later"), []byte("\x00")} // a later one is not named
			}
			tokens, err := Tokens(records)
			var refused *RecordError
			if tokens != nil || !errors.As(err, &refused) || refused.Index != at || !errors.Is(err, c.want) {
				t.Errorf("record %d: %v, %v", at, tokens != nil, err)
				continue
			}
			if want := strings.TrimPrefix(c.want.Error(), "acctoken: "); err.Error() !=
				"acctoken: record "+strconv.Itoa(at)+": "+want {
				t.Errorf("message %q", err.Error())
			}
		}
	}
}

func TestTokensIntoTheCallersSlice(t *testing.T) {
	records := randomRecords(100, 3)
	out := make([]string, 150)
	if err := TokensInto(out, records); err != nil {
		t.Fatal(err)
	}
	for n, r := range records {
		if out[n] != modelToken(r.Identifier, r.Phrase, HomeDomain()) {
			t.Fatalf("record %d", n)
		}
	}
	if out[100] != "" {
		t.Error("wrote past the records")
	}
	if err := TokensInto(out[:10], records); err == nil {
		t.Error("a short slice was taken")
	}
}

func TestSaysWhatItIs(t *testing.T) {
	if !strings.HasPrefix(Version(), "1.") || HomeDomain() == "" {
		t.Errorf("version %q, home domain %q", Version(), HomeDomain())
	}
	switch Engine() {
	case "AVX-512, 16 records to a compress", "AVX2, 8 records to a compress", "none, one record at a time":
	default:
		t.Errorf("engine %q", Engine())
	}
}

func TestGoroutinesAtOnce(t *testing.T) {
	records := randomRecords(3000, 4)
	want, err := Tokens(records)
	if err != nil {
		t.Fatal(err)
	}
	var wg sync.WaitGroup
	wrong := make([]int, 8)
	for g := range wrong {
		wg.Add(1)
		go func(g int) {
			defer wg.Done()
			for round := 0; round < 5; round++ {
				tokens, err := Tokens(records)
				if err != nil {
					wrong[g]++
					return
				}
				for n := range tokens {
					if tokens[n] != want[n] {
						wrong[g]++
					}
				}
			}
		}(g)
	}
	wg.Wait()
	for g, w := range wrong {
		if w != 0 {
			t.Errorf("goroutine %d: %d wrong", g, w)
		}
	}
}

func TestVerifyAnswersEachCase(t *testing.T) {
	identifier, phrase := []byte("alice@"+HomeDomain()), []byte("correct horse battery staple")
	right, err := Token(identifier, phrase)
	if err != nil {
		t.Fatal(err)
	}
	changed := func(at int, to byte) []byte {
		token := []byte(right)
		if to == 0 {
			to = map[bool]byte{true: '4', false: '3'}[token[at] == '3']
		}
		token[at] = to
		return token
	}
	cases := []struct {
		what               string
		identifier, phrase []byte
		token              []byte
		want               error
	}{
		{"the right phrase", identifier, phrase, []byte(right), nil},
		{"a wrong phrase", identifier, []byte("correct horse battery stapler"), []byte(right), ErrMismatch},
		{"the first character differs", identifier, phrase, changed(0, 0), ErrMismatch},
		{"a middle character differs", identifier, phrase, changed(31, 0), ErrMismatch},
		{"the last character differs", identifier, phrase, changed(63, 0), ErrMismatch},
		{"no stored token", identifier, phrase, nil, ErrMismatch},
		{"a lower-case letter: another token", identifier, phrase, changed(10, 'a'), ErrMismatch},
		{"upper-case hexadecimal", identifier, phrase, changed(10, 'A'), ErrNotAToken},
		{"63 characters", identifier, phrase, []byte(right[:63]), ErrNotAToken},
		{"65 characters", identifier, phrase, []byte(right + "0"), ErrNotAToken},
		{"an empty token", identifier, phrase, []byte{}, ErrNotAToken},
		{"a NUL byte in the identifier", []byte("al\x00ice"), phrase, []byte(right), ErrIdentifierHoldsNUL},
		{"a NUL byte in the phrase", identifier, []byte("pw\x00"), []byte(right), ErrPhraseHoldsNUL},
		{"the home identifier in other letter case", []byte("ALICE@" + HomeDomain()), phrase, []byte(right), nil},
		{"the plain name of a home identifier", []byte("alice"), phrase, []byte(right), nil},
	}
	for _, c := range cases {
		if err := Verify(c.identifier, c.phrase, c.token); !errors.Is(err, c.want) || (c.want == nil) != (err == nil) {
			t.Errorf("%s: %v, want %v", c.what, err, c.want)
		}
	}
}
