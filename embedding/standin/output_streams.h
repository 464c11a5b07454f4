// The engine's output: whole lines to standard output or standard error,
// written and flushed under one lock so lines from the application thread and
// the platform thread never interleave.
//
// A process started without a console may get one later; the streams it
// wrote to before then are in a failed state. ResyncOutputStreams flushes the
// C streams and clears that state, so that output written afterwards reaches
// the newly opened streams.
#ifndef EMBEDDING_STANDIN_OUTPUT_STREAMS_H_
#define EMBEDDING_STANDIN_OUTPUT_STREAMS_H_

#include <string>

namespace lattice_standin {

void WriteOutputLine(const std::string& line);
void WriteErrorLine(const std::string& line);
void ResyncOutputStreams();

// LATTICE_ENGINE_VERBOSE is set and not empty: the engine reports what it
// was given and how long its start took.
bool VerboseOutputEnabled();

}  // namespace lattice_standin

#endif  // EMBEDDING_STANDIN_OUTPUT_STREAMS_H_
