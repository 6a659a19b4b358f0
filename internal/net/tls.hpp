#pragma once
// Client TLS settings shared by the HTTP and WebSocket clients. Internal to internal/net.

#include <memory>
#include <string>

#include <boost/asio/ssl/context.hpp>
#include <openssl/ssl.h>

#include "internal/base/error.hpp"

namespace kyt::net::tls {

// A client context that verifies peers against the system's authorities and `extraCAs` (PEM) when
// given. Without extra authorities one context is shared by every caller.
Result<std::shared_ptr<boost::asio::ssl::context>> ClientContext(const std::string& extraCAs);

// Sends the server name (for a host name) and makes the handshake check that the certificate is
// for `host`, a name or an IP address.
void ExpectHost(SSL* ssl, const std::string& host);

}  // namespace kyt::net::tls
