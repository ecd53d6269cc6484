/*
 * Checks the exact text that introspection prints and how the walk over child objects reports
 * where it stops. The printer cases mostly turn an XML string into a node with parse_xml, print it
 * through render and compare the whole output, so indentation, commas and line ends all count. The
 * walk cases fill an IntrospectWalk and an IntrospectedObject by hand, call introspect_children,
 * and then read what it left on the children or render the object.
 */
#include <gtest/gtest.h>

#include <yarvel/core/variant_text.h>
#include "yio/ydbus-tool/ydbus.h"

using namespace yarvel;
using namespace yarvel::ydbus;

namespace {

// A parse failure fails the test without ending it, and the caller goes on with an empty node. The
// error is read just on failure, as gtest evaluates the streamed message in that branch alone.
DBusNodeInfo parse_xml(const char* xml) {
  auto node = dbus_node_info_parse(xml);
  EXPECT_TRUE(node) << node.error().message;
  return node ? *node : DBusNodeInfo{};
}

// Renders a node as `introspect` does without a connection (no property values, no recursion).
std::string render(const char* xml, bool only_properties = false,
                   Word object_path = std::nullopt) {
  std::string out;
  // With null children dump_node takes every child as Described, a kind that writes to `out`
  // alone, so the empty Streams is not touched.
  dump_node(out, Streams{}, parse_xml(xml), nullptr, nullptr, 0, object_path, only_properties);
  return out;
}

// The two streams of a renderer, in memory.
struct MemoryStreams {
  // These stand before `streams` because members are initialised in order, and open_memstream is
  // given their addresses. Those addresses also mean that the object must not be copied or moved
  // while the streams are open.
  char* out_text = nullptr;
  char* err_text = nullptr;
  size_t out_size = 0, err_size = 0;
  Streams streams{open_memstream(&out_text, &out_size), open_memstream(&err_text, &err_size)};
  std::pair<std::string, std::string> close() {
    // The pointers and sizes are sure to be current only after a flush or close, so both streams
    // are closed before the texts are read.
    std::fclose(streams.out);
    std::fclose(streams.err);
    std::pair<std::string, std::string> texts{std::string(out_text, out_size),
                                              std::string(err_text, err_size)};
    // open_memstream leaves its buffers to the caller to free. close() must run once: a second run
    // would close and free again.
    std::free(out_text);
    std::free(err_text);
    return texts;
  }
};

// Captured from an object with one interface of each kind of member.
const char* kDemo = R"(<node name="/a/b">
  <interface name="a.b.Demo">
    <method name="Ping">
      <arg name="text" type="s" direction="in"/>
      <arg name="reply" type="s" direction="out"/>
    </method>
    <signal name="Changed">
      <arg name="count" type="u"/>
    </signal>
    <property name="Count" type="u" access="read"/>
  </interface>
</node>)";

// Pins the padding of `in` to the width of `out`, which keeps the types in one column, and that
// signal arguments carry no direction.
TEST(IntrospectPrinter, RendersAnInterfaceDeclaration) {
  EXPECT_EQ(render(kDemo),
            "node /a/b {\n"
            "  interface a.b.Demo {\n"
            "    methods:\n"
            "      Ping(in  s text,\n"
            "           out s reply);\n"
            "    signals:\n"
            "      Changed(u count);\n"
            "    properties:\n"
            "      readonly u Count;\n"
            "  };\n"
            "};\n");
}

TEST(IntrospectPrinter, PropertiesPrintTheirAccessAndValue) {
  struct Case {
    const char* access;
    const char* value;  // text form, or null for none
    const char* line;
  } cases[] = {
      {"read", "uint32 7", "  readonly u P = 7;\n"},
      {"write", nullptr, "  writeonly u P;\n"},
      {"readwrite", "uint32 0", "  readwrite u P = 0;\n"},
  };
  for (const Case& c : cases) {
    std::string xml = std::string("<node><interface name='a.b'><property name='P' type='u' access='") +
                      c.access + "'/></interface></node>";
    DBusNodeInfo node = parse_xml(xml.c_str());
    const DBusPropertyInfo& property = (*(*node.interfaces)[0].properties)[0];
    std::optional<Variant> value;
    // The write-only case leaves `value` empty, so dump_property gets a null pointer and prints no
    // " = " part.
    if (c.value) value = *variant_parse(c.value);
    std::string out;
    dump_property(out, property, 2, value ? &*value : nullptr);
    EXPECT_EQ(out, c.line);
  }
  // Values print without type annotations.
  DBusPropertyInfo strings{"S", "as", DBUS_PROPERTY_READABLE, {}};
  Variant value = *variant_parse("['x', 'y']");
  std::string out;
  dump_property(out, strings, 0, &value);
  EXPECT_EQ(out, "readonly as S = ['x', 'y'];\n");
}

// An argument without a direction counts as `in`, as Three shows. In Noted the first annotation
// takes the place right after the parenthesis; the second one and the argument itself follow on
// lines of their own at that column.
TEST(IntrospectPrinter, ArgumentListsLineUpAfterTheParenthesis) {
  const char* xml = R"(<node><interface name="a.b">
    <method name="None"/>
    <method name="One"><arg name="x" type="i" direction="in"/></method>
    <method name="Three">
      <arg name="a" type="s"/><arg name="b" type="u"/><arg name="c" type="as" direction="out"/>
    </method>
    <method name="Noted">
      <arg name="x" type="s"><annotation name="org.a.First" value="1"/><annotation name="org.a.Second" value="2"/></arg>
      <arg name="y" type="s"/>
    </method>
  </interface></node>)";
  EXPECT_EQ(render(xml),
            "node (not set) {\n"
            "  interface a.b {\n"
            "    methods:\n"
            "      None();\n"
            "      One(in  i x);\n"
            "      Three(in  s a,\n"
            "            in  u b,\n"
            "            out as c);\n"
            "      Noted(@org.a.First(\"1\")\n"
            "            @org.a.Second(\"2\")\n"
            "            in  s x,\n"
            "            in  s y);\n"
            "  };\n"
            "};\n");
}

// A nested annotation goes two columns deeper than the one that holds it. The root has no name, so
// the path passed to render becomes its label.
TEST(IntrospectPrinter, AnnotationsNestAndStandBeforeWhatTheyAnnotate) {
  const char* xml = R"(<node>
    <annotation name="org.n" value="top"/>
    <interface name="a.b">
      <annotation name="org.i" value="x &quot;y&quot;"><annotation name="org.inner" value="z"/></annotation>
      <method name="M"><annotation name="org.m" value="m"/></method>
      <signal name="S"><annotation name="org.s" value="s"/></signal>
      <property name="P" type="s" access="read"><annotation name="org.p" value="p"/></property>
    </interface>
  </node>)";
  EXPECT_EQ(render(xml, false, std::string("/x")),
            "@org.n(\"top\")\n"
            "node /x {\n"
            "  @org.i(\"x \"y\"\")\n"
            "    @org.inner(\"z\")\n"
            "  interface a.b {\n"
            "    methods:\n"
            "      @org.m(\"m\")\n"
            "      M();\n"
            "    signals:\n"
            "      @org.s(\"s\")\n"
            "      S();\n"
            "    properties:\n"
            "      @org.p(\"p\")\n"
            "      readonly s P;\n"
            "  };\n"
            "};\n");
}

// The filter drops a.NoProps whole, while a.Props keeps its annotation and properties and loses
// its methods and signals.
TEST(IntrospectPrinter, OnlyPropertiesKeepsInterfacesWithProperties) {
  const char* xml = R"(<node name="/o">
    <interface name="a.NoProps"><method name="M"/></interface>
    <interface name="a.Props">
      <annotation name="org.keep" value="1"/>
      <method name="M"/><signal name="S"/>
      <property name="P" type="b" access="readwrite"/>
    </interface>
  </node>)";
  EXPECT_EQ(render(xml, true),
            "node /o {\n"
            "  @org.keep(\"1\")\n"
            "  interface a.Props {\n"
            "    properties:\n"
            "      readwrite b P;\n"
            "  };\n"
            "};\n");
}

// The root's path is not handed down, so the nameless third child prints as (not set). An
// interface without members still gets its braces, unlike a node with neither interfaces nor
// children.
TEST(IntrospectPrinter, ChildrenWithoutRecursionPrintAsTheDocumentDescribesThem) {
  const char* xml = R"(<node>
    <node name="org"/>
    <node name="with"><interface name="a.b"/></node>
    <node><node name="deeper"/></node>
  </node>)";
  EXPECT_EQ(render(xml, false, std::string("/")),
            "node / {\n"
            "  node org\n"
            "  node with {\n"
            "    interface a.b {\n"
            "    };\n"
            "  };\n"
            "  node (not set) {\n"
            "    node deeper\n"
            "  };\n"
            "};\n");
}

// A walk whose time is up introspects no further children, and says so once, where the walk
// met the limit.
TEST(IntrospectWalk, AWalkPastItsDeadlineStopsWithOneWarning) {
  IntrospectWalk walk;
  walk.options.dest = "a.b";
  walk.options.recurse = true;
  // The deadline lies one second back, so the first child meets the limit without a wait. The 25
  // seconds are part of the warning's text, not a time measured here.
  walk.walk = Deadline{std::chrono::steady_clock::now() - std::chrono::seconds(1)};
  IntrospectedObject object{"/", parse_xml(R"(<node><node name="one"/><node name="two"/></node>)"), {}, {}};
  introspect_children(walk, nullptr, object, 0);
  ASSERT_EQ(object.children.size(), 2u);
  // The first child carries the warning and the second is Omitted, which renders as nothing; that
  // is how the limit is told once.
  EXPECT_EQ(object.children[0].kind, IntrospectedChild::Kind::Warned);
  EXPECT_EQ(object.children[1].kind, IntrospectedChild::Kind::Omitted);

  MemoryStreams memory;
  EXPECT_TRUE(TextRenderer(memory.streams).introspection(object, false));
  auto [out, err] = memory.close();
  EXPECT_EQ(out, "node / {\n};\n");
  EXPECT_EQ(err, "Warning: not introspecting /one: the walk took more than 25 seconds\n");
}

TEST(IntrospectWalk, TheDepthLimitIsReportedOnce) {
  IntrospectWalk walk;
  walk.options.recurse = true;
  IntrospectedObject object{"/deep", parse_xml(R"(<node><node name="a"/><node name="b"/></node>)"), {}, {}};
  // Starting at MAX_WALK_DEPTH puts the object itself at the limit and its children one level past
  // it, so no deep nest of documents is needed.
  introspect_children(walk, nullptr, object, MAX_WALK_DEPTH);
  ASSERT_EQ(object.children.size(), 2u);
  EXPECT_EQ(object.children[0].kind, IntrospectedChild::Kind::Warned);
  EXPECT_EQ(object.children[0].message,
            "Warning: not introspecting /deep/a: more than 64 levels below the start\n");
  EXPECT_EQ(object.children[1].kind, IntrospectedChild::Kind::Omitted);
}

// Children that would lead the walk outside its parent or round in a circle are skipped with a
// line of the output; one without a name prints as its parent's document describes it.
TEST(IntrospectWalk, ChildrenOutsideOrSeenAreSkippedInTheOutput) {
  IntrospectWalk walk;
  walk.options.recurse = true;
  // The child named /a is reported as not enclosed although it is also in this set, so the
  // enclosure test wins over the visited one.
  walk.visited = {"/a", "/a/seen"};
  IntrospectedObject object{
      "/a", parse_xml(R"(<node><node name="/elsewhere"/><node name="/a"/><node name="seen"/><node/></node>)"),
      {}, {}};
  introspect_children(walk, nullptr, object, 0);
  std::string out;
  // An empty Streams will do: skipped children go into `out`, at column 0 whatever the indent, and
  // none of the four is Warned or Failed.
  render_introspected(out, Streams{}, object, 0, false);
  EXPECT_EQ(out,
            "node /a {\n"
            "Skipping path /elsewhere that is not enclosed by parent /a\n"
            "Skipping path /a that is not enclosed by parent /a\n"
            "Skipping path /a/seen that was already introspected\n"
            "  node (not set)\n"
            "};\n");
}

TEST(IntrospectPrinter, AnEmptyNodeIsOneLine) { EXPECT_EQ(render("<node/>"), "node (not set)\n"); }

TEST(IntrospectPrinter, CountArgs) {
  EXPECT_EQ(count_args(std::nullopt), 0u);
  EXPECT_EQ(count_args(std::vector<DBusArgInfo>(2)), 2u);
}

}  // namespace
