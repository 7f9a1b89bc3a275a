// A Go program outside the project that calls the installed C library
// through cgo: the token of one pair by each call, which must agree,
// printed once.
package main

// #cgo pkg-config: libacctoken
// #include <acctoken.h>
// #include <stdlib.h>
import "C"

import (
	"fmt"
	"os"
	"unsafe"
)

// token is the token of identifier and phrase, or an error for a NUL byte.
func token(identifier, phrase []byte) (string, error) {
	var out [C.ACCTOKEN_TOKEN_SIZE]C.char
	// C memory for the texts: cgo may not keep Go pointers past the call,
	// and the library is given the bytes as they are.
	id := C.CBytes(identifier)
	defer C.free(id)
	ph := C.CBytes(phrase)
	defer C.free(ph)
	code := C.acctoken_token(id, C.size_t(len(identifier)), ph, C.size_t(len(phrase)), &out[0])
	if code != C.ACCTOKEN_OK {
		return "", fmt.Errorf("acctoken: %s", C.GoString(C.acctoken_error_message(code)))
	}
	return C.GoStringN(&out[0], C.ACCTOKEN_TOKEN_LENGTH), nil
}

func main() {
	identifier := []byte("Alice@example.com")
	phrase := []byte("correct horse battery staple")
	one, err := token(identifier, phrase)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	if _, err := token([]byte("al\x00ice"), phrase); err == nil ||
		err.Error() != "acctoken: the identifier holds a NUL byte" {
		fmt.Fprintln(os.Stderr, "a NUL byte was not refused:", err)
		os.Exit(1)
	}

	// The bulk call over C memory: records and token buffers.
	const count = 3
	records := (*[count]C.acctoken_record)(C.malloc(C.size_t(count) * C.sizeof_acctoken_record))
	defer C.free(unsafe.Pointer(records))
	tokens := (*[count][C.ACCTOKEN_TOKEN_SIZE]C.char)(C.malloc(count * C.ACCTOKEN_TOKEN_SIZE))
	defer C.free(unsafe.Pointer(tokens))
	id := C.CBytes(identifier)
	defer C.free(id)
	ph := C.CBytes(phrase)
	defer C.free(ph)
	for n := 0; n < count; n++ {
		records[n] = C.acctoken_record{id, C.size_t(len(identifier)), ph, C.size_t(len(phrase)),
			&tokens[n][0]}
	}
	if done := C.acctoken_tokens(&records[0], count); done != count {
		fmt.Fprintln(os.Stderr, "acctoken_tokens made", done, "of", count)
		os.Exit(1)
	}
	for n := 0; n < count; n++ {
		if C.GoString(&tokens[n][0]) != one {
			fmt.Fprintln(os.Stderr, "acctoken_tokens and acctoken_token disagree")
			os.Exit(1)
		}
	}
	fmt.Print(one)
}
