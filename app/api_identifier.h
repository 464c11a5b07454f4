// Unique identifiers for module APIs: the prefix, the pointer in hexadecimal
// and a process-wide sequence number, so even equal arguments differ.
#ifndef APP_API_IDENTIFIER_H_
#define APP_API_IDENTIFIER_H_

#include <string>

namespace nimbus {

// "<prefix>0x<16 lowercase hex digits>_<sequence number from 0>".
std::string MakeApiIdentifier(const char* prefix, const void* pointer);

}  // namespace nimbus

#endif  // APP_API_IDENTIFIER_H_
