/*
 * Completes containers that are serialised straight into a shared output string, adding the
 * offsets that mark where variable-sized members end. finish() picks an offset width from the
 * content size and the offset count, and the detail functions hold that choice and the
 * little-endian encoding. Nested builders can share one scratch vector: each one uses the entries
 * from mark_ up and cuts the vector back to it.
 */
#include "base/core/serialised_builder.h"

namespace yarvel {

SerialisedBuilder::SerialisedBuilder(std::string& out, Kind kind)
    : out_(out), base_(out.size()), kind_(kind), ends_(own_ends_), mark_(0) {}

SerialisedBuilder::SerialisedBuilder(std::string& out, Kind kind, std::vector<size_t>& scratch)
    : out_(out), base_(out.size()), kind_(kind), ends_(scratch), mark_(scratch.size()) {}

void SerialisedBuilder::add_member(std::string_view bytes, size_t alignment, bool fixed) {
  begin_member(alignment).append(bytes);
  end_member(fixed);
}

void SerialisedBuilder::add_member(std::span<const uint8_t> bytes, size_t alignment, bool fixed) {
  add_member(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), alignment,
             fixed);
}

void SerialisedBuilder::finish() {
  if (kind_ == Kind::Tuple) {
    if (fixed_) {
      size_t size = out_.size() - base_;
      if (size == 0) {
        out_.push_back('\0');  // the unit "()" takes one byte
      } else {
        begin_member(alignment_);
      }
      return;
    }
    // The last member's end is the container's end less its offsets: it needs none.
    if (last_variable_) ends_.pop_back();
    size_t width = detail::offset_width_for_content(out_.size() - base_, ends_.size() - mark_);
    // A tuple stores its offsets last member first, unlike the array branch below, which keeps
    // member order.
    for (size_t k = ends_.size(); k-- > mark_;) detail::write_offset(out_, ends_[k], width);
    ends_.resize(mark_);
    return;
  }
  // No recorded ends means nothing to append, as for an empty array.
  if (ends_.size() == mark_) return;
  size_t width = detail::offset_width_for_content(out_.size() - base_, ends_.size() - mark_);
  for (size_t k = mark_; k < ends_.size(); ++k) detail::write_offset(out_, ends_[k], width);
  ends_.resize(mark_);
}

namespace detail {

size_t offset_width_for_size(size_t size) {
  if (size <= 0xff) return 1;
  if (size <= 0xffff) return 2;
  if (size <= 0xffffffffull) return 4;
  return 8;
}

// The offsets count towards the size they must address: 253 bytes with 2 offsets make 255 and fit
// width 1, while 254 make 256 and need width 2.
size_t offset_width_for_content(size_t content, size_t n) {
  if (n == 0) return 1;
  if (content + n <= 0xff) return 1;
  if (content + 2 * n <= 0xffff) return 2;
  if (content + 4 * n <= 0xffffffffull) return 4;
  return 8;
}

uint64_t read_offset(const uint8_t* at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
  return value;
}

void write_offset(std::string& out, uint64_t value, size_t width) {
  for (size_t i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace detail
}  // namespace yarvel
