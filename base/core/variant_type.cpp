/*
 * Turns type strings into trees of shared nodes and answers questions about types from those
 * trees. The recursive parser takes leaf nodes from a fixed table and builds containers from their
 * children upwards; one last step then derives size, alignment, depth and definiteness, so parsed
 * and composed types follow the same rules. Whole strings longer than one character go through a
 * per-thread cache. The public class holds one node: its methods read stored fields or follow
 * children, while equality and hashing rest on the type string.
 */
#include <yarvel/core/variant_type.h>

#include <array>
#include <unordered_map>

#include "base/core/log.h"
#include "base/core/variant_serialised.h"

namespace yarvel {

namespace detail {
namespace {

// v and * are left out because these letters are also the ones allowed as a dictionary key; the
// parser still treats both as leaves.
constexpr std::string_view BASIC_LETTERS = "bynqiuxthdsog";

bool is_basic_letter(char c) { return c != 0 && BASIC_LETTERS.find(c) != std::string_view::npos; }

// A fixed_size of 0 means that the size varies from value to value, not that values are empty.
TypeRef make_basic(char letter) {
  auto node = std::make_shared<TypeNode>();
  node->str.assign(1, letter);
  node->letter = letter;
  switch (letter) {
    case 'b': case 'y': node->fixed_size = 1; node->alignment = 1; break;
    case 'n': case 'q': node->fixed_size = 2; node->alignment = 2; break;
    case 'i': case 'u': case 'h': node->fixed_size = 4; node->alignment = 4; break;
    case 'x': case 't': case 'd': node->fixed_size = 8; node->alignment = 8; break;
    case 's': case 'o': case 'g': node->fixed_size = 0; node->alignment = 1; break;
    case 'v': node->fixed_size = 0; node->alignment = 8; break;
    case '*': node->definite = false; break;
    default: return nullptr;
  }
  return node;
}

// Indexed by character, with null where the character is no leaf type, so a lookup doubles as a
// validity test. The index must stay below 128. The nodes are made once and shared, which lets
// subtype() settle equal leaves by pointer.
const std::array<TypeRef, 128>& basic_nodes() {
  static const std::array<TypeRef, 128> nodes = [] {
    std::array<TypeRef, 128> all;
    for (char c : std::string_view("bynqiuxthdsogv*")) all[static_cast<unsigned char>(c)] = make_basic(c);
    return all;
  }();
  return nodes;
}

// Fills the derived fields of a composed node from its letter and children.
TypeRef finish(std::shared_ptr<TypeNode> node) {
  size_t depth = 0;
  for (const TypeRef& child : node->children) {
    if (!child->definite) node->definite = false;
    depth = std::max(depth, child->depth);
  }
  node->depth = depth + 1;
  if (node->letter == 'a' || node->letter == 'm') {
    // An array or maybe aligns as its element does and has a varying size: ai gets alignment 4 and
    // size 0.
    node->alignment = node->children[0]->alignment;
    node->fixed_size = 0;
    return node;
  }
  // Tuples and dictionary entries.
  size_t alignment = 1;
  size_t offset = 0;
  bool fixed = true;
  for (const TypeRef& child : node->children) {
    alignment = std::max(alignment, child->alignment);
    if (child->fixed_size == 0) {
      fixed = false;
    } else {
      // Rounds the offset up to the child's alignment, which must be a power of two for the mask
      // to work. In (yi), y ends at 1, (1 + 3) & ~3 gives 4, and i ends at 8.
      offset = (offset + child->alignment - 1) & ~(child->alignment - 1);
      offset += child->fixed_size;
    }
  }
  node->alignment = alignment;
  if (fixed && node->definite) {
    // The end is padded to a multiple of the alignment: (iy) ends at 5 and becomes 8. The empty
    // tuple takes size 1, because 0 already stands for a varying size.
    offset = (offset + alignment - 1) & ~(alignment - 1);
    node->fixed_size = offset == 0 ? 1 : offset;
  }
  return node;
}

// Parses one complete type at text[pos]; advances pos. Null when none is valid there.
TypeRef build(std::string_view text, size_t& pos, size_t depth) {
  if (pos >= text.size()) return nullptr;
  char c = text[pos];
  if (is_basic_letter(c) || c == 'v' || c == '*') {
    ++pos;
    return basic_nodes()[static_cast<unsigned char>(c)];
  }
  // Bounds the recursion, so a long run of brackets cannot exhaust the stack. Leaves have returned
  // above, so a leaf may still sit inside VARIANT_MAX_DEPTH containers.
  if (depth >= VARIANT_MAX_DEPTH) return nullptr;
  auto node = std::make_shared<TypeNode>();
  node->letter = c;
  size_t start = pos;
  if (c == 'a' || c == 'm') {
    ++pos;
    TypeRef element = build(text, pos, depth + 1);
    if (!element) return nullptr;
    node->children.push_back(std::move(element));
  } else if (c == '(') {
    ++pos;
    while (true) {
      // Text that ends before the closing bracket is refused; "()" leaves the loop at once with no
      // children.
      if (pos >= text.size()) return nullptr;
      if (text[pos] == ')') break;
      TypeRef item = build(text, pos, depth + 1);
      if (!item) return nullptr;
      node->children.push_back(std::move(item));
    }
    ++pos;
  } else if (c == '{') {
    ++pos;
    // The key is looked up, not parsed, so containers, v and * are refused: {sv} passes, {vs} and
    // {asv} do not.
    if (pos >= text.size() || !is_basic_letter(text[pos])) return nullptr;
    node->children.push_back(basic_nodes()[static_cast<unsigned char>(text[pos])]);
    ++pos;
    TypeRef value = build(text, pos, depth + 1);
    if (!value) return nullptr;
    node->children.push_back(std::move(value));
    // Exactly one value follows the key, so {svs} fails here.
    if (pos >= text.size() || text[pos] != '}') return nullptr;
    ++pos;
  } else {
    return nullptr;
  }
  node->str.assign(text.substr(start, pos - start));
  return finish(std::move(node));
}

}  // namespace

// Null unless the text is exactly one complete type. A single character is answered from the
// table: "i" has a node, "(" has none.
TypeRef type_node_parse(std::string_view text) {
  if (text.size() == 1) {
    unsigned char c = static_cast<unsigned char>(text[0]);
    return c < 128 ? basic_nodes()[c] : nullptr;
  }
  // Types repeat a lot (every boxed value of a table file names its type); a small cache keeps
  // reading them cheap. It is emptied when full so hostile input cannot grow it without bound.
  thread_local std::unordered_map<std::string, TypeRef> cache;
  auto found = cache.find(std::string(text));
  if (found != cache.end()) return found->second;
  size_t pos = 0;
  TypeRef node = build(text, pos, 0);
  // Leftover text means more than one type, as in "ii". Failures are not cached and are parsed
  // again each time.
  if (!node || pos != text.size()) return nullptr;
  // Clearing drops just the cache's own references; nodes already handed out live on through their
  // shared pointers.
  if (cache.size() >= 1024) cache.clear();
  cache.emplace(std::string(text), node);
  return node;
}

// Returns a reference, so characters above 127 need a static null to refer to. Other characters
// that are no leaf type give a null table entry.
const TypeRef& type_node_basic(char letter) {
  static const TypeRef none;
  unsigned char c = static_cast<unsigned char>(letter);
  return c < 128 ? basic_nodes()[c] : none;
}

// The string is spelled just as the parser would read it, because equality and hashing work on it.
// The element must not be null.
TypeRef type_node_array(const TypeRef& element) {
  auto node = std::make_shared<TypeNode>();
  node->letter = 'a';
  node->str = "a" + element->str;
  node->children.push_back(element);
  return finish(std::move(node));
}

TypeRef type_node_maybe(const TypeRef& element) {
  auto node = std::make_shared<TypeNode>();
  node->letter = 'm';
  node->str = "m" + element->str;
  node->children.push_back(element);
  return finish(std::move(node));
}

TypeRef type_node_tuple(const std::vector<TypeRef>& items) {
  auto node = std::make_shared<TypeNode>();
  node->letter = '(';
  node->str = "(";
  for (const TypeRef& item : items) node->str += item->str;
  node->str += ")";
  node->children = items;
  return finish(std::move(node));
}

TypeRef type_node_dict_entry(const TypeRef& key, const TypeRef& value) {
  auto node = std::make_shared<TypeNode>();
  node->letter = '{';
  node->str = "{" + key->str + value->str + "}";
  node->children = {key, value};
  return finish(std::move(node));
}

}  // namespace detail

namespace {

// The relation is one-way: * matches one whole type, and just on the pattern's side. So as fits
// a*, but a* does not fit as, and (is) does not fit (*) because the child counts differ.
bool subtype(const detail::TypeNode* type, const detail::TypeNode* pattern) {
  if (type == pattern || pattern->letter == '*') return true;
  if (type->letter != pattern->letter) return false;
  if (type->children.size() != pattern->children.size()) return false;
  for (size_t i = 0; i < type->children.size(); ++i) {
    if (!subtype(type->children[i].get(), pattern->children[i].get())) return false;
  }
  return true;
}

detail::TypeRef checked_node(std::string_view text) {
  detail::TypeRef node = detail::type_node_parse(text);
  if (!node) {
    // The precision bounds the output, since a string_view need not end in NUL.
    log_printf(LOG_DOMAIN_CORE, LOG_LEVEL_ERROR, "invalid type string '%.*s'",
               static_cast<int>(text.size()), text.data());
  }
  return node;
}

}  // namespace

bool VariantType::string_is_valid(std::string_view text) {
  return detail::type_node_parse(text) != nullptr;
}

// Zero cannot be mistaken for a length, as a type has at least one letter. The position is dropped
// on failure because the parser may have advanced before giving up, as it does on "(i".
size_t VariantType::string_scan(std::string_view text) {
  size_t pos = 0;
  return detail::build(text, pos, 0) ? pos : 0;
}

Result<VariantType> VariantType::parse(std::string_view text) {
  detail::TypeRef node = detail::type_node_parse(text);
  if (!node) {
    YError error;
    set_error(&error, VariantError::Parse, "invalid type string '" + std::string(text) + "'");
    return error;
  }
  return VariantType(std::move(node));
}

VariantType::VariantType(const char* text) : node_(checked_node(text)) {}
VariantType::VariantType(std::string_view text) : node_(checked_node(text)) {}

VariantType VariantType::array_of(const VariantType& element) {
  return VariantType(detail::type_node_array(element.node_));
}

VariantType VariantType::maybe_of(const VariantType& element) {
  return VariantType(detail::type_node_maybe(element.node_));
}

VariantType VariantType::tuple_of(std::span<const VariantType> items) {
  std::vector<detail::TypeRef> nodes;
  nodes.reserve(items.size());
  for (const VariantType& item : items) nodes.push_back(item.node_);
  return VariantType(detail::type_node_tuple(nodes));
}

VariantType VariantType::dict_entry_of(const VariantType& key, const VariantType& value) {
  if (!key.is_basic()) {
    log_printf(LOG_DOMAIN_CORE, LOG_LEVEL_ERROR, "dictionary entry key of type '%s' is not basic",
               key.str().c_str());
  }
  return VariantType(detail::type_node_dict_entry(key.node_, value.node_));
}

const std::string& VariantType::str() const { return node_->str; }
char VariantType::letter() const { return node_->letter; }
bool VariantType::is_definite() const { return node_->definite; }
bool VariantType::is_basic() const { return detail::is_basic_letter(node_->letter); }
// v counts as a container although the parser reads it as a leaf; * is neither basic nor a
// container.
bool VariantType::is_container() const {
  char c = node_->letter;
  return c == 'v' || c == 'a' || c == 'm' || c == '(' || c == '{';
}
bool VariantType::is_variant() const { return node_->letter == 'v'; }
bool VariantType::is_array() const { return node_->letter == 'a'; }
bool VariantType::is_maybe() const { return node_->letter == 'm'; }
bool VariantType::is_tuple() const { return node_->letter == '('; }
bool VariantType::is_dict_entry() const { return node_->letter == '{'; }
bool VariantType::is_dictionary() const {
  // children[0] exists here, since array nodes are made with their element.
  return node_->letter == 'a' && node_->children[0]->letter == '{';
}

bool VariantType::is_subtype_of(const VariantType& pattern) const {
  return subtype(node_.get(), pattern.node_.get());
}

VariantType VariantType::element() const {
  // For a type of another kind the check hands back the type itself, so the result alone does not
  // show the misuse.
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, is_array() || is_maybe(), *this);
  return VariantType(node_->children[0]);
}

size_t VariantType::n_items() const {
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, is_tuple() || is_dict_entry(), 0);
  return node_->children.size();
}

VariantType VariantType::item(size_t index) const {
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, (is_tuple() || is_dict_entry()) && index < node_->children.size(),
                       *this);
  return VariantType(node_->children[index]);
}

std::vector<VariantType> VariantType::items() const {
  // Declared ahead of the check, which returns it empty for a type without items.
  std::vector<VariantType> result;
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, is_tuple() || is_dict_entry(), result);
  for (const detail::TypeRef& child : node_->children) result.push_back(VariantType(child));
  return result;
}

VariantType VariantType::key() const {
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, is_dict_entry(), *this);
  return VariantType(node_->children[0]);
}

VariantType VariantType::value() const {
  Y_RETURN_VAL_IF_FAIL(LOG_DOMAIN_CORE, is_dict_entry(), *this);
  return VariantType(node_->children[1]);
}

size_t VariantType::fixed_size() const { return node_->fixed_size; }
size_t VariantType::alignment() const { return node_->alignment; }

// Equal types can have distinct nodes, for instance when parsed on two threads or composed by
// hand, so the string decides when the pointers differ.
bool VariantType::operator==(const VariantType& other) const {
  return node_ == other.node_ || node_->str == other.node_->str;
}

// Hashes the same string that operator== compares, so equal types with distinct nodes get equal
// hashes.
size_t VariantType::hash() const { return std::hash<std::string>()(node_->str); }

}  // namespace yarvel
