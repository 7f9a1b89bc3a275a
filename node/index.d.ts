/** A text: a string (its UTF-8 bytes), or a Buffer or Uint8Array (its bytes). */
export type Text = string | Uint8Array;

/** A record: exactly two texts, the identifier and the phrase. */
export type Record = readonly [identifier: Text, phrase: Text];

/**
 * The account token of identifier and phrase: 64 lower-case hexadecimal
 * characters, what the acctoken command prints for the same bytes. Throws
 * RangeError for a NUL byte or a lone surrogate, naming the argument, and
 * TypeError for another type.
 */
export function token(identifier: Text, phrase: Text): string;

/**
 * The tokens of records, in their order, made many at a time in the lanes of
 * vector registers where the CPU has AVX2 or AVX-512. Throws RangeError or
 * TypeError naming the first bad record, counted from 0, and its field.
 */
export function tokens(records: readonly Record[]): string[];

/** tokens(), made on the libuv thread pool, the event loop running meanwhile. */
export function tokensAsync(records: readonly Record[]): Promise<string[]>;

/**
 * Whether token, the token stored for an account, is the token of identifier
 * and phrase: the check of a login, the token derived in full and all 64
 * characters compared whatever token holds. null or undefined is an account
 * with no stored token: false, at the cost of a real check. Throws
 * RangeError for a token that is not 64 characters 0-9 and a-f, or a NUL
 * byte, naming the argument.
 */
export function verify(identifier: Text, phrase: Text, token: Text | null | undefined): boolean;

/** The engine tokens() runs on this CPU, as acctoken-batch --version names it. */
export function engine(): string;

/** The mail domain the library was built for, such as "example.com". */
export const homeDomain: string;

/** The library's version, such as "1.4.0". */
export const version: string;
