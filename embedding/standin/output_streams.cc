/*
 * Serializes whole-line writes to standard output and standard error through one process-wide
 * mutex. Under the same mutex it can flush the C streams, turn stream syncing back on, and clear
 * the error flags of cout, cerr and clog. The verbose check reads its environment variable on
 * every call.
 */
#include "embedding/standin/output_streams.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>

namespace lattice_standin {
namespace {

std::mutex& OutputMutex() {
  // Allocated and never freed, so writes made late in process exit still find a live mutex.
  static std::mutex* mutex = new std::mutex();  // never destroyed: used until exit
  return *mutex;
}

}  // namespace

void WriteOutputLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(OutputMutex());
  // std::endl flushes inside the lock, so the whole line is out before another thread's line
  // starts.
  std::cout << line << std::endl;
}

void WriteErrorLine(const std::string& line) {
  std::lock_guard<std::mutex> lock(OutputMutex());
  std::cerr << line << std::endl;
}

void ResyncOutputStreams() {
  std::lock_guard<std::mutex> lock(OutputMutex());
  std::fflush(stdout);
  std::fflush(stderr);
  std::ios::sync_with_stdio(true);
  std::cout.clear();
  std::cerr.clear();
  std::clog.clear();
}

bool VerboseOutputEnabled() {
  const char* verbose = std::getenv("LATTICE_ENGINE_VERBOSE");
  return verbose != nullptr && verbose[0] != '\0';
}

}  // namespace lattice_standin
