package acctoken

import (
	"bytes"
	"crypto/md5"
	"encoding/hex"
)

// modelToken is the derivation written out with crypto/md5, as a Go
// program would write it: the oracle of the tests and the loop the
// benchmarks race.
func modelToken(identifier, phrase []byte, domain string) string {
	suffix := []byte("@" + domain)
	normalised := identifier
	if bytes.HasSuffix(identifier, suffix) {
		normalised = identifier[:bytes.IndexByte(identifier, '@')]
	}
	joined := make([]byte, 0, len(phrase)+len(normalised))
	joined = append(joined, phrase...)
	for _, b := range normalised {
		if 'A' <= b && b <= 'Z' {
			b += 'a' - 'A'
		}
		joined = append(joined, b)
	}
	if len(joined) > 1023 {
		joined = joined[:1023]
	}
	digest := md5.Sum(joined)
	return hex.EncodeToString([]byte(hex.EncodeToString(digest[:])))
}
