/*
 * Exposes four byte blobs linked into the client as string views, each spanning the bytes between
 * a pair of extern symbols ending in _begin and _end.
 */
#include "client/resources/resources.hpp"

#define KYT_DECLARE(sym) extern "C" const char sym##_begin[], sym##_end[];
KYT_DECLARE(kyt_res_kytkeys)
KYT_DECLARE(kyt_res_rampart)
KYT_DECLARE(kyt_res_rampart_loader)
KYT_DECLARE(kyt_res_d3d9)
#undef KYT_DECLARE

namespace kyt::resources {

namespace {
// The length is the pointer difference, so end must not precede begin; the view refers to the
// linked bytes and holds no copy.
std::string_view bytes(const char* begin, const char* end) { return {begin, static_cast<size_t>(end - begin)}; }
}  // namespace

std::string_view KYTKeysPlugin() { return bytes(kyt_res_kytkeys_begin, kyt_res_kytkeys_end); }
std::string_view RampartPlugin() { return bytes(kyt_res_rampart_begin, kyt_res_rampart_end); }
std::string_view RampartLoader() { return bytes(kyt_res_rampart_loader_begin, kyt_res_rampart_loader_end); }
std::string_view D3D9Forwarder() { return bytes(kyt_res_d3d9_begin, kyt_res_d3d9_end); }

}  // namespace kyt::resources
