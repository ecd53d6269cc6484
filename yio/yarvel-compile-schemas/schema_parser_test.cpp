/*
 * Feeds small schema documents to the parser and compares the error texts, tables, warnings and
 * serialised key records that come back. Most tests build a document from string helpers, run it
 * through parse() into a fresh state, and then look at the message or at the schemas left in that
 * state. The record tests go one step further and serialise the keys, since type, bytes and
 * alignment of a record matter as much as its value. The last test writes real files to a
 * temporary directory and drives the multi-file entry point, where order, reports and strictness
 * count.
 */
#include "yio/yarvel-compile-schemas/schema_parser.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "base/core/file.h"
#include <yarvel/core/variant_text.h>
#include "yio/strinfo.h"

namespace yarvel {
namespace {

// A stream whose text is kept in memory, for the messages the parser writes.
class MemoryStream {
 public:
  // The stream keeps the addresses of data_ and size_ and updates both members as it is flushed,
  // so an object must stay where it was built: a copy would share the stream and the buffer with
  // it.
  MemoryStream() : stream_(open_memstream(&data_, &size_)) {}
  ~MemoryStream() {
    // Closing comes first because it flushes and may still move the buffer; open_memstream leaves
    // the buffer itself to the caller, hence the free.
    std::fclose(stream_);
    std::free(data_);
  }
  std::FILE* get() const { return stream_; }
  std::string str() const {
    // data_ and size_ are only up to date after a flush. A later write may move the buffer, so the
    // text is returned as a copy.
    std::fflush(stream_);
    return std::string(data_, size_);
  }

 private:
  // Declared before stream_ on purpose: members are initialised in this order, and the null and
  // zero here must be in place before open_memstream gets the two addresses.
  char* data_ = nullptr;
  size_t size_ = 0;
  std::FILE* stream_;
};

// The outcome of one parse. The state holds a raw pointer to the stream inside `warnings`, so the
// two stay together in one object, which parse() puts on the heap and hands out by pointer.
struct Parsed {
  ParseState state;
  YError error;
  bool ok = false;
  MemoryStream warnings;

  // The error message without the document position in front.
  std::string message() const {
    std::string m = error.message;
    if (m.rfind("line ", 0) == 0) m = m.substr(m.find(": ") + 2);
    return m;
  }
};

// Options and the warning stream must be in the state before the document is parsed, as the
// callbacks read them from there. A failed parse is not rolled back, so after an error the tables
// may hold part of the document.
std::unique_ptr<Parsed> parse(const std::string& document, bool allow_any_name = false) {
  auto parsed = std::make_unique<Parsed>();
  parsed->state.allow_any_name = allow_any_name;
  parsed->state.warnings = parsed->warnings.get();
  parsed->ok = parse_yschema_document(parsed->state, document, &parsed->error);
  return parsed;
}

// One schema "s" (with a text domain) holding `body`.
std::string in_schema(const std::string& body) {
  // The attributes are in single quotes, which lets the callers write their documents without
  // escapes. The domain 'dom' is what makes l10n defaults acceptable here; a test of a missing
  // domain has to write out its own document.
  return "<schemalist gettext-domain='dom'><schema id='s'>" + body + "</schema></schemalist>";
}

// A key of `type` holding `body` besides its default.
std::string key(const std::string& type, const std::string& deflt, const std::string& body = "") {
  // The default always comes before `body`, so a range or choices in `body` meet a default that
  // has already been read. For the opposite order a test has to spell out the key itself.
  return in_schema("<key name='k' type='" + type + "'><default>" + deflt + "</default>" + body + "</key>");
}

// Enum 'e' has none=0 and some=1, flags 'f' has read=1 and write=2. Expected messages and record
// words further down depend on these nicks and numbers.
const char* ENUMS =
    "<enum id='e'><value nick='none' value='0'/><value nick='some' value='1'/></enum>"
    "<flags id='f'><value nick='read' value='1'/><value nick='write' value='2'/></flags>";

// The types stand in front of the schema because a key can only name an enum or flags type that is
// already defined. There is no gettext domain here, unlike in in_schema().
std::string with_enums(const std::string& schema_body) {
  return std::string("<schemalist>") + ENUMS + "<schema id='s'>" + schema_body + "</schema></schemalist>";
}

struct ErrorCase {
  std::string document;
  // Compared in full with Parsed::message(), so without the position.
  std::string message;
};

// Each document gets its own state, so no case sees schemas or types of another. The checks are
// non-fatal: one wrong case does not hide the rest, and the document is printed to tell which one
// it was.
void expect_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    auto parsed = parse(c.document);
    EXPECT_FALSE(parsed->ok) << c.document;
    EXPECT_EQ(parsed->message(), c.message) << c.document;
  }
}

TEST(SchemaDocument, ElementsOnlyWhereTheGrammarAllowsThem) {
  // Parsing ends at the first error, so what follows it in a document is not reached: with
  // "<range/>x" in a string key the range is refused before the stray "x" is seen. A missing
  // default, in contrast, can only be noticed when the key ends.
  expect_errors({
      {"<foo/>", "Element <foo> not allowed at the top level"},
      {"<schemalist><key name='a' type='s'/></schemalist>", "Element <key> not allowed inside <schemalist>"},
      {key("s", "''<b/>"), "Element <b> not allowed inside <default>"},
      {in_schema("<choices/>"), "Element <choices> not allowed inside <schema>"},
      {key("s", "''", "<choice value='a'/>"), "Element <choice> not allowed inside <key>"},
      {"<schemalist><enum id='e'><alias value='a' target='b'/></enum></schemalist>",
       "Element <alias> not allowed inside <enum>"},
      {"<schemalist>words</schemalist>", "text may not appear inside <schemalist>"},
      {key("s", "''", "<range/>x"), "<range> not allowed for keys of type 's'"},
      {key("i", "1", "<range>x</range>"), "text may not appear inside <range>"},
      {in_schema("<key name='k' type='s'><summary>s</summary></key>"), "element <default> is required in <key>"},
      {"<schemalist><schema/></schemalist>", "element 'schema' requires attribute 'id'"},
      {"<schemalist><schema id='a' colour='b'/></schemalist>", "attribute 'colour' invalid for element 'schema'"},
      {in_schema("<key name='k' type='s'><default>''</default><summary lang='x'/></key>"),
       "attribute 'lang' invalid for element 'summary'"},
  });
}

TEST(SchemaDocument, SkipsNamespacedNamesAndReadsCdataAsText) {
  // The element inside doc:note has no prefix of its own and is unknown to the grammar, so this
  // parses only if a skipped element takes its whole content with it. The CDATA section lets the
  // default hold a bare "<".
  auto parsed = parse(
      "<schemalist xmlns:doc='urn:doc'><doc:note><anything/></doc:note>"
      "<schema id='s' doc:x='1'><key name='k' type='s'><default><![CDATA['a<b']]></default>"
      "<summary>free <![CDATA[text]]></summary></key></schema></schemalist>");
  // Fatal, because the lookups below would throw if the schema or key were not there.
  ASSERT_TRUE(parsed->ok) << parsed->error.message;
  const KeyState& k = parsed->state.schema_table.at("s")->keys.at("k");
  // The quotes inside the CDATA section belong to the value syntax, so they are gone from the
  // string.
  EXPECT_EQ(k.default_value->get_string(), "a<b");
}

TEST(SchemaDocument, ErrorsCarryTheirPosition) {
  // The bad element is on the second line of the document, which is the line the message has to
  // name.
  auto parsed = parse("<schemalist>\n  <bad/>\n</schemalist>");
  ASSERT_FALSE(parsed->ok);
  // rfind with position 0 can only match at the very start, so this is a prefix test; the same
  // idiom is used for the report lines of the file test.
  EXPECT_EQ(parsed->error.message.rfind("line 2", 0), 0u) << parsed->error.message;
  // The kind of error is checked apart from its text, since callers can branch on it without
  // reading the message.
  EXPECT_TRUE(parsed->error.is(MarkupError::UnknownElement));
}

TEST(SchemaDocument, SchemaRelationsAreChecked) {
  // The schemas that the cases refer to: 'base' is plain, 'pathed' has a path and so can be
  // neither extended nor listed, and 'list' is a list of 'base'.
  const std::string base = "<schema id='base'/><schema id='pathed' path='/p/'/><schema id='list' list-of='base'/>";
  // The schema under test goes after these three, because a schema can only refer to schemas that
  // exist by then.
  auto doc = [&](const std::string& schema) { return "<schemalist>" + base + schema + "</schemalist>"; };
  // In the case with 'other', 'x' extends 'list', whose items are 'base', so the items of 'x'
  // would have to be 'base' or extend it. 'other' extends nothing and is refused;
  // AcceptedRelations has the counterpart that passes.
  expect_errors({
      {doc("<schema id='base'/>"), "<schema id='base'> already specified"},
      // The compiled file's list of schemas has the empty key.
      {doc("<schema id=''/>"), "<schema id=''>: an empty schema id is not permitted"},
      {doc("<schema id='x' extends='later'/><schema id='later'/>"),
       "<schema id='x'> extends not yet existing schema 'later'"},
      {doc("<schema id='x' list-of='nothing'/>"), "<schema id='x'> is list of not yet existing schema 'nothing'"},
      {doc("<schema id='x' list-of='pathed'/>"), "Can not be a list of a schema with a path"},
      {doc("<schema id='x' extends='pathed'/>"), "Can not extend a schema with a path"},
      {doc("<schema id='x' extends='base' list-of='base'/>"),
       "<schema id='x'> is a list, extending <schema id='base'> which is not a list"},
      {doc("<schema id='other'/><schema id='x' extends='list' list-of='other'/>"),
       "<schema id='x' list-of='other'> extends <schema id='list' list-of='base'> but 'other' does not "
       "extend 'base'"},
      {doc("<schema id='x' path='/a'/>"), "a path, if given, must begin and end with a slash"},
      {doc("<schema id='x' path='a/'/>"), "a path, if given, must begin and end with a slash"},
      {doc("<schema id='x' list-of='base' path='/a/'/>"), "the path of a list must end with ':/'"},
      // Extending a list without list-of makes a list: no keys, and the path ends in ":/".
      {doc("<schema id='x' extends='list' path='/x/'/>"), "the path of a list must end with ':/'"},
      {doc("<schema id='x' extends='list'><key name='k' type='s'><default>''</default></key></schema>"),
       "cannot add keys to a 'list-of' schema"},
      {"<schemalist><enum id='e'><value nick='ab' value='1'/></enum><enum id='e'/></schemalist>",
       "<enum id='e'> already specified"},
      {"<schemalist><flags id='f'><value nick='ab' value='1'/></flags><flags id='f'/></schemalist>",
       "<flags id='f'> already specified"},
  });
}

TEST(SchemaDocument, AcceptedRelations) {
  auto parsed = parse(
      "<schemalist><schema id='item'/><schema id='special' extends='item'/>"
      "<schema id='list' list-of='item'/>"
      "<schema id='sub' extends='list'/>"                          // takes over list-of 'item'
      "<schema id='narrow' extends='list' list-of='special'/>"    // 'special' extends 'item'
      "<enum id='s'><value nick='ab' value='1'/></enum>"          // own namespace
      "<schema id='old' path='/apps/old/'/></schemalist>");
  ASSERT_TRUE(parsed->ok) << parsed->error.message;
  const SchemaTable& table = parsed->state.schema_table;
  // 'sub' has no list-of attribute of its own; the value was taken from 'list' when 'sub' was
  // made.
  EXPECT_EQ(table.at("sub")->list_of, "item");
  EXPECT_EQ(table.at("narrow")->list_of, "special");
  // The link is the very object that the table owns, not a copy of it.
  EXPECT_EQ(table.at("sub")->extends, table.at("list").get());
  // The first argument is the schema that extends, the second the one it may descend from; the
  // next line makes sure that the relation does not hold the other way round.
  EXPECT_TRUE(is_subclass("narrow", "list", table));
  EXPECT_FALSE(is_subclass("list", "narrow", table));
  // The whole text is compared, so this also shows that the deprecated path is the only thing in
  // the document that draws a warning.
  EXPECT_EQ(parsed->warnings.str(),
            "warning: Schema 'old' has path '/apps/old/'.  Paths starting with '/apps/', '/desktop/' or "
            "'/system/' are deprecated.\n");
}

TEST(SchemaDocument, KeysChildrenAndOverridesAreChecked) {
  const std::string k = "<key name='k' type='i'><default>1</default></key>";
  // Three levels: 'base' defines key 'k' and child 'c', 'mid' overrides 'k', and 'leaf' gets the
  // body under test. The nearest 'k' above 'leaf' is therefore an override, while the key itself
  // is two steps up.
  auto family = [&](const std::string& child_body) {
    return "<schemalist><schema id='base'>" + k + "<child name='c' schema='x'/></schema>"
           "<schema id='mid' extends='base'><override name='k'>2</override></schema>"
           "<schema id='leaf' extends='mid'>" + child_body + "</schema></schemalist>";
  };
  // Children share the map of the keys under their name plus "/", so an override of 'c/' does find
  // an entry in 'base' and must still be refused because it is no key. The shadowing case names
  // 'base', where the key is defined, and not 'mid', which merely overrides it.
  expect_errors({
      {in_schema("<key name='Bad' type='s'><default>''</default></key>"),
       "invalid name 'Bad': names must begin with a lowercase letter"},
      {in_schema(k + k), "<key name='k'> already specified"},
      {family(k), "<key name='k'> shadows <key name='k'> in <schema id='base'>; use <override> to modify value"},
      {in_schema("<key name='k'><default>1</default></key>"),
       "exactly one of 'type', 'enum' or 'flags' must be specified as an attribute to <key>"},
      {with_enums("<key name='k' type='s' enum='e'><default>''</default></key>"),
       "exactly one of 'type', 'enum' or 'flags' must be specified as an attribute to <key>"},
      {in_schema("<key name='k' enum='nope'><default>''</default></key>"), "<enum id='nope'> not (yet) defined."},
      {in_schema("<key name='k' flags='nope'><default>[]</default></key>"), "<flags id='nope'> not (yet) defined."},
      {in_schema("<key name='k' type='a{vs}'><default>{}</default></key>"), "invalid YVariant type string 'a{vs}'"},
      // Any-type keys would take the type of whatever default or override comes.
      {in_schema("<key name='k' type='*'><default>1</default></key>"), "key type '*' is not a definite type"},
      {in_schema("<key name='k' type='a*'><default>['x']</default></key>"), "key type 'a*' is not a definite type"},
      {in_schema("<child name='c' schema='a'/><child name='c' schema='b'/>"), "<child name='c'> already specified"},
      {in_schema("<child name='C' schema='a'/>"), "invalid name 'C': names must begin with a lowercase letter"},
      {in_schema("<override name='k'>1</override>"), "<override> given but schema isn't extending anything"},
      {family("<override name='nope'>1</override>"), "no <key name='nope'> to override"},
      {family("<override name='c/'>'x'</override>"), "no <key name='c/'> to override"},
      {family("<override name='k'>3</override><override name='k'>4</override>"),
       "<override name='k'> already specified"},
  });

  // An override of a name that only an ancestor's own override defines.
  auto parsed = parse(family("<override name='k'>3</override>"));
  ASSERT_TRUE(parsed->ok) << parsed->error.message;
  // The entry is in the map of 'leaf' itself; the states of 'base' and 'mid' are separate ones.
  const KeyState& leaf = parsed->state.schema_table.at("leaf")->keys.at("k");
  EXPECT_TRUE(leaf.is_override);
  // The override element gives no type, so reading 3 as an int32 shows that the type came down
  // from the key in 'base'.
  EXPECT_EQ(leaf.default_value->get_int32(), 3);
}

TEST(SchemaDocument, AnyNameStillRefusesEmptyAndReservedNames) {
  // These names stay refused although any-name mode is on.
  for (const char* name : {".path", ".extends", ".list-of", ".gettext-domain"}) {
    auto parsed = parse(in_schema(std::string("<key name='") + name + "' type='s'><default>''</default></key>"), true);
    EXPECT_FALSE(parsed->ok);
    // Only the presence of the name is checked, so the wording around it is left open.
    EXPECT_NE(parsed->message().find(name), std::string::npos) << parsed->message();
    EXPECT_TRUE(parsed->error.is(MarkupError::InvalidContent));
  }
  EXPECT_FALSE(parse(in_schema("<key name='' type='s'><default>''</default></key>"), true)->ok);
  // A capital letter is refused in the normal mode (see 'Bad' above), so this passes only because
  // of the flag.
  auto parsed = parse(in_schema("<key name='Foo.Bar' type='s'><default>''</default></key>"), true);
  EXPECT_TRUE(parsed->ok) << parsed->error.message;
}

TEST(EnumDocument, MembersAreChecked) {
  // `kind` is used for both tags, "enum" or "flags", so one helper serves both types.
  auto members = [](const std::string& kind, const std::string& values) {
    return "<schemalist><" + kind + " id='t'>" + values + "</" + kind + "></schemalist>";
  };
  // The number is passed as text so that a case can give malformed or oversized ones.
  auto value = [](const std::string& nick, const std::string& number) {
    return "<value nick='" + nick + "' value='" + number + "'/>";
  };
  // One byte more than the 65 that are allowed.
  std::string long_nick(66, 'n');
  // The numbers sit just outside the limits: 2147483648 is one above the largest int32, 4294967296
  // one above the largest uint32. "01" is octal for 1 and so repeats the value 1, though the
  // message quotes it as written. 3 has two bits set. A flags member 0 is dropped, which leaves
  // that type without a value.
  expect_errors({
      {members("enum", value("a", "1")), "nick must be a minimum of 2 characters"},
      {members("enum", value("ab", "5x")), "invalid numeric value"},
      {members("enum", value("ab", "2147483648")), "invalid numeric value"},
      {members("enum", value("ab", " ")), "invalid numeric value"},
      {members("flags", value("ab", "-1")), "invalid numeric value"},
      {members("flags", value("ab", "4294967296")), "invalid numeric value"},
      {members("enum", value("ab", "1") + value("ab", "2")), "<value nick='ab'/> already specified"},
      {members("enum", value("ab", "1") + value("cd", "01")), "value='01' already specified"},
      {members("flags", value("ab", "3")), "flags values must have at most 1 bit set"},
      {members("enum", ""), "<enum> must contain at least one <value>"},
      {members("flags", value("ab", "0")), "<flags> must contain at least one <value>"},
      {members("enum", value(long_nick, "1")), "<value nick='" + long_nick + "'/> is longer than 65 bytes"},
  });
}

TEST(EnumDocument, NumbersInTheUsualNotations) {
  // A prefix 0x means hexadecimal and a leading 0 octal, so '0x10' is 16 and '010' is 8.
  // -2147483648 and 0x80000000 are the extremes that enum and flags values still accept, and an
  // empty value counts as 0.
  auto parsed = parse(
      "<schemalist><enum id='e'><value nick='hex' value='0x10'/><value nick='oct' value='010'/>"
      "<value nick='neg' value='-2147483648'/><value nick='empty' value=''/></enum>"
      "<flags id='f'><value nick='none' value='0'/><value nick='top' value='0x80000000'/></flags></schemalist>");
  ASSERT_TRUE(parsed->ok) << parsed->error.message;
  // Lookups work on the finished words, not on the builder that the type keeps while it is being
  // put together.
  auto words = [&](const EnumTable& table, const char* id) {
    return strinfo_builder_words(table.at(id)->strinfo);
  };
  std::vector<uint32_t> e = words(parsed->state.enum_table, "e");
  uint32_t number = 0;
  EXPECT_TRUE(strinfo_enum_from_string(e, "hex", &number));
  EXPECT_EQ(number, 16u);
  EXPECT_TRUE(strinfo_enum_from_string(e, "oct", &number));
  EXPECT_EQ(number, 8u);
  EXPECT_TRUE(strinfo_enum_from_string(e, "neg", &number));
  // Values are stored as unsigned 32-bit words, so -2147483648 comes back as its bit pattern.
  EXPECT_EQ(number, 0x80000000u);
  EXPECT_TRUE(strinfo_enum_from_string(e, "empty", &number));
  // `number` still held 0x80000000 from the lookup before, so the 0 was really written by this
  // one.
  EXPECT_EQ(number, 0u);
  // The flags member 0 is dropped.
  EXPECT_EQ(strinfo_enumerate_texts(words(parsed->state.flags_table, "f")), std::vector<std::string>{"top"});
}

TEST(KeyDocument, DefaultsRangesChoicesAndAliasesAreChecked) {
  // One byte over the limit, used both as a choice and as an alias.
  std::string long_text(66, 'c');
  // Aliases are not resolved while parsing: the default 'any' is refused even though 'any' is an
  // alias of the member 'some', and the alias 'many' may not point to the alias 'any'. The case
  // without a gettext domain writes out its document because in_schema() always sets one.
  expect_errors({
      {key("i", "11", "<range min='0' max='10'/>"), "<default> is not contained in the specified range"},
      {key("i", "1", "<range min='0' max='10'/><range/>"), "<range/> already specified for this key"},
      {key("i", "1", "<range min='5' max='1'/>"), "<range> specified minimum is greater than maxmimum"},
      {key("s", "'x'", "<choices><choice value='a'/></choices>"), "<default> contains string not in <choices>"},
      {key("i", "1", "<choices><choice value='a'/></choices>"), "<choices> not allowed for keys of type 'i'"},
      {key("as", "[]", "<choices><choice value='a'/></choices><choices/>"), "<choices> already specified for this key"},
      {key("s", "'a'", "<choices><choice value='a'/><choice value='a'/></choices>"), "<choice value='a'/> already given"},
      {key("s", "'a'", "<choices></choices>"), "<choices> must contain at least one <choice>"},
      {key("s", "'a'", "<choices><choice value='" + long_text + "'/></choices>"),
       "<choice value='" + long_text + "'/> is longer than 65 bytes"},
      {key("s", "'a'", "<aliases><alias value='b' target='a'/></aliases>"),
       "<aliases> can only be specified for keys with enumerated or flags types or after <choices>"},
      {key("s", "'a'", "<choices><choice value='a'/></choices><aliases/>"), "<aliases> must contain at least one <alias>"},
      {key("s", "'a'", "<choices><choice value='a'/></choices><aliases><alias value='a' target='a'/></aliases>"),
       "<alias value='a'/> given when <choice value='a'/> was already given"},
      {key("s", "'a'", "<choices><choice value='a'/></choices><aliases><alias value='b' target='c'/></aliases>"),
       "alias target 'c' is not in <choices>"},
      {key("s", "'a'",
           "<choices><choice value='a'/></choices><aliases><alias value='b' target='a'/><alias value='b' "
           "target='a'/></aliases>"),
       "<alias value='b'/> already specified"},
      {key("s", "'a'", "<choices><choice value='a'/></choices><aliases><alias value='b' target='a'/></aliases><aliases/>"),
       "<aliases> already specified for this key"},
      {key("s", "'a'",
           "<choices><choice value='a'/></choices><aliases><alias value='" + long_text + "' target='a'/></aliases>"),
       "<alias value='" + long_text + "'/> is longer than 65 bytes"},
      {with_enums("<key name='k' enum='e'><default>'other'</default></key>"),
       "<default> is not a valid member of the specified enumerated type"},
      {with_enums("<key name='k' enum='e'><default>'none'</default><choices/></key>"),
       "<choices> cannot be specified for keys tagged as having an enumerated type"},
      {with_enums("<key name='k' enum='e'><default>'none'</default><aliases><alias value='some' target='none'/></aliases></key>"),
       "<alias value='some'/> given when 'some' is already a member of the enumerated type"},
      {with_enums("<key name='k' enum='e'><default>'none'</default><aliases><alias value='any' target='some'/>"
                  "<alias value='many' target='any'/></aliases></key>"),
       "alias target 'any' is not in enumerated type"},
      {with_enums("<key name='k' flags='f'><default>['read', 'exec']</default></key>"),
       "<default> contains string not in the specified flags type"},
      {with_enums("<key name='k' enum='e'><aliases><alias value='any' target='some'/></aliases><default>'any'</default></key>"),
       "<default> is not a valid member of the specified enumerated type"},
      {in_schema("<key name='k' type='s'><default l10n='weekdays'>''</default></key>"),
       "unsupported l10n category: weekdays"},
      {"<schemalist><schema id='s'><key name='k' type='s'><default l10n='messages'>''</default></key></schema></schemalist>",
       "l10n requested, but no gettext domain given"},
      {in_schema("<key name='k' type='s'><default context='c'>''</default></key>"),
       "translation context given for  value without l10n enabled"},
  });
}

TEST(KeyDocument, ParseErrorsOfValuesComeFromTheValueParser) {
  // A string where an int32 is due, a negative bound for an unsigned byte, and an empty default
  // text: each fails while the text is turned into a value, before any rule of the schema is
  // applied to it.
  for (const std::string& document : {key("i", "'5'"), key("y", "1", "<range min='-1'/>"), key("i", "")}) {
    auto parsed = parse(document);
    EXPECT_FALSE(parsed->ok) << document;
    // Comparing the domain shows which component raised the error and leaves its wording free to
    // change. The enumerator passed in does not matter, as the domain belongs to the error type.
    EXPECT_EQ(parsed->error.domain, error_domain(VariantError())) << parsed->error.message;
  }
}

TEST(KeyDocument, ElementOrderInsideAKeyDoesNotMatter) {
  // The default is checked whenever a range or choices arrive after it, and vice versa.
  expect_errors({
      {in_schema("<key name='k' type='i'><range max='10'/><default>11</default></key>"),
       "<default> is not contained in the specified range"},
      {in_schema("<key name='k' type='s'><choices><choice value='a'/></choices><default>'b'</default></key>"),
       "<default> contains string not in <choices>"},
  });
  // The override brings no range of its own; 11 is measured against the 0 to 10 of the key in
  // 'base', and the message must then speak of the override and not of a default.
  auto parsed = parse(
      "<schemalist><schema id='base'><key name='k' type='i'><default>1</default><range min='0' max='10'/></key></schema>"
      "<schema id='s' extends='base'><override name='k'>11</override></schema></schemalist>");
  EXPECT_EQ(parsed->message(), "<override> is not contained in the specified range");
}

TEST(KeyDocument, ChoicesForStringsBelowArraysAndMaybes) {
  const std::string choices = "<choices><choice value='a'/><choice value='b'/></choices>";
  // The strings are looked for at any depth. "nothing" and the empty inner array hold no string,
  // so there is nothing in them that could break the rule.
  for (const auto& document : {key("ms", "nothing", choices), key("aas", "[['a'], [], ['b', 'a']]", choices),
                               key("mas", "just ['b']", choices)}) {
    auto parsed = parse(document);
    EXPECT_TRUE(parsed->ok) << document << ": " << parsed->error.message;
  }
  // 'a' is a choice and 'c' is not: one bad string is enough, wherever it sits in the nested
  // arrays.
  EXPECT_EQ(parse(key("aas", "[['a', 'c']]", choices))->message(), "<default> contains string not in <choices>");
}

// The record stored for key "k" of schema "s" in `document`, printed with annotations. Its
// bytes must be the normal form that the value library gives a tuple of the same items.
std::string record(const std::string& document) {
  auto parsed = parse(document);
  EXPECT_TRUE(parsed->ok) << parsed->error.message;
  // The fatal assertions of the test library only work in functions that return nothing, so the
  // early exit is written out; without it the lookup below could throw.
  if (!parsed->ok) return "";
  Variant value = key_state_serialise(parsed->state.schema_table.at("s")->keys.at("k"));
  // Taking the record apart and building a tuple from its items gives the reference: equal types
  // and bytes mean that padding and framing offsets of the record are right too, which the printed
  // text would not show.
  Variant rebuilt = Variant::new_tuple(value.children());
  EXPECT_EQ(value.type_string(), rebuilt.type_string());
  EXPECT_TRUE(std::ranges::equal(value.data(), rebuilt.data())) << document;
  // The annotations make types visible that the text alone would lose, such as "int64 -1" or "@as
  // []" for an empty array.
  return value.type_string() + " " + variant_print(value, true);
}

// A record is the default followed by tagged extras, and the cases show the tag bytes: 0x72 with a
// range, 0x6c with a translated default, 0x63 with choices, 0x65 for an enum key and 0x66 for a
// flags key. When a key has both, the translation comes before the choices.
TEST(KeyRecord, ShapesOfTheSerialisedRecord) {
  struct Case {
    std::string document;
    std::string expected;
  } cases[] = {
      {key("s", "'x'"), "(s) ('x',)"},
      {key("i", "5", "<range min='0' max='10'/>"), "(i(y(ii))) (5, (byte 0x72, (0, 10)))"},
      {key("y", "3", "<range/>"), "(y(y(yy))) (byte 0x03, (byte 0x72, (byte 0x00, byte 0xff)))"},
      {key("d", "0.5", "<range max='1'/>"), "(d(y(dd))) (0.5, (byte 0x72, (-inf, 1.0)))"},
      {in_schema("<key name='k' type='s'><default l10n='messages' context='ctx'>\n  'Hi'\n</default>"
                 "<choices><choice value='Hi'/></choices></key>"),
       "(s(y(ys))(yau)) ('Hi', (byte 0x6c, (byte 0x6d, \"ctx\\u0004'Hi'\")), (byte 0x63, [uint32 0, 6899967, "
       "4278190080]))"},
      {in_schema("<key name='k' type='s'><default l10n='time'>'x'</default></key>"),
       "(s(y(ys))) ('x', (byte 0x6c, (byte 0x74, \"'x'\")))"},
      {with_enums("<key name='k' enum='e'><default>'some'</default></key>"),
       "(s(yau)) ('some', (byte 0x65, [uint32 0, 1852796671, 4278190181, 1, 1836020735, 4278190181]))"},
      // Alignment and padding: a fixed record of 8-byte numbers, and a 1-byte default before
      // the 4-byte aligned words.
      {key("x", "-1", "<range min='-5'/>"),
       "(x(y(xx))) (int64 -1, (byte 0x72, (int64 -5, int64 9223372036854775807)))"},
      {with_enums("<key name='k' flags='f'><default>@as []</default></key>"),
       "(as(yau)) (@as [], (byte 0x66, [uint32 1, 1634038527, 4278190180, 2, 1769109503, 4278216052]))"},
      // Over 255 bytes the framing offset takes two bytes.
      {in_schema("<key name='k' type='s'><default l10n='messages'>'" + std::string(200, 'w') + "'</default></key>"),
       "(s(y(ys))) ('" + std::string(200, 'w') + "', (byte 0x6c, (byte 0x6d, \"'" + std::string(200, 'w') + "'\")))"},
  };
  for (const auto& c : cases) EXPECT_EQ(record(c.document), c.expected) << c.document;
}

// The state caches parsed values for texts that repeat, so the "1" read for key 'i' must not be
// handed to 'd' or 't'. Likewise '1' is a plain string for 's' but has to become just '1' for
// 'ms', which is read right after it.
TEST(KeyRecord, OneTextReadsAsTheTypeOfEachKey) {
  // The same default and bound texts in keys of different types give values of those types.
  auto parsed = parse(in_schema(
      "<key name='i' type='i'><default>1</default><range min='0' max='7'/></key>"
      "<key name='d' type='d'><default>1</default><range min='0' max='7'/></key>"
      "<key name='t' type='t'><default>1</default><range min='0' max='7'/></key>"
      "<key name='s' type='s'><default>'1'</default></key><key name='ms' type='ms'><default>'1'</default></key>"));
  ASSERT_TRUE(parsed->ok) << parsed->error.message;
  std::map<std::string, std::string> records;
  for (auto& [name, key] : parsed->state.schema_table.at("s")->keys)
    records[name] = variant_print(key_state_serialise(key), true);
  // Comparing whole maps also catches a key that is missing or one too many.
  EXPECT_EQ(records, (std::map<std::string, std::string>{
                         {"d", "(1.0, (byte 0x72, (0.0, 7.0)))"},
                         {"i", "(1, (byte 0x72, (0, 7)))"},
                         {"ms", "(just '1',)"},
                         {"s", "('1',)"},
                         {"t", "(uint64 1, (byte 0x72, (uint64 0, uint64 7)))"},
                     }));
}

TEST(KeyRecord, RecordsMadeTogetherAreTheRecordsMadeOneByOne) {
  // Keys of every record shape, one after another in one block: each record holds its own bytes
  // exactly, whatever the size and alignment of the records before it.
  std::string body =
      "<key name='a' type='y'><default>3</default></key>"
      "<key name='b' type='x'><default>-5</default><range min='-9' max='9'/></key>"
      "<key name='c' type='s'><default l10n='messages' context='ctx'>'hello'</default></key>"
      "<key name='d' type='s'><choices><choice value='x'/><choice value='yy'/></choices>"
      "<aliases><alias value='z' target='x'/></aliases><default>'yy'</default></key>"
      "<key name='e' type='(sd)'><default>('abc', 2.5)</default></key>"
      "<key name='f' type='q'><default>7</default><range/></key>"
      "<key name='g' type='as'><default>['" + std::string(300, 'v') + "']</default></key>"
      "<key name='h' type='b'><default>true</default></key>"
      "<child name='kid' schema='other'/>";
  // The document is parsed twice so that the two ways of serialising work on key states of their
  // own and neither can pick up a record made by the other.
  auto one_by_one = parse(in_schema(body));
  auto together = parse(in_schema(body));
  ASSERT_TRUE(one_by_one->ok) << one_by_one->error.message;
  ASSERT_TRUE(together->ok) << together->error.message;

  // Plain pointers are fine here: the states live in map nodes, which do not move, and nothing is
  // added to the map any more. The entry of the child 'kid' is among them.
  std::vector<KeyState*> keys;
  for (auto& entry : together->state.schema_table.at("s")->keys) keys.push_back(&entry.second);
  // Must run before the loop, so that the single calls on `other` below come after the records
  // were made together.
  key_state_serialise_all(keys);
  for (auto& [name, key] : one_by_one->state.schema_table.at("s")->keys) {
    KeyState& other = together->state.schema_table.at("s")->keys.at(name);
    Variant expected = key_state_serialise(key);
    Variant got = key_state_serialise(other);
    EXPECT_EQ(got.type_string(), expected.type_string()) << name;
    // The spans only view the bytes, so `expected` and `got` have to outlive them.
    std::span<const uint8_t> a = expected.data(), b = got.data();
    // Spans have no comparison operator; as vectors the bytes can be compared and are printed on a
    // mismatch.
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.end()), std::vector<uint8_t>(a.begin(), a.end())) << name;
    // Each record has to start at a multiple of 8 within the shared block. Key 'a' with its single
    // byte comes first, so the record after it only gets there if the gap is padded.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()) % 8, 0u) << name;
  }
}

TEST(KeyRecord, FlagsKeysKeepTheirTagWithChoicesAdded) {
  // An enum key refuses choices, but a flags key takes them: 'all' is added to the strings that
  // the key already has from 'f'.
  auto parsed = parse(with_enums(
      "<key name='k' flags='f'><default>['read']</default><choices><choice value='all'/></choices></key>"));
  ASSERT_TRUE(parsed->ok) << parsed->error.message;
  Variant value = key_state_serialise(parsed->state.schema_table.at("s")->keys.at("k"));
  // One tagged part only: the added choice goes into the words of the flags type and does not open
  // a second part.
  ASSERT_EQ(value.type_string(), "(as(yau))");
  Variant tagged = value.child(1);
  // The tag stays that of a flags key and does not turn into the one used for plain choices.
  EXPECT_EQ(tagged.child(0).get_byte(), 'f');
  // The members copied from the type come first, then the added choice.
  EXPECT_EQ(strinfo_enumerate_texts(tagged.child(1).get_uint32_array()),
            (std::vector<std::string>{"read", "write", "all"}));
}

TEST(KeyRecord, OverridesShareTheRangeAndStartWithoutTranslation) {
  // The default in 'base' is marked for translation and the override is not, so the two keys
  // differ in just that part of the record.
  auto parsed = parse(
      "<schemalist gettext-domain='d'><schema id='base'><key name='k' type='i'>"
      "<default l10n='messages'>1</default><range min='0' max='9'/></key></schema>"
      "<schema id='s' extends='base'><override name='k'>7</override></schema></schemalist>");
  ASSERT_TRUE(parsed->ok) << parsed->error.message;
  Variant value = key_state_serialise(parsed->state.schema_table.at("s")->keys.at("k"));
  // The range came along from 'base', while the translation part is absent: the new default 7 has
  // a text of its own and would need its own l10n attribute.
  EXPECT_EQ(variant_print(value, true), "(7, (byte 0x72, (0, 9)))");
}

TEST(SchemaFiles, ManyFilesAreTakenInOrderWithTheirReports) {
  // Enough files that they are read ahead of their turn: each schema extends the one of the file
  // before it, so each file must see all the files before it, and the reports come in file
  // order. Files 30 and 90 are bad, file 50 is not well-formed, file 70 cannot be read.
  std::string templ = std::filesystem::temp_directory_path().string() + "/schema-files-XXXXXX";
  // mkdtemp replaces the X's inside `templ` itself, so the directory name is only known after this
  // call. Without a directory nothing below makes sense, hence the fatal check.
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  std::string dir = templ;
  auto name = [&](int i) {
    char text[32];
    std::snprintf(text, sizeof text, "/f%03d.yschema.xml", i);
    return dir + text;
  };
  auto id = [](int i) { return "org.s" + std::to_string(i); };
  auto bad = [](int i) { return i == 30 || i == 50 || i == 70 || i == 90; };
  std::vector<std::string> files, expected_ids;
  for (int i = 0; i < 120; ++i) {
    // Added before the test for 70, so that the parser is asked for that file although it does not
    // exist.
    files.push_back(name(i));
    if (i == 70) continue;  // never written
    // Steps back to the nearest good file: 31 extends 29 and 91 extends 89, because the schemas of
    // bad files are not in the table. File 0 ends at -1 and extends nothing.
    int parent = i - 1;
    while (parent >= 0 && bad(parent)) --parent;
    std::string extends = parent >= 0 ? " extends='" + id(parent) + "'" : "";
    std::string body = "<key name='k" + std::to_string(i) + "' type='i'><default>" + std::to_string(i) +
                       "</default></key>";
    // Well-formed XML, but "nothing" is no int32 value.
    if (i == 30) body = "<key name='k' type='i'><default>nothing</default></key>";
    // 'k0' is defined in file 0 as an integer key, so the parser can only find it by following the
    // extensions from file 89 back through all the good files. The string then does not fit its
    // type.
    if (i == 90) body = "<override name='k0'>'text'</override>";
    std::string document =
        "<schemalist><schema id='" + id(i) + "'" + extends + ">" + body + "</schema></schemalist>";
    // Two elements are left open, so the error is found at the end of the document.
    if (i == 50) document = "<schemalist><schema id='" + id(i) + "'>";
    ASSERT_TRUE(file_set_contents(name(i), document, nullptr));
    if (!bad(i)) expected_ids.push_back(id(i));
  }

  MemoryStream err;
  // Not strict: a table comes back in spite of the four bad files.
  std::optional<SchemaTable> table = parse_yschema_files(files, false, false, err.get());
  ASSERT_TRUE(table);
  std::vector<std::string> lines;
  std::string text = err.str();
  // Takes what stands before each newline; an unfinished last line would be left out, and the
  // count below would not match.
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  // One line for each bad file and no other output.
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_EQ(lines[0].rfind(name(30) + ": line 1, column ", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1].rfind(name(50) + ": line 1, column ", 0), 0u) << lines[1];
  EXPECT_EQ(lines[2], "Failed to open file '" + name(70) + "': No such file or directory");
  EXPECT_EQ(lines[3].rfind(name(90) + ": line 1, column ", 0), 0u) << lines[3];
  // Index 2 is the unreadable file, whose line was compared in full above and has no such ending.
  for (int i : {0, 1, 3}) {
    const std::string tail = ".  This entire file has been ignored.";
    // The min keeps the start index from wrapping below zero: a line shorter than the tail is
    // compared as a whole and fails cleanly.
    EXPECT_EQ(lines[i].substr(lines[i].size() - std::min(lines[i].size(), tail.size())), tail) << lines[i];
  }
  std::vector<std::string> ids;
  for (const auto& entry : *table) ids.push_back(entry.first);
  // The ids were collected by number, but the table is ordered as strings, where "org.s10" comes
  // before "org.s2".
  std::sort(expected_ids.begin(), expected_ids.end());
  EXPECT_EQ(ids, expected_ids);
  EXPECT_EQ(table->at("org.s119")->extends_name, std::optional<std::string>("org.s118"));
  // File 90 was left out, so the schema of file 91 hangs on that of file 89.
  EXPECT_EQ(table->at("org.s91")->extends_name, std::optional<std::string>("org.s89"));
  EXPECT_TRUE(table->at("org.s119")->keys.count("k119"));

  // Strict: the first bad file ends the run, whatever files were read ahead of it.
  MemoryStream strict_err;
  // The result is none, not a table of the 30 good files that came before the bad one.
  EXPECT_FALSE(parse_yschema_files(files, true, false, strict_err.get()));
  std::string strict_text = strict_err.str();
  EXPECT_EQ(strict_text.rfind(name(30) + ": line 1, column ", 0), 0u) << strict_text;
  // The later bad files 50, 70 and 90 must stay silent, even if some of them were already read.
  EXPECT_EQ(std::count(strict_text.begin(), strict_text.end(), '\n'), 1) << strict_text;

  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace yarvel
