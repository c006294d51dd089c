#pragma once
// Standard input and output as asynchronous streams of the runtime.
#include <asio.hpp>

namespace bridge {

// Owns a duplicate of the descriptor, so closing it leaves the process's
// standard descriptors open (and restores their blocking mode).
class StdStream {
 public:
  StdStream(asio::io_context& io, int fd);
  asio::posix::stream_descriptor& get() { return desc_; }

 private:
  asio::posix::stream_descriptor desc_;
};

// Writes the whole text to standard error, blocking.
void write_stderr(std::string_view text);

}  // namespace bridge
