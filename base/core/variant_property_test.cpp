// Seeded random types and values: the text form and the serialised form give every value back.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <yarvel/core/variant.h>
#include <yarvel/core/variant_text.h>

namespace yarvel {
namespace {

// Draws a random type string, builds a random value of that type, and checks that the value
// survives a trip through another form. RandomValues supplies both halves: type() nests containers
// down to a depth, and value() walks the parsed type and fills every level. The tests print and
// parse, store and load, swap byte order twice, or damage the bytes and normalise them. Each test
// owns one generator with its own fixed seed, and every draw advances it, so adding or moving a
// draw changes all later rounds of that test.
class RandomValues {
 public:
  explicit RandomValues(uint32_t seed) : rng_(seed) {}

  // Uniform in 0 to n - 1. n must be at least 1, since for 0 the bound n - 1 wraps round to the
  // largest size_t.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  // Picks 0 to 12 are the basic letters and 13 to 17 the boxes and containers. At depth 0 only the
  // first 13 can come up, and each container asks for its contents at depth - 1, so the recursion
  // ends.
  std::string type(int depth) {
    static const char basic[] = "bynqiuxthdsog";
    size_t pick = below(depth > 0 ? 18 : 13);
    if (pick < 13) return std::string(1, basic[pick]);
    switch (pick) {
      case 13: return "v";
      case 14: return "a" + type(depth - 1);
      case 15: return "m" + type(depth - 1);
      case 16: {
        std::string t = "(";
        // Takes 0 to 3 members, so the empty tuple "()" comes up too.
        for (size_t n = below(4); n > 0; --n) t += type(depth - 1);
        return t + ")";
      }
      default:
        // The key is drawn from the basic letters alone, while the value may be any type one level
        // down.
        return "{" + std::string(1, basic[below(13)]) + type(depth - 1) + "}";
    }
  }

  std::string text() {
    // Pieces chosen to strain quoting and escaping: both quotes, the backslash, control
    // characters, UTF-8 of two and four bytes, and characters that mean something in the text
    // form. The "0" can land right after a control character, where an escape must not swallow it.
    static const char* pieces[] = {"a", "Z", " ", "'", "\"", "\\", "\n", "\t", "\x01", "\x7f", "\xc3\xa9",
                                   "\xf0\x9f\x98\x80", "}", "[", "<", "@", "0"};
    std::string s;
    for (size_t n = below(6); n > 0; --n) s += pieces[below(sizeof pieces / sizeof *pieces)];
    return s;
  }

  template <typename T>
  T integer() {
    // The limits and the values 0 to 2 each get a quarter of the draws, because a uniform draw
    // over 64 bits would hardly ever hit them. The last case keeps the low bits of such a draw.
    switch (below(4)) {
      case 0: return std::numeric_limits<T>::min();
      case 1: return std::numeric_limits<T>::max();
      case 2: return static_cast<T>(below(3));
      default: return static_cast<T>(std::uniform_int_distribution<uint64_t>()(rng_));
    }
  }

  // depth counts only the boxes still allowed, as the other containers are already bounded by the
  // type string and pass it on unchanged.
  Variant value(const VariantType& t, int depth = 3) {
    switch (t.letter()) {
      case 'b': return Variant::new_boolean(below(2));
      case 'y': return Variant::new_byte(integer<uint8_t>());
      case 'n': return Variant::new_int16(integer<int16_t>());
      case 'q': return Variant::new_uint16(integer<uint16_t>());
      case 'i': return Variant::new_int32(integer<int32_t>());
      case 'u': return Variant::new_uint32(integer<uint32_t>());
      case 'x': return Variant::new_int64(integer<int64_t>());
      case 't': return Variant::new_uint64(integer<uint64_t>());
      case 'h': return Variant::new_handle(integer<int32_t>());
      case 'd': {
        // Includes negative zero, the smallest subnormal, the largest finite double and both
        // infinities. There is no NaN, which does not compare equal to itself as a double.
        static const double doubles[] = {0.0, -0.0, 1.0, -2.5, 0.1, 1e100, 1e-300, 5e-324, 1.7976931348623157e308,
                                         HUGE_VAL, -HUGE_VAL, 123456789.0, 3.0e21};
        return Variant::new_double(doubles[below(sizeof doubles / sizeof *doubles)]);
      }
      case 's': return Variant::new_string(text());
      case 'o': {
        static const char* paths[] = {"/", "/a", "/a/b_c/D9"};
        return Variant::new_object_path(paths[below(3)]);
      }
      // One signature in three is empty; the others hold a single complete type.
      case 'g': return Variant::new_signature(below(3) ? type(2) : "");
      case 'v': {
        // With no depth left the inner type is a basic letter, which cannot be another box.
        // Starting from 3, at most four boxes sit inside one another.
        VariantType inner(type(depth > 0 ? 2 : 0));
        return Variant::new_variant(value(inner, depth - 1));
      }
      case 'm':
        // An empty maybe holds no child to take a type from, so the element type is passed
        // explicitly, as it is for arrays that may be empty.
        if (below(3) == 0) return Variant::new_maybe(t.element(), std::nullopt);
        return Variant::new_maybe(t.element(), value(t.element(), depth));
      case 'a': {
        std::vector<Variant> elements;
        for (size_t n = below(4); n > 0; --n) elements.push_back(value(t.element(), depth));
        return Variant::new_array(t.element(), elements);
      }
      case '(': {
        std::vector<Variant> items;
        for (const VariantType& item : t.items()) items.push_back(value(item, depth));
        return Variant::new_tuple(items);
      }
      default:
        // C++ leaves the order of these two draws open, so one seed may give different entries
        // under different compilers.
        return Variant::new_dict_entry(value(t.key(), depth), value(t.value(), depth));
    }
  }

  std::mt19937& rng() { return rng_; }

 private:
  std::mt19937 rng_;
};

constexpr int ROUNDS = 3000;

TEST(VariantProperty, AnnotatedPrintParsesBackWithoutType) {
  RandomValues random(1);
  for (int round = 0; round < ROUNDS; ++round) {
    Variant value = random.value(VariantType(random.type(3)));
    std::string text = variant_print(value, true);
    YError error;
    auto parsed = forward_error(variant_parse(text, nullptr), &error);
    ASSERT_TRUE(parsed) << value.type_string() << ": " << text << ": " << error.message;
    // Types are compared as well as values, so a number that comes back with another width is
    // reported by its type.
    EXPECT_EQ(parsed->type_string(), value.type_string()) << text;
    EXPECT_EQ(*parsed, value) << text << " reads as " << variant_print(*parsed, true);
  }
}

TEST(VariantProperty, PlainPrintParsesBackWithTheType) {
  RandomValues random(2);
  for (int round = 0; round < ROUNDS; ++round) {
    VariantType type(random.type(3));
    // The search covers the whole type string, so a box nested deep inside, as in a{sv}, skips the
    // round as well.
    if (type.str().find('v') != std::string::npos) continue;  // boxed values need their annotations
    Variant value = random.value(type);
    std::string text = variant_print(value, false);
    YError error;
    auto parsed = forward_error(variant_parse(text, &type), &error);
    ASSERT_TRUE(parsed) << type.str() << ": " << text << ": " << error.message;
    EXPECT_EQ(*parsed, value) << text;
  }
}

TEST(VariantProperty, StoredBytesReadBack) {
  RandomValues random(3);
  for (int round = 0; round < ROUNDS; ++round) {
    Variant value = random.value(VariantType(random.type(3)));
    // store() is handed a bare pointer, so the buffer must already have the full serialised size.
    std::string buffer(value.size(), '\0');
    value.store(buffer.data());
    auto read = Variant::from_bytes(value.type(), Bytes::take(std::move(buffer)));
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->is_normal_form()) << variant_print(value, true);
    EXPECT_EQ(*read, value);
    EXPECT_EQ(variant_print(*read, true), variant_print(value, true));
    // A fatal check, because the loop below uses one index for both values.
    ASSERT_EQ(read->n_children(), value.n_children());
    for (size_t i = 0; i < value.n_children(); ++i) EXPECT_EQ(read->child(i), value.child(i));
  }
}

TEST(VariantProperty, SwappingTwiceIsTheIdentity) {
  RandomValues random(4);
  for (int round = 0; round < ROUNDS; ++round) {
    Variant value = random.value(VariantType(random.type(3)));
    Variant swapped = value.byteswap();
    // The first swap alone must keep type, size and normal form; only the numbers change, as when
    // the uint16 0x0102 becomes 0x0201.
    EXPECT_EQ(swapped.type(), value.type());
    EXPECT_EQ(swapped.size(), value.size());
    EXPECT_TRUE(swapped.is_normal_form());
    EXPECT_EQ(swapped.byteswap(), value) << variant_print(value, true);
  }
}

TEST(VariantProperty, NormalFormOfDamagedBytesIsStable) {
  RandomValues random(5);
  for (int round = 0; round < ROUNDS; ++round) {
    Variant value = random.value(VariantType(random.type(3)));
    std::string bytes(reinterpret_cast<const char*>(value.data().data()), value.size());
    // Flip, drop or add a few bytes.
    for (size_t n = 1 + random.below(3); n > 0; --n) {
      size_t what = random.below(3);
      // The mask runs from 1 to 255 and is never 0, so a flip really changes the byte. Flips and
      // drops are passed over when no bytes are left.
      if (what == 0 && !bytes.empty()) bytes[random.below(bytes.size())] ^= static_cast<char>(1 + random.below(255));
      if (what == 1 && !bytes.empty()) bytes.erase(random.below(bytes.size()), 1);
      // Position size() is allowed here, which appends the byte at the end.
      if (what == 2) bytes.insert(random.below(bytes.size() + 1), 1, static_cast<char>(random.below(256)));
    }
    auto damaged = Variant::from_bytes(value.type(), Bytes::take(std::move(bytes)));
    // Damaged bytes must still load: the damage shows up in what is read, not as a failure to make
    // the value.
    ASSERT_TRUE(damaged);
    std::string text = variant_print(*damaged, true);  // reads without going out of bounds
    Variant normal = damaged->normal_form();
    EXPECT_EQ(*damaged, normal);
    // Copies the bytes because normal is compared again below.
    auto again = Variant::from_bytes(value.type(), Bytes::copy(normal.data()));
    EXPECT_TRUE(again->is_normal_form()) << text;
    EXPECT_EQ(again->normal_form(), normal);
    // The damaged value and its normal form must print alike, so normalising may change the bytes
    // but not what a reader sees.
    EXPECT_EQ(variant_print(*again, true), text);
    EXPECT_EQ(variant_print(normal, true), text);
  }
}

}  // namespace
}  // namespace yarvel
