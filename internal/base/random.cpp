/*
 * Fills a caller's buffer from the operating system's secure random source: BCryptGenRandom with
 * the system-preferred generator on Windows, getrandom elsewhere, with any failure turned into a
 * Status that carries the system's error.
 */
#include "internal/base/random.hpp"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#include <bcrypt.h>
#else
#include <sys/random.h>
#endif

namespace kyt {

Status SecureRandom(void* out, size_t n) {
#ifdef _WIN32
  auto status = BCryptGenRandom(nullptr, static_cast<PUCHAR>(out), static_cast<ULONG>(n),
                                BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status != 0) return Fail("random: BCryptGenRandom failed: 0x{:08x}", static_cast<unsigned long>(status));
  return Ok();
#else
  auto* p = static_cast<unsigned char*>(out);
  // getrandom may return fewer bytes than asked, so the loop advances past each partial read and
  // retries after a signal interrupts the call.
  while (n > 0) {
    ssize_t got = getrandom(p, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return Fail("random: getrandom: {}", std::strerror(errno));
    }
    p += got;
    n -= static_cast<size_t>(got);
  }
  return Ok();
#endif
}

}  // namespace kyt
