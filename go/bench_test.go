package acctoken

import (
	"strconv"
	"testing"
	"time"
)

// The bench records of bench/batch.py's kind: identifiers of about 20
// bytes, half in the home domain, phrases of 8 to 40 printable bytes.
func benchRecords(count int) []Record {
	records := randomRecords(count, 9)
	for n := range records {
		records[n].Identifier = []byte("user" + strconv.Itoa(100000+n%90000) + "@" + map[bool]string{
			true: HomeDomain(), false: "other.example"}[n%2 == 1])
		records[n].Phrase = []byte("Tr0ub4dor&3-correct-horse-batt"[:8+n%23])
	}
	return records
}

const benchCount = 100_000

// Tokens of benchCount records a run: b.N runs.
func BenchmarkTokens(b *testing.B) {
	records := benchRecords(benchCount)
	out := make([]string, len(records))
	b.ResetTimer()
	start := time.Now()
	for i := 0; i < b.N; i++ {
		if err := TokensInto(out, records); err != nil {
			b.Fatal(err)
		}
	}
	b.ReportMetric(float64(benchCount*b.N)/time.Since(start).Seconds(), "tokens/s")
}

func BenchmarkTokenLoop(b *testing.B) {
	records := benchRecords(benchCount)
	out := make([]string, len(records))
	b.ResetTimer()
	start := time.Now()
	for i := 0; i < b.N; i++ {
		for n, r := range records {
			token, err := Token(r.Identifier, r.Phrase)
			if err != nil {
				b.Fatal(err)
			}
			out[n] = token
		}
	}
	b.ReportMetric(float64(benchCount*b.N)/time.Since(start).Seconds(), "tokens/s")
}

func BenchmarkCryptoMD5Loop(b *testing.B) {
	records := benchRecords(benchCount)
	out := make([]string, len(records))
	domain := HomeDomain()
	b.ResetTimer()
	start := time.Now()
	for i := 0; i < b.N; i++ {
		for n, r := range records {
			out[n] = modelToken(r.Identifier, r.Phrase, domain)
		}
	}
	b.ReportMetric(float64(benchCount*b.N)/time.Since(start).Seconds(), "tokens/s")
}
