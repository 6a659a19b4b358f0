// Outside JSON read into a record: any bytes must give a record or an error, never a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "internal/base/json_fields.hpp"

namespace {

using kyt::json::Field;

struct Inner {
  int64_t Team = 0;
  std::string Name;
  static constexpr auto JsonFields() { return std::tuple{Field{"team", &Inner::Team}, Field{"name", &Inner::Name}}; }
};

struct Outer {
  std::string ID;
  int64_t Count = 0;
  bool Flag = false;
  double Ratio = 0;
  kyt::Time At;
  std::vector<Inner> Items;
  std::map<std::string, Inner> ByName;
  std::optional<Inner> Maybe;
  static constexpr auto JsonFields() {
    return std::tuple{Field{"id", &Outer::ID},       Field{"count", &Outer::Count},   Field{"flag", &Outer::Flag},
                      Field{"ratio", &Outer::Ratio}, Field{"at", &Outer::At},         Field{"items", &Outer::Items},
                      Field{"by_name", &Outer::ByName}, Field{"maybe", &Outer::Maybe}};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto r = kyt::json::Decode<Outer>(text)) {
    // What was read must write and read back.
    auto again = kyt::json::Decode<Outer>(kyt::json::Encode(*r));
    if (!again) __builtin_trap();
  }
  return 0;
}
