// The byte layout of the heartbeat storage file: one flatbuffers buffer with
// root table StoredHeartbeats (heartbeat_storage.fbs), no file identifier and
// no size prefix. Other versions of the host read and write the same files.
//
// SerializeHeartbeats writes the strings, vectors and tables in a fixed order
// (last date first, then per user agent its text, dates, date vector and
// table, then the entry vector and the root), so equal records give equal
// bytes. Both root fields are always present.
//
// ParseHeartbeats accepts exactly the buffers the flatbuffers verifier accepts
// for a StoredHeartbeats root (depth 64, at most 1,000,000 tables, alignment
// checked), with one more rule: the record read may not need more bytes than
// the buffer holds. Buffers this program writes never share strings, tables
// or vectors, so they always pass; a hostile buffer whose entries all point
// at the same long date list would otherwise expand a 500 kB file into
// gigabytes. Verification visits each table and date list once, so it takes
// time linear in the buffer's size.
#ifndef APP_HEARTBEAT_HEARTBEAT_FILE_FORMAT_H_
#define APP_HEARTBEAT_HEARTBEAT_FILE_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "app/heartbeat/heartbeat_record.h"

namespace nimbus {
namespace heartbeat {

std::string SerializeHeartbeats(const HeartbeatRecord& record);

// True and *record filled when data is a valid buffer; false (and *record
// untouched) otherwise. Unaligned data is copied before it is read.
bool ParseHeartbeats(const uint8_t* data, size_t size, HeartbeatRecord* record);

}  // namespace heartbeat
}  // namespace nimbus

#endif  // APP_HEARTBEAT_HEARTBEAT_FILE_FORMAT_H_
