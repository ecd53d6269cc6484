/*
 * Tests the introspection parser, the lookups on its records and the writer that turns records
 * back into XML. One sample document, a bus reply, feeds the parsing, lookup and read-back tests,
 * while the others build the input they need. Parsing has two entry points: one returns an
 * optional and fills a YError, the other returns a result that carries the error, and the refusal
 * cases run both to hold them to the same codes and messages. Records own their children by value,
 * so the references and pointers taken in a test are good only while its root node lives.
 */
#include "base/io/introspection.h"

#include <gtest/gtest.h>

#include <string>

using namespace yarvel;

namespace {

// The shape of a message bus daemon's reply: a DOCTYPE, unnamed arguments, relative children.
const char* kBusReply = R"(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.freedesktop.DBus">
    <method name="Hello">
      <arg direction="out" type="s"/>
    </method>
    <method name="RequestName">
      <arg direction="in" type="s"/>
      <arg direction="in" type="u"/>
      <arg direction="out" type="u"/>
    </method>
    <signal name="NameLost">
      <arg type="s"/>
    </signal>
    <property name="Features" type="as" access="read">
      <annotation name="org.freedesktop.DBus.Property.EmitsChangedSignal" value="const"/>
    </property>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect">
      <arg direction="out" type="s" name="data"/>
    </method>
  </interface>
  <node name="org"/>
</node>
)";

// Walks the record tree in document order. ASSERT guards the root, most lists and their sizes
// before they are dereferenced or indexed, because a failed EXPECT would carry on into an empty
// optional.
TEST(Introspection, ParsesABusReplyIntoRecords) {
  YError error;
  auto node = dbus_node_info_new_for_xml(kBusReply, &error);
  ASSERT_TRUE(node) << error.message;
  // The root element has no name attribute, which gives an absent path and not an empty string.
  EXPECT_EQ(node->path, std::nullopt);
  ASSERT_TRUE(node->interfaces);
  ASSERT_EQ(node->interfaces->size(), 2u);

  const DBusInterfaceInfo& bus = (*node->interfaces)[0];
  EXPECT_EQ(bus.name, "org.freedesktop.DBus");
  ASSERT_TRUE(bus.methods);
  ASSERT_EQ(bus.methods->size(), 2u);

  const DBusMethodInfo& hello = (*bus.methods)[0];
  // Hello has a single out argument, so its in list is absent, not present and empty: the two
  // directions are kept as separate lists, each with its own presence.
  EXPECT_EQ(hello.in_args, std::nullopt);
  ASSERT_TRUE(hello.out_args);
  ASSERT_EQ(hello.out_args->size(), 1u);
  EXPECT_EQ((*hello.out_args)[0].name, "arg_0");
  EXPECT_EQ((*hello.out_args)[0].signature, "s");

  // Unnamed arguments are numbered across in and out arguments in document order.
  const DBusMethodInfo& request = (*bus.methods)[1];
  // The count is 0 for an absent list, so this one check covers both presence and size before the
  // indexing below.
  ASSERT_EQ(dbus_arg_count(request.in_args), 2u);
  ASSERT_EQ(dbus_arg_count(request.out_args), 1u);
  EXPECT_EQ((*request.in_args)[0].name, "arg_0");
  EXPECT_EQ((*request.in_args)[1].name, "arg_1");
  EXPECT_EQ((*request.in_args)[1].signature, "u");
  // RequestName declares in "s", in "u", out "u", numbered 0, 1, 2. The out argument is therefore
  // arg_2 although it sits at index 0 of its own list.
  EXPECT_EQ((*request.out_args)[0].name, "arg_2");

  ASSERT_TRUE(bus.signals);
  const DBusSignalInfo& lost = (*bus.signals)[0];
  EXPECT_EQ(lost.name, "NameLost");
  ASSERT_EQ(dbus_arg_count(lost.args), 1u);
  // Numbering starts again for each record, so the signal's argument is arg_0 whatever the methods
  // before it used.
  EXPECT_EQ((*lost.args)[0].name, "arg_0");

  ASSERT_TRUE(bus.properties);
  const DBusPropertyInfo& features = (*bus.properties)[0];
  EXPECT_EQ(features.name, "Features");
  EXPECT_EQ(features.signature, "as");
  EXPECT_EQ(features.access, DBUS_PROPERTY_READABLE);
  ASSERT_EQ(features.annotations.size(), 1u);
  EXPECT_EQ(features.annotations[0].key, "org.freedesktop.DBus.Property.EmitsChangedSignal");
  EXPECT_EQ(features.annotations[0].value, "const");

  // Lists are present only where the document has elements of that kind.
  const DBusInterfaceInfo& introspectable = (*node->interfaces)[1];
  EXPECT_TRUE(introspectable.methods);
  EXPECT_EQ(introspectable.signals, std::nullopt);
  EXPECT_EQ(introspectable.properties, std::nullopt);
  // A name given in the document is kept; arg_N is only a fallback.
  EXPECT_EQ((*(*introspectable.methods)[0].out_args)[0].name, "data");

  ASSERT_TRUE(node->nodes);
  ASSERT_EQ(node->nodes->size(), 1u);
  const DBusNodeInfo& org = (*node->nodes)[0];
  // A child keeps its relative name as written; it is not joined to the path of its parent.
  EXPECT_EQ(org.path, "org");
  EXPECT_EQ(org.interfaces, std::nullopt);
  EXPECT_EQ(org.nodes, std::nullopt);
}

TEST(Introspection, ReadsAccessNestedAnnotationsAndSkipsDocumentation) {
  // The literal needs its own delimiter: the signature "(ii)" contains a parenthesis followed by a
  // quote, which would end a plain raw string.
  const char* xml = R"xml(<node name="/a/b" xmlns:doc="http://www.freedesktop.org/dbus/1.0/doc.dtd">
  <annotation name="n" value="1"/>
  <interface name="a.b.Demo">
    <doc:doc><doc:description><doc:para>Free text &amp; <b>markup</b></doc:para></doc:description></doc:doc>
    <method name="Ping">
      <arg name="text" type="s" direction="in" doc:note="x">
        <annotation name="outer" value="2"><annotation name="inner" value="3"/></annotation>
      </arg>
    </method>
    <property name="W" type="i" access="write"/>
    <property name="RW" type="(ii)" access="readwrite"/>
  </interface>
</node>)xml";
  YError error;
  auto node = dbus_node_info_new_for_xml(xml, &error);
  // Success here is itself the check for skipping: the doc:doc subtree holds text and an element
  // without a prefix, both errors elsewhere, and the arg carries a prefixed attribute.
  ASSERT_TRUE(node) << error.message;
  EXPECT_EQ(node->path, "/a/b");
  // Only the node's own annotation counts; those further down belong to the records they appear
  // in.
  ASSERT_EQ(node->annotations.size(), 1u);
  EXPECT_EQ(node->annotations[0].key, "n");

  const DBusInterfaceInfo& demo = (*node->interfaces)[0];
  const DBusArgInfo& text = (*(*demo.methods)[0].in_args)[0];
  EXPECT_EQ(text.name, "text");
  ASSERT_EQ(text.annotations.size(), 1u);
  EXPECT_EQ(text.annotations[0].key, "outer");
  ASSERT_EQ(text.annotations[0].annotations.size(), 1u);
  EXPECT_EQ(text.annotations[0].annotations[0].key, "inner");
  EXPECT_EQ(text.annotations[0].annotations[0].value, "3");

  EXPECT_EQ((*demo.properties)[0].access, DBUS_PROPERTY_WRITABLE);
  EXPECT_EQ((*demo.properties)[1].access, DBUS_PROPERTY_READWRITE);
  EXPECT_EQ((*demo.properties)[1].signature, "(ii)");
}

TEST(Introspection, LooksUpInterfacesAndMethodsByName) {
  auto node = dbus_node_info_parse(kBusReply);
  ASSERT_TRUE(node);
  const DBusInterfaceInfo* bus = dbus_node_info_lookup_interface(*node, "org.freedesktop.DBus");
  ASSERT_NE(bus, nullptr);
  // The lookup returns the address of the entry inside the node's list, not a copy.
  EXPECT_EQ(bus, &(*node->interfaces)[0]);
  // Names are compared whole, so a prefix of an existing name finds nothing.
  EXPECT_EQ(dbus_node_info_lookup_interface(*node, "org.freedesktop"), nullptr);

  const DBusMethodInfo* request = dbus_interface_info_lookup_method(*bus, "RequestName");
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->name, "RequestName");
  EXPECT_EQ(dbus_interface_info_lookup_method(*bus, "NameLost"), nullptr);  // a signal

  // Absent lists find nothing.
  const DBusNodeInfo& org = (*node->nodes)[0];
  EXPECT_EQ(dbus_node_info_lookup_interface(org, "org.freedesktop.DBus"), nullptr);
  DBusInterfaceInfo empty;
  EXPECT_EQ(dbus_interface_info_lookup_method(empty, "Hello"), nullptr);
}

TEST(Introspection, RefusesDocumentsOutsideTheFormat) {
  struct Case {
    const char* xml;
    MarkupError code;
    const char* message;
  } cases[] = {
      {"<interface name='a.b'/>", MarkupError::UnknownElement,
       "line 1, column 1: Element <interface> not allowed at the top level"},
      {"<node>\n  <method name='M'/></node>", MarkupError::UnknownElement,
       "line 2, column 3: Element <method> not allowed inside <node>"},
      {"<node><interface name='a.b'><property name='P' type='s' access='read'><arg type='s'/>"
       "</property></interface></node>",
       MarkupError::UnknownElement, "line 1, column 71: Element <arg> not allowed inside <property>"},
      {"<node><interface/></node>", MarkupError::MissingAttribute,
       "line 1, column 7: element 'interface' requires attribute 'name'"},
      {"<node><interface name='a.b' version='2'/></node>", MarkupError::UnknownAttribute,
       "line 1, column 7: attribute 'version' invalid for element 'interface'"},
      {"<node><interface name='a.b'><property name='P' type='s' access='rw'/></interface></node>",
       MarkupError::InvalidContent,
       "line 1, column 29: Unknown value 'rw' of access attribute of <property name='P'>"},
      {"<node><interface name='a.b'><method name='M'><arg type='s' direction='both'/></method>"
       "</interface></node>",
       MarkupError::InvalidContent, "line 1, column 46: Unknown value 'both' of direction attribute of <arg>"},
      {"<node><interface name='a.b'><signal name='S'><arg name='x'/></signal></interface></node>",
       MarkupError::MissingAttribute, "line 1, column 46: element 'arg' requires attribute 'type'"},
      {"<node>\n  stray</node>", MarkupError::InvalidContent, "line 1, column 7: text may not appear inside <node>"},
      {"<node><interface name='a.b'></node>", MarkupError::Parse, "line 1, column 31: mismatched tag"},
      {"", MarkupError::Parse, "line 1, column 1: no element found"},
  };
  for (const Case& c : cases) {
    // A fresh error for each case keeps the code and message of one from satisfying the checks of
    // the next.
    YError error;
    EXPECT_FALSE(dbus_node_info_new_for_xml(c.xml, &error)) << c.xml;
    EXPECT_TRUE(error.is(c.code)) << c.xml << " -> " << error.message;
    EXPECT_EQ(error.message, c.message) << c.xml;
    // The public form gives the same error as its result.
    auto parsed = dbus_node_info_parse(c.xml);
    EXPECT_FALSE(parsed.ok()) << c.xml;
    EXPECT_TRUE(parsed.error().is(c.code)) << c.xml;
    EXPECT_EQ(parsed.error().message, c.message) << c.xml;
  }
}

// A hostile peer's document must not make the records, which printing and freeing walk
// recursively, deeper than the stack allows.
TEST(Introspection, RefusesElementsNestedBeyondTheLimit) {
  // Wraps depth copies of an element in a root node, so the document is depth + 1 levels deep.
  // Node and annotation are the two elements that may contain their own kind, and so the two that
  // can nest without bound.
  auto nested = [](const std::string& open, const std::string& close, int depth) {
    std::string xml = "<node>";
    for (int i = 0; i < depth; ++i) xml += open;
    for (int i = 0; i < depth; ++i) xml += close;
    return xml + "</node>";
  };
  const std::string annotation = "<annotation name='a' value='b'>";
  // 255 is the deepest that fits (256 levels with the root), 256 the first that does not, and
  // 20,000 lies far past the limit.
  for (int depth : {255, 256, 20'000}) {
    // The first pair spells out its type because the element type of the list is deduced from it;
    // the second, a bare braced pair, has none to offer.
    for (const auto& [open, close] : {std::pair<std::string, std::string>{"<node>", "</node>"},
                                      {annotation, "</annotation>"}}) {
      YError error;
      auto node = dbus_node_info_new_for_xml(nested(open, close, depth), &error);
      // The root counts as one level: 255 more fit.
      if (depth <= 255) {
        EXPECT_TRUE(node) << depth << open << ": " << error.message;
        continue;
      }
      EXPECT_FALSE(node) << depth << open;
      EXPECT_TRUE(error.is(MarkupError::InvalidContent)) << error.message;
      // Only the end is compared, since the position in front varies with the element and the
      // depth.
      EXPECT_TRUE(error.message.ends_with("Elements nested deeper than 256 levels")) << error.message;
    }
  }
}

// Written documents read back as the same records: writing the parsed reply again gives the
// same text, and every kind of element and attribute survives.
TEST(Introspection, WrittenDocumentsReadBack) {
  YError error;
  auto node = dbus_node_info_new_for_xml(kBusReply, &error);
  ASSERT_TRUE(node) << error.message;
  std::string written = dbus_node_info_to_xml(*node);
  auto again = dbus_node_info_new_for_xml(written, &error);
  ASSERT_TRUE(again) << error.message << "\n" << written;
  // The comparison is between two written texts, not with the sample: the writer has its own
  // attribute order, putting type before name.
  EXPECT_EQ(dbus_node_info_to_xml(*again), written);
  // Equal texts alone would not show a loss, since something dropped by the first writing would be
  // missing from both. The tag ends in a plain bracket because the property still holds its
  // annotation.
  EXPECT_NE(written.find("<property type=\"as\" name=\"Features\" access=\"read\">"), std::string::npos)
      << written;
}

TEST(Introspection, WritesRecordsMadeInCode) {
  DBusNodeInfo node;
  // The first emplace makes the absent list present, the second adds an interface to it. The
  // reference stays valid as long as no further interface is added.
  DBusInterfaceInfo& i = node.interfaces.emplace().emplace_back();
  i.name = "org.yarvel.T";
  // The three braces around an argument stand for the optional, the vector and the record. Ping
  // leaves both lists absent, and the first name holds the characters that matter for escaping.
  i.methods = {{.name = "Echo",
                .in_args = {{{.name = "a<\"&'>", .signature = "s"}}},
                .out_args = {{{.name = "b", .signature = "a{sv}"}}}},
               {.name = "Ping"}};
  i.signals = {{.name = "Changed", .args = {{{.name = "what", .signature = "s"}}}}};
  i.properties = {{.name = "W", .signature = "i", .access = DBUS_PROPERTY_WRITABLE},
                  {.name = "RW",
                   .signature = "b",
                   .access = DBUS_PROPERTY_READWRITE,
                   .annotations = {{.key = "k", .value = "v"}}}};
  node.nodes = {{.path = "child"}};
  // Pins the exact layout: methods, signals, properties, then child nodes, with childless elements
  // closed in place. Direction is written for method arguments, even for "in", but not for
  // signals. The apostrophe stays as it is because attribute values are in double quotes.
  EXPECT_EQ(dbus_node_info_to_xml(node),
            R"(<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.yarvel.T">
    <method name="Echo">
      <arg type="s" name="a&lt;&quot;&amp;'&gt;" direction="in"/>
      <arg type="a{sv}" name="b" direction="out"/>
    </method>
    <method name="Ping"/>
    <signal name="Changed">
      <arg type="s" name="what"/>
    </signal>
    <property type="i" name="W" access="write"/>
    <property type="b" name="RW" access="readwrite">
      <annotation name="k" value="v"/>
    </property>
  </interface>
  <node name="child"/>
</node>
)");
  YError error;
  auto parsed = dbus_node_info_new_for_xml(dbus_node_info_to_xml(node), &error);
  ASSERT_TRUE(parsed) << error.message;
  // The escaped name must come back as the original characters.
  EXPECT_EQ((*(*parsed->interfaces)[0].methods)[0].in_args->at(0).name, "a<\"&'>");
  // The signatures are put in one pair of parentheses, so "a{sv}" gives "(a{sv})", and an absent
  // list gives the empty tuple "()".
  EXPECT_EQ(dbus_args_tuple_type((*i.methods)[0].out_args), "(a{sv})");
  EXPECT_EQ(dbus_args_tuple_type((*i.methods)[1].in_args), "()");
  EXPECT_EQ(dbus_interface_info_lookup_property(i, "RW")->access, DBUS_PROPERTY_READWRITE);
  EXPECT_EQ(dbus_interface_info_lookup_signal(i, "Nope"), nullptr);
}

}  // namespace
