#pragma once
// The User-Agent text of every request to the platform, set once by the program entry.

#include <string>

namespace kyt::api {

// Sets the process-wide User-Agent text ("kyt-gui/" + version); empty means none is sent.
void SetUserAgent(std::string text);
// The User-Agent text, or "" when none was set.
std::string UserAgent();

}  // namespace kyt::api
