/*
 * Defines the sentinel errors that sources return and the bridge tests with Is.
 */
#include "client/bridge/announce.hpp"

namespace kyt::bridge {

const Error ErrRoomClosed("bridge: room is no longer joinable");
const Error ErrTokenRefused("bridge: token refused");
const Error ErrNoAnnouncement("bridge: no announcement yet");

}  // namespace kyt::bridge
