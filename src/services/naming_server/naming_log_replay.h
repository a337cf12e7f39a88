// Replay of the naming log: the graph, port and counts an image of the log
// file yields, read from memory (for tests and fuzzing) or from the open
// file. A torn last record is left out and counted; any other damage is a
// NamingLogError that says where and what.
#ifndef KORVO_SERVICES_NAMING_LOG_REPLAY_H
#define KORVO_SERVICES_NAMING_LOG_REPLAY_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "naming_server/naming_graph.h"

namespace korvo_naming {

// What reading a log image yields.
struct NamingReplay {
  std::uint16_t port = 0;
  std::unique_ptr<NamingGraph> graph;
  std::uint64_t records = 0;       // records applied
  std::uint64_t valid_octets = 0;  // header and applied records
  std::uint64_t torn_octets = 0;   // octets of a torn last record left out
};

// Reads a log image held in memory; throws NamingLogError on damage other
// than a torn last record.
NamingReplay replay_naming_log(const std::uint8_t* data, std::size_t size);

// Reads the log file open as fd, of the given size; path names it in errors.
NamingReplay replay_naming_file(int fd, std::uint64_t size, const std::string& path);

}  // namespace korvo_naming

#endif  // KORVO_SERVICES_NAMING_LOG_REPLAY_H
