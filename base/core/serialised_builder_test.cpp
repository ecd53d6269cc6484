#include "base/core/serialised_builder.h"

#include <gtest/gtest.h>

#include <yarvel/core/variant.h>

namespace yarvel {
namespace {

using namespace std::string_literals;
using Kind = SerialisedBuilder::Kind;

struct Member {
  std::string bytes;
  size_t alignment;
  bool fixed;
};

std::string build(Kind kind, const std::vector<Member>& members) {
  std::string out;
  SerialisedBuilder builder(out, kind);
  for (const Member& member : members) builder.add_member(member.bytes, member.alignment, member.fixed);
  builder.finish();
  return out;
}

std::string u32(uint32_t value) { return std::string(reinterpret_cast<const char*>(&value), 4); }

TEST(SerialisedBuilder, LaysOutMembersAndFraming) {
  struct Case {
    const char* what;
    Kind kind;
    std::vector<Member> members;
    std::string bytes;
  } cases[] = {
      {"unit tuple", Kind::Tuple, {}, std::string(1, '\0')},
      {"fixed tuple padded to its alignment", Kind::Tuple,
       {{u32(2), 4, true}, {"\x01", 1, true}}, u32(2) + std::string("\x01\0\0\0", 4)},
      {"member aligned", Kind::Tuple, {{"\x01", 1, true}, {u32(2), 4, true}},
       std::string("\x01\0\0\0", 4) + u32(2)},
      {"last variable member has no offset", Kind::Tuple, {{u32(7), 4, true}, {"ab\0"s, 1, false}},
       u32(7) + "ab\0"s},
      {"offsets in reverse order", Kind::Tuple,
       {{"a\0"s, 1, false}, {"b\0"s, 1, false}, {"c\0"s, 1, false}}, "a\0b\0c\0\x04\x02"s},
      {"empty array", Kind::Array, {}, ""},
      {"fixed elements back to back", Kind::Array, {{u32(1), 4, true}, {u32(2), 4, true}},
       u32(1) + u32(2)},
      {"variable elements, ends in order", Kind::Array, {{"a\0"s, 1, false}, {"bc\0"s, 1, false}},
       "a\0bc\0\x02\x05"s},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(build(c.kind, c.members), c.bytes) << c.what;
    // On a scratch vector that an enclosing container uses too: the same bytes, and the
    // enclosing container's offsets are left as they were.
    std::vector<size_t> scratch = {99, 98};
    std::string out;
    SerialisedBuilder builder(out, c.kind, scratch);
    for (const Member& member : c.members) builder.add_member(member.bytes, member.alignment, member.fixed);
    builder.finish();
    EXPECT_EQ(out, c.bytes) << c.what;
    EXPECT_EQ(scratch, (std::vector<size_t>{99, 98})) << c.what;
  }
}

TEST(SerialisedBuilder, OffsetWidthGrowsWithTheWholeSize) {
  // A tuple of two strings: one offset, so the width is 1 while content plus one byte fits in
  // 255, and 2 from there.
  for (size_t content : {254u, 255u, 65533u, 65534u}) {
    std::string first(content - 2, 'x');
    first.push_back('\0');
    std::string out = build(Kind::Tuple, {{first, 1, false}, {std::string(1, '\0'), 1, false}});
    size_t width = out.size() - content;
    EXPECT_EQ(width, content < 255 ? 1u : content < 65534 ? 2u : 4u) << content;
    EXPECT_EQ(out[content], static_cast<char>(content - 1)) << content;  // low byte of the end
  }
}

TEST(SerialisedBuilder, NestsContainers) {
  // (1, ['a', 'bc'], 2.5): the array laid out by a builder of its own inside the tuple's.
  std::string out;
  SerialisedBuilder outer(out, Kind::Tuple);
  outer.add_member(u32(1), 4, true);
  SerialisedBuilder array(outer.begin_member(1), Kind::Array);
  array.add_member("a\0"s, 1, false);
  array.add_member("bc\0"s, 1, false);
  array.finish();
  outer.end_member(array.fixed());
  double d = 2.5;
  outer.add_member(std::string(reinterpret_cast<const char*>(&d), 8), 8, true);
  outer.finish();
  EXPECT_EQ(outer.alignment(), 8u);
  EXPECT_FALSE(outer.fixed());
  // The array's ends count from its own start; the tuple's one offset (the array's end, 11)
  // counts from the tuple's.
  EXPECT_EQ(out, u32(1) + "a\0bc\0\x02\x05"s + std::string(5, '\0') +
                     std::string(reinterpret_cast<const char*>(&d), 8) + "\x0b"s);

  Variant value = Variant::new_tuple({Variant::new_int32(1), Variant::new_strv({"a", "bc"}),
                                        Variant::new_double(2.5)});
  std::string stored(value.size(), '\0');
  value.store(stored.data());
  EXPECT_EQ(stored, out);
}

}  // namespace
}  // namespace yarvel
