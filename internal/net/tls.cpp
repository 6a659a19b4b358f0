/*
 * Builds client TLS contexts that accept TLS 1.2 and newer and verify the peer, caching one shared
 * context when no extra authorities are given. It also sets a connection's server name and
 * certificate name check.
 */
#include "internal/net/tls.hpp"

#include <mutex>

#include <boost/asio/ip/address.hpp>

namespace kyt::net::tls {

namespace ssl = boost::asio::ssl;
using boost::system::error_code;

Result<std::shared_ptr<ssl::context>> ClientContext(const std::string& extraCAs) {
  auto make = [&]() -> Result<std::shared_ptr<ssl::context>> {
    auto c = std::make_shared<ssl::context>(ssl::context::tls_client);
    error_code ec;
    c->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                   ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    c->set_default_verify_paths(ec);
    if (ec) return Fail("tls: load system certificates: {}", ec.message());
    if (!extraCAs.empty()) {
      c->add_certificate_authority(boost::asio::buffer(extraCAs), ec);
      if (ec) return Fail("tls: add certificate authority: {}", ec.message());
    }
    c->set_verify_mode(ssl::verify_peer);
    return c;
  };
  // A context with extra authorities is built fresh on every call; only the system-only one is
  // cached, under the mutex. A failed build leaves shared null, so the next call tries again.
  if (!extraCAs.empty()) return make();
  static std::mutex mu;
  static std::shared_ptr<ssl::context> shared;
  std::lock_guard lock(mu);
  if (!shared) shared = TRY(make());
  return shared;
}

void ExpectHost(SSL* ssl, const std::string& host) {
  error_code ec;
  boost::asio::ip::make_address(host, ec);
  // A host that parses as an IP address gets no SNI and is checked against the certificate's IP
  // entries; any other host is checked as a name, with partial wildcards such as "a*.example"
  // refused.
  bool ip = !ec;
  if (!ip) SSL_set_tlsext_host_name(ssl, host.c_str());
  X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  if (ip) {
    X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  }
}

}  // namespace kyt::net::tls
