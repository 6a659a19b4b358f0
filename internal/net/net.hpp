#pragma once
// Blocking network calls with deadlines: TCP dial, listen and connections, UDP datagrams. Every
// call takes a Context and returns promptly when it ends; Close() from any thread ends pending calls.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "internal/base/context.hpp"
#include "internal/base/error.hpp"

namespace kyt::net {

extern const Error ErrClosed;  // "use of closed network connection"
extern const Error ErrEOF;     // "EOF": the peer closed its side

// "host:port" split into its parts ("[::1]:80" gives "::1" and 80); fails on a missing or bad port.
Result<std::pair<std::string, uint16_t>> SplitHostPort(std::string_view address);

// A TCP connection. Thread safety: one Read and one Write may run at the same time from different
// threads; Close and the accessors may be called from any thread at any time.
class Conn {
 public:
  struct Impl;
  explicit Conn(std::shared_ptr<Impl> impl);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Reads at least one byte into `buf`; the count, or ErrEOF at the end of the stream, ErrClosed
  // after Close, or the context's error (the connection stays usable after that one).
  Result<size_t> Read(const Context& ctx, std::span<char> buf);
  // Fills `buf` completely; fails like Read (ErrEOF also when the stream ends part-way).
  Status ReadFull(const Context& ctx, std::span<char> buf);
  // Writes all of `data`. When the context ends first the connection is closed, since the peer
  // may have seen part of it.
  Status Write(const Context& ctx, std::string_view data);
  // Closes the connection; pending and later calls fail with ErrClosed. Safe to repeat.
  void Close();

  // Read and Write done with system calls on the calling thread, which blocks until they are done:
  // for relays that copy in tight loops, where a hand-off to the I/O thread per call would cost
  // more than the copy. Only Close ends them early (there is no context). One ReadDirect and one
  // write (direct or not) may run at the same time. The first direct call takes the socket out of
  // the I/O thread's event loop and makes it blocking, so the calls wait inside the system call
  // itself; an asynchronous call made later hands it back.
  Result<size_t> ReadDirect(std::span<char> buf);
  Status WriteDirect(std::string_view data);

  // Turns Nagle's algorithm off (true) or on.
  Status SetNoDelay(bool on);
  std::string LocalAddr() const;
  std::string RemoteAddr() const;

 private:
  std::shared_ptr<Impl> impl_;
};

// Connects to "host:port" within `timeout` (and the context). Errors read "dial tcp ADDR: cause";
// a timeout is recognised with Is(err, ErrDeadlineExceeded), a cancel with Is(err, ErrCanceled).
[[nodiscard]] Result<std::unique_ptr<Conn>> Dial(const Context& ctx, std::string_view address, Duration timeout);

// A listening TCP socket. Thread safety: Accept from one thread; Close and accessors from any.
class Listener {
 public:
  struct Impl;
  explicit Listener(std::shared_ptr<Impl> impl);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The next connection; ErrClosed after Close, or the context's error.
  Result<std::unique_ptr<Conn>> Accept(const Context& ctx);
  void Close();
  uint16_t Port() const;
  std::string Addr() const;

 private:
  std::shared_ptr<Impl> impl_;
};

// Listens on "host:port" (port 0 picks a free one), e.g. "127.0.0.1:0".
[[nodiscard]] Result<std::unique_ptr<Listener>> Listen(std::string_view address, int backlog = 128);

struct Datagram {
  std::string data;
  std::string from;  // "host:port"
};

// A UDP socket. Thread safety: one send and one receive at a time; Close from any thread.
class UdpSocket {
 public:
  struct Impl;
  explicit UdpSocket(std::shared_ptr<Impl> impl);
  ~UdpSocket();
  UdpSocket(const UdpSocket&) = delete;
  UdpSocket& operator=(const UdpSocket&) = delete;

  // Sends one datagram to "host:port".
  Status SendTo(const Context& ctx, std::string_view data, std::string_view address);
  // Waits for one datagram of at most `max` bytes (longer ones are cut).
  Result<Datagram> ReceiveFrom(const Context& ctx, size_t max = 65536);
  void Close();
  uint16_t Port() const;

 private:
  std::shared_ptr<Impl> impl_;
};

// A UDP socket bound to "host:port" (port 0 picks a free one).
[[nodiscard]] Result<std::unique_ptr<UdpSocket>> OpenUdp(std::string_view address = "127.0.0.1:0");

}  // namespace kyt::net
