#pragma once
// A named, page-file-backed shared-memory section mapped into this process. Windows only.

#include <cstddef>
#include <string>

#include "internal/base/error.hpp"

namespace kyt::winapi {

class Section {
 public:
  // Creates the section `name` (or opens it when it exists) with `size` bytes and maps it writable.
  [[nodiscard]] static Result<Section> Create(const std::wstring& name, size_t size);
  // Maps an existing section `name` for reading.
  [[nodiscard]] static Result<Section> OpenExisting(const std::wstring& name, size_t size);

  Section(Section&& other) noexcept;
  Section& operator=(Section&&) = delete;
  Section(const Section&) = delete;
  ~Section();

  void* Data() const { return view_; }

 private:
  Section(void* handle, void* view) : handle_(handle), view_(view) {}
  void* handle_ = nullptr;
  void* view_ = nullptr;
};

}  // namespace kyt::winapi
