/*
 * Builds the System hooks for this platform: on Windows the launcher's hooks are bound to winapi
 * functions, elsewhere only FileVersion is set, so Launch fails before starting and setName does
 * nothing.
 */
#include "client/launcher/install.hpp"

#ifdef _WIN32
#include "internal/winapi/war3.hpp"
#endif

namespace kyt::launcher {

System Default() {
  System sys;
#ifdef _WIN32
  sys.Candidates = [] {
    std::vector<Candidate> out;
    for (auto& [path, source] : winapi::registryCandidates()) out.push_back({path, source});
    return out;
  };
  sys.FileVersion = winapi::fileVersion;
  sys.Running = winapi::running;
  sys.Start = [](const Install& inst) -> Result<Started> {
    auto p = TRY(winapi::start(inst.Exe, inst.Dir));
    return Started{p.pid, std::move(p.wait)};
  };
  sys.GamePort = winapi::gamePort;
  sys.LANName = winapi::lanName;
  sys.SetLANName = winapi::setLANName;
#else
  // Only the version check works away from Windows: it reads the file itself.
  sys.FileVersion = peFileVersion;
#endif
  return sys;
}

}  // namespace kyt::launcher
