// The byte layout of the heartbeat storage file: one flatbuffers buffer with
// root table StoredHeartbeats (heartbeat_storage.fbs), no file identifier and
// no size prefix. Other versions of the host read and write the same files.
//
// SerializeHeartbeats writes the strings, vectors and tables in a fixed order
// (last date first, then per user agent its text, dates, date vector and
// table, then the entry vector and the root), so equal records give equal
// bytes. Both root fields are always present.
//
// ParseHeartbeats reads exactly the buffers the flatbuffers verifier accepts
// for a StoredHeartbeats root (depth 64, at most 1,000,000 tables, alignment
// checked), also those that share strings, tables or vectors between several
// places (as a writer that stores each distinct string once does). Sharing
// has one limit: the record read may hold at most kMaxStoredSize bytes,
// counting each string with 4 bytes for its length as often as it is
// referenced, which is less than the same record takes as SerializeHeartbeats
// writes it. Every buffer of up to kMaxStoredSize bytes without sharing
// passes; a hostile buffer whose entries all point at the same long date list
// would otherwise expand a 500 kB file into gigabytes. Such a buffer is
// kTooLarge, not kInvalid: the storage refuses it like a file over its size
// limit and so never replaces it by a record that lost what it held.
// Verification visits each table and date list once, and the walk stops at
// the limit, so parsing takes time linear in the buffer's size.
#ifndef APP_HEARTBEAT_HEARTBEAT_FILE_FORMAT_H_
#define APP_HEARTBEAT_HEARTBEAT_FILE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/heartbeat/heartbeat_record.h"

namespace nimbus {
namespace heartbeat {

// The largest storage file read, and the most a record read may hold.
constexpr size_t kMaxStoredSize = 512000;

std::string SerializeHeartbeats(const HeartbeatRecord& record);

enum class ParseResult {
  kRecord,    // *record holds the buffer's content
  kInvalid,   // not a valid buffer; *record untouched
  kTooLarge,  // valid, but its record holds more than kMaxStoredSize bytes;
              // *record untouched
};

// Unaligned data is copied before it is read.
ParseResult ParseHeartbeats(const uint8_t* data, size_t size, HeartbeatRecord* record);

}  // namespace heartbeat
}  // namespace nimbus

#endif  // APP_HEARTBEAT_HEARTBEAT_FILE_FORMAT_H_
