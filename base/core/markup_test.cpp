/*
 * Runs the markup parser and its attribute collector on small documents held in the tests and
 * compares what they report, word for word. Most parser tests go through Recorder, which turns
 * each callback into a line of text, so one comparison checks order, nesting, attributes and
 * merged text together. Tests about failures install callbacks that refuse a chosen event, or feed
 * a broken document, and check the error's kind and its message. Where state between calls
 * matters, a test holds a MarkupContext itself instead of calling markup_parse. The collector
 * tests mostly pass hand-made attribute lists, and the last one joins both halves by collecting
 * inside a start_element callback.
 */
#include "base/core/markup.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <string>
#include <vector>

using namespace yarvel;

namespace {

// Puts "/" before each open element, outermost first: b inside a gives "/a/b", and an empty stack
// gives "".
std::string join_stack(const MarkupContext& c) {
  std::string out;
  for (const std::string& e : c.element_stack()) out += "/" + e;
  return out;
}

// Records every event as one line: "start NAME STACK parent=P a=v ...", "text 'T' STACK",
// "end NAME STACK".
struct Recorder {
  // Grows with each parse made through this recorder; nothing here clears it, so a test that
  // reuses a recorder clears it itself before comparing.
  std::vector<std::string> events;

  // The callbacks hold a pointer to this recorder, so it must stay in place and outlive any
  // context built from them. They accept each event, so a parse that fails with them was stopped
  // by the parser itself.
  MarkupCallbacks callbacks() {
    MarkupCallbacks cb;
    cb.start_element = [this](MarkupContext& c, std::string_view name, MarkupAttributes attrs, YError*) {
      // The names and values are copied into strings because the views end with the call. A
      // top-level element has no parent and is written as "parent=-".
      std::string line = "start " + std::string(name) + " " + join_stack(c) + " parent=" +
                         std::string(c.parent().value_or("-"));
      for (const MarkupAttribute& a : attrs) line += " " + std::string(a.name) + "=" + std::string(a.value);
      events.push_back(line);
      return true;
    };
    cb.end_element = [this](MarkupContext& c, std::string_view name, YError*) {
      events.push_back("end " + std::string(name) + " " + join_stack(c));
      return true;
    };
    cb.text = [this](MarkupContext& c, std::string_view text, YError*) {
      events.push_back("text '" + std::string(text) + "' " + join_stack(c));
      return true;
    };
    return cb;
  }

  bool parse(std::string_view doc, unsigned flags, YError* error = nullptr) {
    return markup_parse(doc, callbacks(), flags, error);
  }
};

using Events = std::vector<std::string>;

TEST(MarkupParser, ReportsElementsWithStackAndParent) {
  Recorder r;
  // The newlines after the XML declaration and after </a> lie outside the document element, so no
  // text event is expected for them. The empty tag <b/> still yields both a start and an end.
  ASSERT_TRUE(r.parse("<?xml version='1.0'?>\n<a x='1' y=\"&lt;2&gt;\"><b/><c>hi</c></a>\n", MARKUP_NONE));
  EXPECT_EQ(r.events, (Events{
                          "start a /a parent=- x=1 y=<2>",
                          "start b /a/b parent=a",
                          "end b /a/b",
                          "start c /a/c parent=a",
                          "text 'hi' /a/c",
                          "end c /a/c",
                          "end a /a",
                      }));
}

TEST(MarkupParser, MergesTextBetweenTwoTagsIntoOneCall) {
  Recorder r;
  // The run before <b/> reaches the parser as plain characters, an entity, a CDATA section, a
  // comment and a character reference (&#x41; is "A"). One text event must hold it all, with the
  // comment gone and the whitespace kept.
  ASSERT_TRUE(r.parse("<a>\n  one &amp; <![CDATA[<two>]]><!-- gone -->&#x41;\n<b/>tail</a>",
                      MARKUP_CDATA_AS_TEXT));
  EXPECT_EQ(r.events, (Events{
                          "start a /a parent=-",
                          "text '\n  one & <two>A\n' /a",
                          "start b /a/b parent=a",
                          "end b /a/b",
                          "text 'tail' /a",
                          "end a /a",
                      }));
}

TEST(MarkupParser, MergesTextAcrossFedChunks) {
  const std::string doc = "<a>some long text</a>";
  Recorder r;
  MarkupContext context(r.callbacks(), MARKUP_NONE);
  // Feeds the 21 bytes one at a time, so tags and text are both cut at each possible place. The
  // view points at the loop's own c, which is gone after the turn, so the parser has to take what
  // it needs before parse() returns.
  for (char c : doc) ASSERT_TRUE(context.parse(std::string_view(&c, 1), nullptr));
  ASSERT_TRUE(context.end_parse(nullptr));
  EXPECT_EQ(r.events, (Events{"start a /a parent=-", "text 'some long text' /a", "end a /a"}));
}

TEST(MarkupParser, CdataIsDroppedUnlessDeliveredAsText) {
  Recorder plain;
  ASSERT_TRUE(plain.parse("<a>x<![CDATA[<y>]]></a>", MARKUP_NONE));
  // Index 1 is the text, since index 0 is the start of a.
  EXPECT_EQ(plain.events[1], "text 'x' /a");

  Recorder cdata;
  // Of the three closing brackets the first is content and the other two belong to the "]]>" that
  // ends the section, so the text ends in "]". The "<" and "&" inside are plain characters.
  ASSERT_TRUE(cdata.parse("<a><![CDATA[<y> & ]]]></a>", MARKUP_CDATA_AS_TEXT));
  EXPECT_EQ(cdata.events[1], "text '<y> & ]' /a");
}

TEST(MarkupParser, SkipsPrefixedElementsWithTheirContentAndPrefixedAttributes) {
  // The skipped element holds an unprefixed child and text of its own, which must vanish with it.
  // The c that follows must again have a as its parent, which shows that the skipped part left
  // nothing on the stack.
  const char* doc =
      "<a xmlns:doc='urn:d' doc:x='1' k='v'>"
      "<doc:doc><b>never</b>also never<doc:inner/></doc:doc>"
      "<c/></a>";
  Recorder skip;
  ASSERT_TRUE(skip.parse(doc, MARKUP_SKIP_PREFIXED_NAMES));
  EXPECT_EQ(skip.events, (Events{
                             "start a /a parent=- k=v",
                             "start c /a/c parent=a",
                             "end c /a/c",
                             "end a /a",
                         }));

  Recorder keep;
  ASSERT_TRUE(keep.parse(doc, MARKUP_NONE));
  // Without the flag a prefix is just part of the name, and the attributes come in document order,
  // the xmlns one included.
  EXPECT_EQ(keep.events[0], "start a /a parent=- xmlns:doc=urn:d doc:x=1 k=v");
  EXPECT_EQ(keep.events[1], "start doc:doc /a/doc:doc parent=a");
}

TEST(MarkupParser, CallbackErrorStopsTheParseAndKeepsItsKind) {
  int starts = 0;
  MarkupCallbacks cb;
  cb.start_element = [&](MarkupContext&, std::string_view name, MarkupAttributes, YError* error) {
    ++starts;
    // What set_error returns is passed on as the callback's own result, and it is the false that
    // stops the parse.
    if (name == "bad")
      return set_error(error, FileError::NotFound, "Failed to locate 'x'");
    return true;
  };
  MarkupContext context(cb, MARKUP_NONE);
  YError error;
  EXPECT_FALSE(context.parse("<a><bad/><c/><d/></a>", &error));
  // The two calls are for a and bad; c and d stand in the same chunk but are no longer reported.
  EXPECT_EQ(starts, 2);
  EXPECT_TRUE(error.is(FileError::NotFound));
  EXPECT_EQ(error.message, "Failed to locate 'x'");

  // The context stays failed, with the same error.
  YError again;
  // The second YError starts out empty, so an equal message shows that end_parse filled it in
  // again from the stored failure.
  EXPECT_FALSE(context.end_parse(&again));
  EXPECT_EQ(again.message, error.message);
}

TEST(MarkupParser, FalseWithoutErrorReadsAsInvalidContent) {
  MarkupCallbacks cb;
  // Refuses without touching the error. The start of a passes because start_element is left empty.
  cb.end_element = [](MarkupContext&, std::string_view, YError*) { return false; };
  YError error;
  EXPECT_FALSE(markup_parse("<a/>", cb, MARKUP_NONE, &error));
  EXPECT_TRUE(error.is(MarkupError::InvalidContent));
}

TEST(MarkupParser, PrefixesErrorsWithThePositionOfTheFailingEvent) {
  // Builds callbacks that refuse one event: "c" the start of c, "/c" its end, "text" the first
  // text run. The lambdas copy the view but not its characters, so callers pass string literals.
  auto fail_on = [](std::string_view what) {
    MarkupCallbacks cb;
    cb.start_element = [what](MarkupContext&, std::string_view name, MarkupAttributes, YError* error) {
      if (name == what) return set_error(error, MarkupError::UnknownElement, "no");
      return true;
    };
    cb.end_element = [what](MarkupContext&, std::string_view name, YError* error) {
      if ("/" + std::string(name) == what)
        return set_error(error, MarkupError::UnknownElement, "no");
      return true;
    };
    cb.text = [what](MarkupContext&, std::string_view, YError* error) {
      if (what == "text") return set_error(error, MarkupError::InvalidContent, "no");
      return true;
    };
    return cb;
  };
  const char* doc = "<a>\n <b/>\n  xy <c>\n</c></a>";
  struct Case {
    const char* fail;
    const char* message;
  } cases[] = {
      {"a", "line 1, column 1: no"},
      {"c", "line 3, column 6: no"},
      {"/c", "line 4, column 1: no"},
      {"text", "line 1, column 4: no"},  // the text run starts right after <a>
  };
  for (const Case& c : cases) {
    YError error;
    EXPECT_FALSE(markup_parse(doc, fail_on(c.fail), MARKUP_PREFIX_ERROR_POSITION, &error)) << c.fail;
    EXPECT_EQ(error.message, c.message) << c.fail;
  }

  YError plain;
  EXPECT_FALSE(markup_parse(doc, fail_on("c"), MARKUP_NONE, &plain));
  EXPECT_EQ(plain.message, "no");
}

TEST(MarkupParser, PositionsCountCharactersAndEveryKindOfLineEnd) {
  // Lines end at CR LF, CR or LF; a column is a character, whatever its length in bytes; in a
  // document of another encoding a character is what that encoding makes it.
  const std::string utf8 = "<a>\r\n \xC3\xA9<b/>\r  x\xF0\x9F\x98\x80<c>\r\n</c></a>";
  const std::string latin1 = "<?xml version='1.0' encoding='ISO-8859-1'?>\n<a>\xE9\xE9<b/>x<c/></a>";
  struct Case {
    // A reference, so both strings must outlive the table.
    const std::string& doc;
    std::string fail;  // an element, "/" and an element, or text containing "x"
    const char* message;
  } cases[] = {
      {utf8, "x", "line 2, column 7: no"},  // the run after <b/> starts after its CR
      {utf8, "c", "line 3, column 5: no"},
      {utf8, "/c", "line 4, column 1: no"},
      {latin1, "x", "line 2, column 10: no"},
      {latin1, "c", "line 2, column 11: no"},
  };
  for (const Case& c : cases) {
    // The lambdas capture this string by reference; both parses below finish within the same turn
    // of the loop.
    std::string what = c.fail;
    MarkupCallbacks cb;
    auto no = [](YError* error) { return set_error(error, MarkupError::InvalidContent, "no"); };
    cb.start_element = [&](MarkupContext&, std::string_view name, MarkupAttributes, YError* error) {
      return name == what ? no(error) : true;
    };
    cb.end_element = [&](MarkupContext&, std::string_view name, YError* error) {
      return "/" + std::string(name) == what ? no(error) : true;
    };
    cb.text = [&](MarkupContext&, std::string_view text, YError* error) {
      // Searches instead of comparing, as the run around x also holds a line end, spaces and
      // another character. The earlier run in the UTF-8 document has no x and is let through. No
      // element is named x, so that case can fail here alone.
      return what == "x" && text.find('x') != std::string_view::npos ? no(error) : true;
    };
    YError error;
    EXPECT_FALSE(markup_parse(c.doc, cb, MARKUP_PREFIX_ERROR_POSITION, &error)) << c.fail;
    EXPECT_EQ(error.message, c.message) << c.fail;

    // Fed in pieces, the document gives the same positions.
    MarkupContext context(cb, MARKUP_PREFIX_ERROR_POSITION);
    YError piecewise;
    bool ok = true;
    // Five-byte pieces cut the UTF-8 document inside <b/> and inside the text run before x, so a
    // position must survive a cut in its event. The loop ends at the first failure, which leaves
    // that message in place.
    for (size_t i = 0; i < c.doc.size() && ok; i += 5) ok = context.parse(std::string_view(c.doc).substr(i, 5), &piecewise);
    // end_parse runs only if each piece was accepted; otherwise the failure has already been seen.
    EXPECT_FALSE(ok && context.end_parse(&piecewise)) << c.fail;
    EXPECT_EQ(piecewise.message, c.message) << c.fail;
  }
}

TEST(MarkupParser, MalformedDocumentsFailWithParseErrors) {
  // The expected positions are those of the offending token, not of the tag around it. In
  // "<a><b></a>" column 9 is the name inside the end tag, and in "<a x='1' x='2'/>" column 10 is
  // the second x. An incomplete document is reported one past its last character.
  struct Case {
    const char* doc;
    const char* message;  // with the position prefix
  } cases[] = {
      {"", "line 1, column 1: no element found"},
      {"<a><b></a>", "line 1, column 9: mismatched tag"},
      {"<a>\n<b>", "line 2, column 4: no element found"},
      {"<a/><b/>", "line 1, column 5: junk after document element"},
      {"<a x='1' x='2'/>", "line 1, column 10: duplicate attribute"},
      {"<a>&nope;</a>", "line 1, column 4: undefined entity"},
      {"<a>\xff</a>", "line 1, column 4: not well-formed (invalid token)"},
      {"text", "line 1, column 1: syntax error"},
  };
  for (const Case& c : cases) {
    Recorder r;
    YError error;
    EXPECT_FALSE(r.parse(c.doc, MARKUP_PREFIX_ERROR_POSITION, &error)) << c.doc;
    EXPECT_TRUE(error.is(MarkupError::Parse)) << c.doc;
    EXPECT_EQ(error.message, c.message) << c.doc;
  }
}

TEST(MarkupParser, EachDocumentStartsAfresh) {
  // Parses follow one another on the same thread; nothing of one document reaches the next:
  // not its entities, not its open elements, not its failure.
  struct Step {
    // The order matters, as each step would go wrong if the one before leaked. The second would
    // find the entity e declared, the fourth would close the elements left open by the third, and
    // the fifth would repeat the fourth's failure.
    const char* doc;
    const char* message;  // "" when the document parses
  } steps[] = {
      {"<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", ""},
      {"<a>&e;</a>", "line 1, column 4: undefined entity"},
      {"<a><b>", "line 1, column 7: no element found"},
      {"</b></a>", "line 1, column 2: not well-formed (invalid token)"},
      {"<a/>", ""},
  };
  // Each document with a context of its own, then all of them through one context in turn.
  for (const Step& step : steps) {
    Recorder r;
    YError error;
    bool ok = r.parse(step.doc, MARKUP_PREFIX_ERROR_POSITION, &error);
    // An empty expected message means the document must parse, so ok has to equal "message is
    // empty".
    EXPECT_EQ(ok, *step.message == '\0') << step.doc;
    if (!ok) {
      EXPECT_EQ(error.message, step.message) << step.doc;
    }
  }
  Recorder reused;
  MarkupContext context(reused.callbacks(), MARKUP_PREFIX_ERROR_POSITION);
  for (const Step& step : steps) {
    YError error;
    bool ok = context.parse_document(step.doc, &error);
    EXPECT_EQ(ok, *step.message == '\0') << "reused: " << step.doc;
    if (!ok) {
      EXPECT_EQ(error.message, step.message) << "reused: " << step.doc;
    }
  }
  // Drops the events gathered from the steps above, so that the comparison covers just the next
  // document.
  reused.events.clear();
  ASSERT_TRUE(context.parse_document("<a><b/></a>", nullptr));
  EXPECT_EQ(reused.events, (std::vector<std::string>{"start a /a parent=-", "start b /a/b parent=a",
                                                     "end b /a/b", "end a /a"}));
  Recorder r;
  ASSERT_TRUE(r.parse("<a/>", MARKUP_NONE));
  EXPECT_EQ(r.events, (std::vector<std::string>{"start a /a parent=-", "end a /a"}));
}

TEST(MarkupParser, RefusesExternalEntities) {
  // The file exists and is readable: the reference must fail, not read it.
  char path[] = "/tmp/markup-test-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "SECRET", 6), 6);
  close(fd);
  const std::string doc = std::string("<!DOCTYPE a [<!ENTITY ext SYSTEM 'file://") + path +
                          "'>]>\n<a>&ext;</a>";
  Recorder r;
  YError error;
  EXPECT_FALSE(r.parse(doc, MARKUP_PREFIX_ERROR_POSITION, &error));
  // Removed only after the parse, since the file has to be there to be read for the test to mean
  // anything.
  unlink(path);
  EXPECT_TRUE(error.is(MarkupError::Parse));
  EXPECT_EQ(error.message.find("SECRET"), std::string::npos);
  // The message must name the external entity, so that a failure for some other reason does not
  // pass for a refusal.
  EXPECT_NE(error.message.find("external entity"), std::string::npos) << error.message;
  for (const std::string& e : r.events) EXPECT_EQ(e.find("SECRET"), std::string::npos) << e;

  // An entity from an external DTD that is never read does not pass silently either.
  Recorder r2;
  YError error2;
  // With an external DTD named but not read, XML does not count an undeclared entity as malformed,
  // unlike &nope; in a document without a DTD. The parser has to raise this error itself, which is
  // why the wording differs and names the entity.
  EXPECT_FALSE(r2.parse("<!DOCTYPE a SYSTEM 'a.dtd'>\n<a>&fromdtd;</a>", MARKUP_NONE, &error2));
  EXPECT_EQ(error2.message, "entity 'fromdtd' is not defined");
}

TEST(MarkupParser, BoundsEntityExpansion) {
  // Each entity holds ten references to the one before. e0 has 20 characters, so e12 would expand
  // to 20 times 10 to the 12th, from a document of less than a kilobyte.
  std::string doc = "<!DOCTYPE a [\n<!ENTITY e0 'laughlaughlaughlaugh'>\n";
  for (int i = 1; i <= 12; ++i) {
    doc += "<!ENTITY e" + std::to_string(i) + " '";
    for (int k = 0; k < 10; ++k) doc += "&e" + std::to_string(i - 1) + ";";
    doc += "'>\n";
  }
  doc += "]>\n";
  // The bomb in text and in an attribute value.
  for (const char* body : {"<a>&e12;</a>", "<a k='&e12;'/>"}) {
    // Counts the characters that reach a callback. It must stay 0: the text run is not handed over
    // in part before the limit strikes, and neither is the attribute value.
    size_t delivered = 0;
    MarkupCallbacks cb;
    cb.start_element = [&](MarkupContext&, std::string_view, MarkupAttributes attrs, YError*) {
      for (const MarkupAttribute& a : attrs) delivered += a.value.size();
      return true;
    };
    cb.text = [&](MarkupContext&, std::string_view text, YError*) {
      delivered += text.size();
      return true;
    };
    YError error;
    EXPECT_FALSE(markup_parse(doc + body, cb, MARKUP_NONE, &error)) << body;
    EXPECT_TRUE(error.is(MarkupError::Parse)) << body;
    EXPECT_EQ(error.message, "entity expansion exceeds the allowed size") << body;
    EXPECT_EQ(delivered, 0u) << body;
  }

  // Modest use of internal entities stays fine.
  Recorder r;
  // Entities nested one level still expand: two becomes &n;&n; and then "namename".
  ASSERT_TRUE(r.parse("<!DOCTYPE a [<!ENTITY n 'name'><!ENTITY two '&n;&n;'>]><a k='&two;'>&n;</a>",
                      MARKUP_NONE));
  EXPECT_EQ(r.events[0], "start a /a parent=- k=namename");
  EXPECT_EQ(r.events[1], "text 'name' /a");
}

TEST(MarkupParser, RefusesDocumentsOverTheSizeLimitByNamingIt) {
  // Address space that is never touched: the limit is checked before any byte is read.
  constexpr size_t kLimit = size_t{512} << 20;
  // One byte more than the limit, the smallest size that must be refused. Reserving the range
  // without backing it keeps the test cheap.
  void* map = mmap(nullptr, kLimit + 1, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  std::string_view huge(static_cast<const char*>(map), kLimit + 1);
  const std::string message = "document larger than 512 MiB, the most the markup parser reads";

  YError whole;
  // Position prefixes are switched on, yet the message is expected without one.
  EXPECT_FALSE(markup_parse(huge, MarkupCallbacks(), MARKUP_PREFIX_ERROR_POSITION, &whole));
  EXPECT_TRUE(whole.is(MarkupError::Parse));
  EXPECT_EQ(whole.message, message);

  // Fed in pieces, the limit counts them all, and the parse stays failed.
  MarkupContext context{MarkupCallbacks(), MARKUP_NONE};
  ASSERT_TRUE(context.parse("<a>", nullptr));
  YError piece, end;
  // The 3 bytes of "<a>" and this piece of limit minus 2 add up to one byte over the limit, while
  // the piece alone would be under it.
  EXPECT_FALSE(context.parse(huge.substr(0, kLimit - 2), &piece));
  EXPECT_EQ(piece.message, message);
  EXPECT_FALSE(context.end_parse(&end));
  EXPECT_EQ(end.message, message);
  munmap(map, kLimit + 1);
}

// ---- attribute collector ----

std::vector<MarkupAttribute> attrs(std::initializer_list<std::pair<const char*, const char*>> list) {
  // The entries are views of the characters passed in, so the arguments must outlive the result;
  // string literals do.
  std::vector<MarkupAttribute> out;
  for (auto& [n, v] : list) out.push_back({n, v});
  return out;
}

TEST(MarkupCollector, FillsRequiredOptionalAndBooleanTargets) {
  // The targets start with values that hidden, maybe and domain must lose, so a target left alone
  // for an absent attribute shows up.
  std::string id = "old";
  std::optional<std::string> path = "old", domain = "old";
  bool compressed = true, hidden = true;
  std::optional<bool> maybe = true;
  auto list = attrs({{"id", "org.x"}, {"path", "/a/"}, {"compressed", "Yes"}});
  YError error;
  ASSERT_TRUE(markup_collect_attributes(
      "schema", list,
      {markup_required("id", &id), markup_optional("path", &path), markup_optional("gettext-domain", &domain),
       markup_optional_bool("compressed", &compressed), markup_optional_bool("hidden", &hidden),
       markup_optional_bool("maybe", &maybe)},
      &error));
  EXPECT_EQ(id, "org.x");
  EXPECT_EQ(path, "/a/");
  EXPECT_EQ(domain, std::nullopt);
  EXPECT_TRUE(compressed);
  EXPECT_FALSE(hidden);
  EXPECT_EQ(maybe, std::nullopt);

  // Views of the values, for callers that use them before the callback returns.
  std::string_view id_view = "old";
  std::optional<std::string_view> path_view = "old", domain_view = "old";
  // Here the target's type picks the view overloads. The list still holds compressed, so it needs
  // its rule again or it would be refused as unknown.
  ASSERT_TRUE(markup_collect_attributes("schema", list,
                                        {markup_required("id", &id_view), markup_optional("path", &path_view),
                                         markup_optional("gettext-domain", &domain_view),
                                         markup_optional_bool("compressed", &compressed)},
                                        &error));
  EXPECT_EQ(id_view, "org.x");
  EXPECT_EQ(path_view, "/a/");
  EXPECT_EQ(domain_view, std::nullopt);
}

TEST(MarkupCollector, ReportsErrorsWithKindAndMessage) {
  // The rules below require name and type and allow a boolean l10n, so several cases break more
  // than one rule and fix which error wins. With nothing given, name is reported, being the first
  // rule. In the case with l10n and zz the bad boolean stands first in the list, yet zz is
  // reported. A repeated name can be tested only with a hand-made list, as a document with one
  // already fails in the parser.
  struct Case {
    std::vector<MarkupAttribute> given;
    MarkupError code;
    const char* message;
  } cases[] = {
      {attrs({{"name", "a"}, {"colour", "red"}}), MarkupError::UnknownAttribute,
       "attribute 'colour' invalid for element 'key'"},
      {attrs({{"type", "s"}}), MarkupError::MissingAttribute, "element 'key' requires attribute 'name'"},
      {{}, MarkupError::MissingAttribute, "element 'key' requires attribute 'name'"},
      {attrs({{"name", "a"}, {"l10n", "maybe"}}), MarkupError::InvalidContent,
       "element 'key', attribute 'l10n', value 'maybe' cannot be parsed as a boolean value"},
      {attrs({{"name", "a"}, {"name", "b"}}), MarkupError::InvalidContent,
       "attribute 'name' given twice for element 'key'"},
      // Unknown attributes are found before bad booleans, bad booleans before missing ones.
      {attrs({{"l10n", "x"}, {"zz", "1"}}), MarkupError::UnknownAttribute,
       "attribute 'zz' invalid for element 'key'"},
      {attrs({{"l10n", "x"}}), MarkupError::InvalidContent,
       "element 'key', attribute 'l10n', value 'x' cannot be parsed as a boolean value"},
  };
  for (const Case& c : cases) {
    std::string name = "untouched", type = "untouched";
    bool l10n = false;
    YError error;
    EXPECT_FALSE(markup_collect_attributes(
        "key", c.given, {markup_required("name", &name), markup_required("type", &type), markup_optional_bool("l10n", &l10n)},
        &error))
        << c.message;
    EXPECT_TRUE(error.is(c.code)) << c.message;
    EXPECT_EQ(error.message, c.message);
    // Several cases do supply a name, so this shows that a valid value is not stored when another
    // attribute fails.
    EXPECT_EQ(name, "untouched");
  }
}

TEST(MarkupCollector, EmptyRuleListRefusesEveryAttribute) {
  YError error;
  // No rules and no attributes is a success; the next call shows that a single attribute is enough
  // to fail.
  EXPECT_TRUE(markup_collect_attributes("summary", {}, {}, &error));
  EXPECT_FALSE(markup_collect_attributes("summary", attrs({{"x", "1"}}), {}, &error));
  EXPECT_EQ(error.message, "attribute 'x' invalid for element 'summary'");
}

TEST(MarkupCollector, ReadsEveryBooleanSpelling) {
  // The whole text has to match: a leading space, an extra letter or an empty value gives none,
  // which is distinct from a false that was read.
  struct Case {
    const char* text;
    std::optional<bool> value;
  } cases[] = {
      {"true", true},   {"yes", true},   {"t", true},    {"y", true},    {"1", true},
      {"TRUE", true},   {"Yes", true},   {"false", false}, {"no", false}, {"f", false},
      {"n", false},     {"0", false},    {"False", false}, {"N", false},  {"", std::nullopt},
      {"2", std::nullopt}, {"on", std::nullopt}, {" true", std::nullopt}, {"truee", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(markup_parse_boolean(c.text), c.value) << "'" << c.text << "'";
}

TEST(MarkupCollector, ErrorsFromTheCollectorGetTheElementPosition) {
  MarkupCallbacks cb;
  cb.start_element = [](MarkupContext&, std::string_view name, MarkupAttributes a, YError* error) {
    if (name != "file") return true;
    bool compressed = false;
    return markup_collect_attributes(name, a, {markup_optional_bool("compressed", &compressed)}, error);
  };
  YError error;
  EXPECT_FALSE(markup_parse("<r>\n  <file compressed='sure'/></r>", cb,
                            MARKUP_PREFIX_ERROR_POSITION | MARKUP_SKIP_PREFIXED_NAMES, &error));
  EXPECT_EQ(error.message,
            "line 2, column 3: element 'file', attribute 'compressed', value 'sure' cannot be parsed as a "
            "boolean value");
}

}  // namespace

