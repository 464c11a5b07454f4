// Base64 in the standard ("+/") and the URL-safe ("-_") alphabet.
//
// The encoders write ((n + 2) / 3) * 4 characters for n bytes and, in the
// variants without padding, drop the trailing "=". The decoder accepts both
// alphabets, with or without padding, and rejects anything that is not the
// exact encoding of some byte string (stray characters, misplaced "=", or
// non-zero bits left over in the last group).
//
// Every function returns false when `output` is null; the decoder also when
// it rejects its input (the output then holds an unspecified partial result).
// `input` and `output` may be the same string.
#ifndef APP_HEARTBEAT_BASE64_H_
#define APP_HEARTBEAT_BASE64_H_

#include <cstddef>
#include <string>

namespace nimbus {

bool Base64Encode(const std::string& input, std::string* output);
bool Base64EncodeWithPadding(const std::string& input, std::string* output);
bool Base64EncodeUrlSafe(const std::string& input, std::string* output);
bool Base64EncodeUrlSafeWithPadding(const std::string& input,
                                    std::string* output);
bool Base64Decode(const std::string& input, std::string* output);

// Length of the padded encoding of `input_size` bytes.
size_t GetBase64EncodedSize(size_t input_size);

// Number of bytes `Base64Decode` produces for `input` when it accepts it;
// 0 for an empty text or one whose length modulo 4 is 1.
size_t GetBase64DecodedSize(const std::string& input);

}  // namespace nimbus

#endif  // APP_HEARTBEAT_BASE64_H_
