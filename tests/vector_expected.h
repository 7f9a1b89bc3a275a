// Whether this build must have the vector code: from its option and the
// compiler's target alone, not from what the build files derived of them,
// so that a build for x86-64 that quietly lost its vector code fails the
// tests that expect the engines and the vector compress to run.
#ifndef ACCTOKEN_TESTS_VECTOR_EXPECTED_H
#define ACCTOKEN_TESTS_VECTOR_EXPECTED_H

#if ACCTOKEN_TEST_VECTOR_OPTION && defined(__x86_64__)
#define ACCTOKEN_TEST_HAS_VECTOR 1
#else
#define ACCTOKEN_TEST_HAS_VECTOR 0
#endif

#endif
