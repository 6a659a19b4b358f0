/*
 * Builds errors as shared nodes holding a text and a list of causes. Identity is the node pointer,
 * so copies compare equal and Is finds a sentinel anywhere in the cause tree by a depth-first
 * walk.
 */
#include "internal/base/error.hpp"

namespace kyt {

Error::Error(std::string text) : node_(std::make_shared<Node>()) { node_->text = std::move(text); }

Error Error::Wrap(std::string text, std::vector<Error> causes) {
  Error e(std::move(text));
  e.node_->causes = std::move(causes);
  return e;
}

Error Error::Join(std::vector<Error> errors) {
  std::string text;
  for (const auto& e : errors) {
    // Texts are joined with newlines: "a" and "b" give "a\nb".
    if (!text.empty()) text += '\n';
    text += e.Text();
  }
  return Wrap(std::move(text), std::move(errors));
}

bool Error::Is(const Error& target) const {
  // Identity is compared by node pointer, so two errors with the same text are still different.
  if (node_ == target.node_) return true;
  for (const auto& c : node_->causes) {
    if (c.Is(target)) return true;
  }
  return false;
}

}  // namespace kyt
