// ACCTOKEN_TEST_ASAN is 1 in builds under AddressSanitizer, which keeps
// locals in stack of its own and makes mlock do nothing: what the tests
// that look at memory cannot see there.
#ifndef ACCTOKEN_TESTS_SANITIZER_H
#define ACCTOKEN_TESTS_SANITIZER_H

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ACCTOKEN_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define ACCTOKEN_TEST_ASAN 1
#endif

#endif
