/*
 * Creates or opens a named, page-file-backed shared-memory section and maps a view of it. The
 * Section owns the handle and the view until it is destroyed; Create maps the view for writing and
 * OpenExisting maps it only for reading.
 */
#include "internal/winapi/section.hpp"

#include <windows.h>

#include <system_error>
#include <utility>

namespace kyt::winapi {

namespace {
Error winError(std::string_view what) {
  return Errorf("{}: {}", what, std::error_code(static_cast<int>(GetLastError()), std::system_category()).message());
}
}  // namespace

Result<Section> Section::Create(const std::wstring& name, size_t size) {
  HANDLE h = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(size), name.c_str());
  if (!h) return Fail(winError("CreateFileMapping"));
  // If the view cannot be mapped, the handle is closed here, because no Section is ever built to
  // own it.
  void* view = MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, size);
  if (!view) {
    auto err = winError("MapViewOfFile");
    CloseHandle(h);
    return Fail(err);
  }
  return Section(h, view);
}

Result<Section> Section::OpenExisting(const std::wstring& name, size_t size) {
  HANDLE h = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  if (!h) return Fail(winError("OpenFileMapping"));
  void* view = MapViewOfFile(h, FILE_MAP_READ, 0, 0, size);
  if (!view) {
    auto err = winError("MapViewOfFile");
    CloseHandle(h);
    return Fail(err);
  }
  return Section(h, view);
}

// Nulling the source's handle and view stops its destructor from unmapping or closing what this
// object now owns.
Section::Section(Section&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), view_(std::exchange(other.view_, nullptr)) {}

Section::~Section() {
  if (view_) UnmapViewOfFile(view_);
  if (handle_) CloseHandle(handle_);
}

}  // namespace kyt::winapi
