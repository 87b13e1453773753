// The check behind the fuzz target of the windowed value reader
// (harfile/value_stream.h), on arbitrary bytes.  Like the checks of
// fuzz/readers.h it returns "" when the code behaved and a description of
// what went wrong otherwise, and runs inside a FakeEnv with the modest
// memory figures of LimitFakeMemory.
#ifndef SCINDOR_FUZZ_STREAM_CHECK_H_
#define SCINDOR_FUZZ_STREAM_CHECK_H_

#include <cstdint>
#include <span>
#include <string>

namespace scindor {

// The lazy reader on data, every header described, and each numeric one's
// values read through HeaderValueStream a window at a time (windows of 1,
// 7, a few thousand cells or the whole header, picked by the input's last
// two bytes), with stretches of one to a thousand windows passed over, the file
// moved by another reader between two windows, and a Rewind and a second
// reading in one window. Where LoadHeaderValues loads the header, the stream
// gives the same cells bit for bit; it may refuse only a header it could not
// hold.  Where LoadHeaderValues refuses it for anything but memory, the stream
// fails before it has handed out every cell.  Every refusal names the file.
// Streams opened while the file is still being described must leave the
// descriptions as a plain walk makes them.  For some inputs the file is
// rewritten, damaged, under each stream after its first window (and put
// back after it): the stream may then give any cells or fail, naming the
// file, but must not crash.
std::string CheckValueStreams(std::span<const std::uint8_t> data);

}  // namespace scindor

#endif  // SCINDOR_FUZZ_STREAM_CHECK_H_
