// The writer's rules for the serialised form of typed values: where members go, how they are
// padded, and the framing offsets that let a reader find them. Every writer of serialised
// containers (the value implementation, the text parser, the compilers' records) lays them out
// through this file, so that the rules are written once.
//
// A container is laid out at the end of a byte string, starting at an offset aligned for it:
//   - each member (tuple, dictionary entry) or element (array) starts at the next offset,
//     counted from the container's start, that is aligned for it; padding is zero;
//   - a tuple records the end of every variable-size member but the last; the offsets go at the
//     very end in reverse order. A tuple of fixed-size members has none: its size is rounded up
//     to its alignment, and "()" is one zero byte;
//   - an array of variable-size elements records the end of every element, in element order;
//     one of fixed-size elements has none;
//   - offsets are little-endian, all of one width per container: the smallest of 1, 2, 4, 8
//     bytes for which the container's whole size (content and offsets) fits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace yarvel {

/// Lays out one container in normal form at the end of a byte string.
class SerialisedBuilder {
 public:
  enum class Kind { Tuple, Array };

  /// Starts a container at the end of `out`, whose length is aligned for the container.
  SerialisedBuilder(std::string& out, Kind kind);
  /// The same, holding the framing offsets on the end of `scratch` while the container is open,
  /// for writers that nest many containers: one vector serves them all, with no allocation each.
  SerialisedBuilder(std::string& out, Kind kind, std::vector<size_t>& scratch);
  SerialisedBuilder(const SerialisedBuilder&) = delete;
  SerialisedBuilder& operator=(const SerialisedBuilder&) = delete;

  /// Pads to `alignment` and returns the string to append the next member's bytes to.
  std::string& begin_member(size_t alignment) {
    if (alignment > alignment_) alignment_ = alignment;
    size_t rem = (out_.size() - base_) & (alignment - 1);
    if (rem) out_.append(alignment - rem, '\0');
    return out_;
  }
  /// Ends the member begun last; `fixed` tells whether its type is fixed-size.
  void end_member(bool fixed) {
    last_variable_ = !fixed;
    if (fixed) return;
    fixed_ = false;
    ends_.push_back(out_.size() - base_);
  }
  /// A whole member: its bytes at `alignment`.
  void add_member(std::string_view bytes, size_t alignment, bool fixed);
  void add_member(std::span<const uint8_t> bytes, size_t alignment, bool fixed);

  /// Ends the container: padding or framing offsets as its kind and members require.
  void finish();

  /// The container's alignment and fixed-sizedness, from the members so far.
  size_t alignment() const { return alignment_; }
  bool fixed() const { return fixed_; }

 private:
  std::string& out_;
  size_t base_;
  Kind kind_;
  size_t alignment_ = 1;
  bool fixed_ = true;
  bool last_variable_ = false;  // whether the last member ended is variable-size
  std::vector<size_t> own_ends_;
  std::vector<size_t>& ends_;   // ends of variable-size members, from the container's start,
                                // on own_ends_ or on the caller's scratch past mark_
  size_t mark_;
};

namespace detail {

/// The framing offset width a writer uses for `content` bytes followed by `n` offsets.
size_t offset_width_for_content(size_t content, size_t n);
/// The framing offset width for reading a container of `size` bytes.
size_t offset_width_for_size(size_t size);
void write_offset(std::string& out, uint64_t value, size_t width);
uint64_t read_offset(const uint8_t* at, size_t width);

/// Pads `out` with zero bytes to a multiple of `alignment`.
inline void align_to(std::string& out, size_t alignment) {
  size_t rem = out.size() & (alignment - 1);
  if (rem) out.append(alignment - rem, '\0');
}

}  // namespace detail
}  // namespace yarvel
