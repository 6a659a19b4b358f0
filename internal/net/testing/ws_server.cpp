/*
 * Serves scripted WebSocket connections on loopback. Each accepted socket gets a TLS handshake
 * when a context is configured, and then its opening HTTP request is read, recorded and passed to
 * admit. A 101 from admit on a real upgrade request accepts the handshake and runs the script
 * against a Peer around the stream. Anything else gets a plain HTTP reply, and the connection
 * ends. Next is a reference type, so the Peer's websocket stream wraps the socket or TLS stream
 * living on the serving thread's stack, and it is used only there.
 */
#include "internal/net/testing/ws_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "internal/net/testing/loopback.hpp"

namespace kyt::net::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

template <class Next>
class Peer : public WsPeer {
 public:
  explicit Peer(Next s) : ws_(s) {}
  websocket::stream<Next>& ws() { return ws_; }
  bool Send(const std::string& data, bool binary) override {
    error_code ec;
    ws_.binary(binary);
    ws_.write(asio::buffer(data), ec);
    return !ec;
  }
  // Splits data into frames of piece bytes, and marks final the frame that reaches data.size();
  // for example, 10 bytes with piece 4 go as 4, 4 and 2, with last set only on the third. Empty
  // data sends no frame and returns true.
  bool SendFragmented(const std::string& data, size_t piece) override {
    error_code ec;
    // Fragmented messages are always sent as text, whatever the last Send used.
    ws_.text(true);
    for (size_t at = 0; at < data.size() && !ec; at += piece) {
      bool last = at + piece >= data.size();
      ws_.write_some(last, asio::buffer(data.data() + at, std::min(piece, data.size() - at)), ec);
    }
    return !ec;
  }
  std::optional<std::string> Read() override {
    beast::flat_buffer buf;
    error_code ec;
    ws_.read(buf, ec);
    if (ec) return std::nullopt;
    return beast::buffers_to_string(buf.data());
  }
  // Only a shutdown: the server's destructor may shut the same socket down from its thread.
  void Close() override {
    error_code ignored;
    beast::get_lowest_layer(ws_).shutdown(tcp::socket::shutdown_both, ignored);
  }

 private:
  websocket::stream<Next> ws_;
};

}  // namespace

struct WsServer::Impl {
  explicit Impl(WsServerOptions o) : opt(std::move(o)), server(opt.certPem, opt.keyPem) {}
  WsServerOptions opt;
  mutable std::mutex mu;
  std::vector<ServerRequest> requests;
  Loopback server;  // last: it stops first, while everything above still exists

  void serve(const std::shared_ptr<tcp::socket>& sock) {
    auto* tls = server.tls();
    // The reference template argument keeps the websocket stream from owning the socket, which
    // stays owned by the shared_ptr Loopback recorded.
    if (!tls) return exchange<tcp::socket&>(*sock);
    ssl::stream<tcp::socket&> stream(*sock, *tls);
    error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    if (!ec) exchange<ssl::stream<tcp::socket&>&>(stream);
  }

  template <class Next>
  void exchange(Next stream) {
    beast::flat_buffer buf;
    bhttp::request<bhttp::string_body> req;
    error_code ec;
    bhttp::read(stream, buf, req, ec);
    if (ec) return;
    ServerRequest seen{std::string(req.method_string()), std::string(req.target()), req.body(), {}};
    for (const auto& f : req) seen.headers.push_back({std::string(f.name_string()), std::string(f.value())});
    {
      std::lock_guard lock(mu);
      requests.push_back(seen);
    }
    // Recorded before admit decides, so Handshakes counts refused handshakes too.
    int status = opt.admit(seen);
    // A 101 on a request that is not an upgrade is answered 400; any other status from admit is
    // sent as it is. Both replies carry the same JSON body and close the connection afterwards.
    if (status != 101 || !websocket::is_upgrade(req)) {
      bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(status == 101 ? 400 : status), 11};
      res.body() = R"({"error":"unauthorized"})";
      res.prepare_payload();
      res.keep_alive(false);
      bhttp::write(stream, res, ec);
      return;
    }
    Peer<Next> peer(stream);
    peer.ws().accept(req, ec);
    if (ec) return;
    if (opt.script) opt.script(peer);
    // Runs once the script returns, so the client sees the connection end even if the script never
    // closed it.
    peer.Close();
  }
};

WsServer::WsServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<WsServer> WsServer::Start(WsServerOptions options) {
  auto impl = std::make_unique<Impl>(std::move(options));
  auto* raw = impl.get();
  raw->server.Start([raw](const Loopback::Socket& sock) { raw->serve(sock); });
  return std::unique_ptr<WsServer>(new WsServer(std::move(impl)));
}

// Stop shuts every connection socket down and waits for their threads, so a script blocked in Read
// gets nothing back and can return.
WsServer::~WsServer() { impl_->server.Stop(); }

std::string WsServer::Base() const { return impl_->server.Base(); }

int WsServer::Handshakes() const {
  std::lock_guard lock(impl_->mu);
  return static_cast<int>(impl_->requests.size());
}

std::vector<ServerRequest> WsServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

}  // namespace kyt::net::testing
