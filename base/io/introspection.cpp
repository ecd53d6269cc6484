/*
 * Turns D-Bus introspection XML into a tree of records, writes such a tree back as XML, and finds
 * members in it by name. For reading, markup_parse drives the callbacks of Parser: start checks an
 * element against the innermost open one, adds a record to its owner and pushes a frame, and end
 * pops that frame. XmlWriter walks a finished tree recursively and writes one line for each tag.
 * The lookups return pointers into the caller's tree, so these last only while the tree and its
 * lists stay unchanged.
 */
#include "base/io/introspection.h"

#include <cstdio>

#include "base/core/i18n.h"
#include "base/core/markup.h"
#include "base/core/text.h"

namespace yarvel {

namespace {

// A new kind needs a case in annotations_of and one in the switch of Parser::start.
enum class Kind { Node, Interface, Method, Signal, Property, Arg, Annotation };

// How deep elements may nest. Real documents nest a few levels; the records are trees that
// printing and freeing walk recursively, so a hostile peer's document must not nest without
// bound.
constexpr size_t MAX_NESTING = 256;

// One open element and the record it fills. Records live in their parent's lists; a list only
// grows while its owner is the innermost open element, so the pointers of open records stay
// valid.
struct Frame {
  // Tells which type `record` points to. The casts in annotations_of and Parser::start rely on it
  // alone, so the two members must be set together from the same record.
  Kind kind;
  void* record;
};

// Creates the list on first use, so a list that is absent means that no such element was read. The
// reference is good until the same list grows again, which may move its elements.
template <typename T>
T& grow(std::optional<std::vector<T>>& list) {
  if (!list) list.emplace();
  return list->emplace_back();
}

// Annotations may stand inside every kind of element, other annotations included, so each kind has
// a list to return. The caller uses the result without a null check.
std::vector<DBusAnnotationInfo>* annotations_of(const Frame& frame) {
  switch (frame.kind) {
    case Kind::Node: return &static_cast<DBusNodeInfo*>(frame.record)->annotations;
    case Kind::Interface: return &static_cast<DBusInterfaceInfo*>(frame.record)->annotations;
    case Kind::Method: return &static_cast<DBusMethodInfo*>(frame.record)->annotations;
    case Kind::Signal: return &static_cast<DBusSignalInfo*>(frame.record)->annotations;
    case Kind::Property: return &static_cast<DBusPropertyInfo*>(frame.record)->annotations;
    case Kind::Arg: return &static_cast<DBusArgInfo*>(frame.record)->annotations;
    case Kind::Annotation: return &static_cast<DBusAnnotationInfo*>(frame.record)->annotations;
  }
  // Reached only for a value outside the enum, since the switch names every kind.
  return nullptr;
}

// Searches from the front, so the first of several records with the same name is found; the parser
// does not refuse duplicates. Null means that the list is absent or has no such name.
template <typename Record>
const Record* find_named(const std::optional<std::vector<Record>>& list, std::string_view name) {
  if (!list) return nullptr;
  for (const Record& record : *list)
    if (record.name == name) return &record;
  return nullptr;
}

// The longest result is "arg_" with the 20 digits of a 64-bit index, which fits the buffer with
// its final zero.
std::string arg_default_name(size_t index) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "arg_%zu", index);
  return buffer;
}

// A string_view need not end in a zero byte, as "%s" requires, so both are copied into strings
// that live until the call is done. A format with a single "%s" leaves `b` unused, which
// printf-style formatting allows.
std::string quote_element(const char* format, std::string_view a, std::string_view b = {}) {
  return string_printf(format, std::string(a).c_str(), std::string(b).c_str());
}

struct Parser {
  // The frames point into this tree, so the parser must stay where it is while a document is being
  // read.
  std::optional<DBusNodeInfo> root;
  std::vector<Frame> frames;

  bool not_allowed_at_top(std::string_view element, YError* error) {
    return set_error(error, MarkupError::UnknownElement,
                     quote_element(_("Element <%s> not allowed at the top level"), element));
  }

  // Below the top level, each branch reads the attributes into locals and adds the record only
  // once they are accepted. Each accepted element pushes exactly one frame, which is what keeps
  // `end` in step.
  bool start(MarkupContext& context, std::string_view element, MarkupAttributes attributes,
             YError* error) {
    if (frames.empty()) {
      if (element != "node") return not_allowed_at_top(element, error);
      // The record is made before its attribute is read, so a refused attribute leaves a root
      // behind. That does not reach the caller, because the root is handed out only after
      // markup_parse has succeeded.
      DBusNodeInfo& node = root.emplace();
      if (!markup_collect_attributes(element, attributes, {markup_optional("name", &node.path)}, error))
        return false;
      frames.push_back({Kind::Node, &node});
      return true;
    }
    // The size is the number of elements already open. The 256th level is still accepted, and an
    // element that would be the 257th is refused before any record is made for it.
    if (frames.size() >= MAX_NESTING) {
      return set_error(error, MarkupError::InvalidContent,
                       string_printf(_("Elements nested deeper than %zu levels"), MAX_NESTING));
    }
    // A copy, because push_back may move the storage of `frames` and leave a reference dangling.
    const Frame parent = frames.back();
    const auto refuse = [&]() {
      return set_error(error, MarkupError::UnknownElement,
                       quote_element(_("Element <%s> not allowed inside <%s>"), element,
                                     context.parent().value_or("")));
    };

    // Handled before the switch because an annotation is allowed in any open element. This is why
    // the switch can refuse everything inside a property, an argument or another annotation.
    if (element == "annotation") {
      DBusAnnotationInfo a;
      if (!markup_collect_attributes(element, attributes,
                                     {markup_required("name", &a.key), markup_required("value", &a.value)},
                                     error))
        return false;
      std::vector<DBusAnnotationInfo>* list = annotations_of(parent);
      list->push_back(std::move(a));
      // Adding to the list may move earlier annotations, but those are siblings that have already
      // been closed, so no frame points to them.
      frames.push_back({Kind::Annotation, &list->back()});
      return true;
    }

    switch (parent.kind) {
      case Kind::Node: {
        auto* node = static_cast<DBusNodeInfo*>(parent.record);
        if (element == "node") {
          std::optional<std::string> path;
          if (!markup_collect_attributes(element, attributes, {markup_optional("name", &path)}, error))
            return false;
          DBusNodeInfo& child = grow(node->nodes);
          child.path = std::move(path);
          frames.push_back({Kind::Node, &child});
          return true;
        }
        if (element == "interface") {
          std::string name;
          if (!markup_collect_attributes(element, attributes, {markup_required("name", &name)}, error))
            return false;
          DBusInterfaceInfo& interface = grow(node->interfaces);
          interface.name = std::move(name);
          frames.push_back({Kind::Interface, &interface});
          return true;
        }
        return refuse();
      }
      case Kind::Interface: {
        auto* interface = static_cast<DBusInterfaceInfo*>(parent.record);
        // Methods and signals take the same attribute, so they share the reading of it and differ
        // only in the list and the kind of the frame.
        if (element == "method" || element == "signal") {
          std::string name;
          if (!markup_collect_attributes(element, attributes, {markup_required("name", &name)}, error))
            return false;
          if (element == "method") {
            DBusMethodInfo& method = grow(interface->methods);
            method.name = std::move(name);
            frames.push_back({Kind::Method, &method});
          } else {
            DBusSignalInfo& signal = grow(interface->signals);
            signal.name = std::move(name);
            frames.push_back({Kind::Signal, &signal});
          }
          return true;
        }
        if (element == "property") {
          std::string name, type, access;
          if (!markup_collect_attributes(element, attributes,
                                         {markup_required("name", &name), markup_required("type", &type),
                                          markup_required("access", &access)},
                                         error))
            return false;
          // Set in each accepted branch; any other word returns before the property is added, so
          // no record is made with an unset access.
          unsigned bits;
          if (access == "read")
            bits = DBUS_PROPERTY_READABLE;
          else if (access == "write")
            bits = DBUS_PROPERTY_WRITABLE;
          else if (access == "readwrite")
            bits = DBUS_PROPERTY_READWRITE;
          else
            return set_error(error, MarkupError::InvalidContent,
                             quote_element(_("Unknown value '%s' of access attribute of <property name='%s'>"),
                                           access, name));
          DBusPropertyInfo& property = grow(interface->properties);
          property.name = std::move(name);
          property.signature = std::move(type);
          property.access = bits;
          frames.push_back({Kind::Property, &property});
          return true;
        }
        return refuse();
      }
      case Kind::Method:
      case Kind::Signal: {
        if (element != "arg") return refuse();
        std::optional<std::string> name, direction;
        std::string type;
        if (!markup_collect_attributes(element, attributes,
                                       {markup_optional("name", &name), markup_required("type", &type),
                                        markup_optional("direction", &direction)},
                                       error))
          return false;
        // A missing direction passes. For a signal the word is checked in the same way but not
        // stored, as its arguments go into a single list.
        if (direction && *direction != "in" && *direction != "out")
          return set_error(error, MarkupError::InvalidContent,
                           quote_element(_("Unknown value '%s' of direction attribute of <arg>"), *direction));
        DBusArgInfo* arg;
        if (parent.kind == Kind::Method) {
          auto* method = static_cast<DBusMethodInfo*>(parent.record);
          // Counted over both lists and before the new argument is added, so a default name gives
          // the position in the document. After one "in" and one "out" argument, a third without a
          // name becomes "arg_2", whichever list it joins.
          const size_t index = dbus_arg_count(method->in_args) + dbus_arg_count(method->out_args);
          // Without a direction, an argument of a method counts as "in".
          arg = (direction && *direction == "out") ? &grow(method->out_args) : &grow(method->in_args);
          arg->name = name ? std::move(*name) : arg_default_name(index);
        } else {
          auto* signal = static_cast<DBusSignalInfo*>(parent.record);
          const size_t index = dbus_arg_count(signal->args);
          arg = &grow(signal->args);
          arg->name = name ? std::move(*name) : arg_default_name(index);
        }
        arg->signature = std::move(type);
        frames.push_back({Kind::Arg, arg});
        return true;
      }
      case Kind::Property:
      case Kind::Arg:
      case Kind::Annotation:
        return refuse();
    }
    // Every case above returns, so this is reached only for a value outside the enum.
    return refuse();
  }

  // Only the frame goes; the record stays in its parent's list. There is a frame to pop because
  // each element that start accepted has pushed one.
  bool end(MarkupContext&, std::string_view, YError*) {
    frames.pop_back();
    return true;
  }

  // White space between elements is layout and is dropped. The first other character fails the
  // whole document.
  bool text(MarkupContext& context, std::string_view text, YError* error) {
    for (char c : text)
      if (!ascii_isspace(c))
        return set_error(error, MarkupError::InvalidContent,
                         quote_element(_("text may not appear inside <%s>"), context.element()));
    return true;
  }
};

}  // namespace

// The callbacks hold the parser by reference, which works because both are locals of this call and
// the parser is declared first, so it is destroyed last.
std::optional<DBusNodeInfo> dbus_node_info_new_for_xml(std::string_view xml, YError* error) {
  Parser parser;
  MarkupCallbacks callbacks;
  callbacks.start_element = [&](MarkupContext& c, std::string_view e, MarkupAttributes a, YError* err) {
    return parser.start(c, e, a, err);
  };
  callbacks.end_element = [&](MarkupContext& c, std::string_view e, YError* err) { return parser.end(c, e, err); };
  callbacks.text = [&](MarkupContext& c, std::string_view t, YError* err) { return parser.text(c, t, err); };
  // On failure the partly built tree is dropped with the parser, so a caller gets a whole tree or
  // none.
  if (!markup_parse(xml, callbacks, MARKUP_PREFIX_ERROR_POSITION | MARKUP_SKIP_PREFIXED_NAMES, error))
    return std::nullopt;
  return std::move(parser.root);
}

// The same parse for callers that want the error as part of the result and not through a pointer.
Result<DBusNodeInfo> dbus_node_info_parse(std::string_view xml) {
  YError error;
  auto node = dbus_node_info_new_for_xml(xml, &error);
  if (!node) return error;
  return std::move(*node);
}

// Searches this node's own interfaces; child nodes are not searched.
const DBusInterfaceInfo* dbus_node_info_lookup_interface(const DBusNodeInfo& node, std::string_view name) {
  return find_named(node.interfaces, name);
}

namespace {

// Writes an introspection document; each element is one line, indented by its depth.
struct XmlWriter {
  std::string out;
  // The number of elements now open. close_start raises it for an element with content and close
  // lowers it, so close must be called exactly when close_start was given false.
  int depth = 0;

  void indent() { out.append(static_cast<size_t>(depth) * 2, ' '); }

  // Characters are replaced one at a time, so the "&" of a replacement is not escaped again: a<b&c
  // becomes a&lt;b&amp;c. The double quote is escaped because it delimits the value. `name` is
  // written as it stands, so it must already be a valid attribute name.
  void attribute(std::string_view name, std::string_view value) {
    out += ' ';
    out += name;
    out += "=\"";
    for (char c : value) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
      }
    }
    out += '"';
  }

  // Opens an element whose attributes the caller writes next; close_start ends the tag, empty
  // or not.
  void open(std::string_view element) {
    indent();
    out += '<';
    out += element;
  }
  void close_start(bool empty) {
    out += empty ? "/>\n" : ">\n";
    if (!empty) ++depth;
  }
  // The depth is lowered before indenting, so that the closing tag lines up with its opening one.
  void close(std::string_view element) {
    --depth;
    indent();
    out += "</";
    out += element;
    out += ">\n";
  }

  // Calls itself for annotations inside annotations. In a tree made by the parser the depth of
  // this recursion is bounded by MAX_NESTING. An element without content has already ended its
  // tag, so it is skipped before close.
  void annotations(const std::vector<DBusAnnotationInfo>& list) {
    for (const DBusAnnotationInfo& a : list) {
      open("annotation");
      attribute("name", a.key);
      attribute("value", a.value);
      close_start(a.annotations.empty());
      if (a.annotations.empty()) continue;
      annotations(a.annotations);
      close("annotation");
    }
  }

  // `direction` is null for the arguments of a signal, and the attribute is then left out.
  void arg(const DBusArgInfo& a, const char* direction) {
    open("arg");
    attribute("type", a.signature);
    attribute("name", a.name);
    if (direction) attribute("direction", direction);
    close_start(a.annotations.empty());
    if (a.annotations.empty()) return;
    annotations(a.annotations);
    close("arg");
  }

  void args(const std::optional<std::vector<DBusArgInfo>>& list, const char* direction) {
    if (list)
      for (const DBusArgInfo& a : *list) arg(a, direction);
  }

  // An interface gets a separate closing tag even when it has no members, unlike the elements
  // inside it, which use the short form when empty.
  void interface(const DBusInterfaceInfo& i) {
    open("interface");
    attribute("name", i.name);
    close_start(false);
    if (i.methods) {
      for (const DBusMethodInfo& m : *i.methods) {
        open("method");
        attribute("name", m.name);
        // The same value decides the form of the tag and whether the body and closing tag are
        // skipped. If the two disagreed, the XML would be unbalanced and the depth wrong.
        bool empty = !dbus_arg_count(m.in_args) && !dbus_arg_count(m.out_args) && m.annotations.empty();
        close_start(empty);
        if (empty) continue;
        args(m.in_args, "in");
        // Arguments are grouped by direction, so a document that mixed them comes back in another
        // order. Default names are written out like any other, so an argument that was "arg_0"
        // keeps that name when the output is read again.
        args(m.out_args, "out");
        annotations(m.annotations);
        close("method");
      }
    }
    if (i.signals) {
      for (const DBusSignalInfo& s : *i.signals) {
        open("signal");
        attribute("name", s.name);
        bool empty = !dbus_arg_count(s.args) && s.annotations.empty();
        close_start(empty);
        if (empty) continue;
        args(s.args, nullptr);
        annotations(s.annotations);
        close("signal");
      }
    }
    if (i.properties) {
      for (const DBusPropertyInfo& p : *i.properties) {
        open("property");
        attribute("type", p.signature);
        attribute("name", p.name);
        // The exact match for both kinds of access comes first, so the test of the writable bit is
        // left for the other values. A value without that bit, zero included, is written as
        // "read".
        attribute("access", p.access == DBUS_PROPERTY_READWRITE ? "readwrite"
                            : p.access & DBUS_PROPERTY_WRITABLE ? "write"
                                                                : "read");
        close_start(p.annotations.empty());
        if (p.annotations.empty()) continue;
        annotations(p.annotations);
        close("property");
      }
    }
    // Annotations follow the members here, as they do for the other elements, wherever they stood
    // in a document that was read.
    annotations(i.annotations);
    close("interface");
  }

  void node(const DBusNodeInfo& n) {
    open("node");
    // A node without a path gets no attribute, which keeps it distinct from one whose path is an
    // empty string.
    if (n.path) attribute("name", *n.path);
    // This asks whether the lists exist, not whether they hold anything, so a list that is present
    // but empty gives an opening and a closing tag with nothing between them.
    bool empty = !n.interfaces && !n.nodes && n.annotations.empty();
    close_start(empty);
    if (empty) return;
    if (n.interfaces)
      for (const DBusInterfaceInfo& i : *n.interfaces) interface(i);
    if (n.nodes)
      for (const DBusNodeInfo& child : *n.nodes) node(child);
    annotations(n.annotations);
    close("node");
  }
};

}  // namespace

std::string dbus_node_info_to_xml(const DBusNodeInfo& node) {
  XmlWriter writer;
  writer.out =
      "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
      "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n";
  writer.node(node);
  // A member is not moved implicitly on return as a whole local would be; without std::move the
  // document would be copied.
  return std::move(writer.out);
}

// Methods, signals and properties are held in separate lists, so a method and a signal of the same
// name do not hide each other. Null means that the interface has no such method.
const DBusMethodInfo* dbus_interface_info_lookup_method(const DBusInterfaceInfo& interface,
                                                        std::string_view name) {
  return find_named(interface.methods, name);
}

const DBusSignalInfo* dbus_interface_info_lookup_signal(const DBusInterfaceInfo& interface,
                                                        std::string_view name) {
  return find_named(interface.signals, name);
}

const DBusPropertyInfo* dbus_interface_info_lookup_property(const DBusInterfaceInfo& interface,
                                                            std::string_view name) {
  return find_named(interface.properties, name);
}

// Joins the signatures inside one pair of parentheses without checking them: "s" and "ai" give
// "(sai)". An absent or empty list gives "()", the type of an empty tuple.
std::string dbus_args_tuple_type(const std::optional<std::vector<DBusArgInfo>>& args) {
  std::string type = "(";
  if (args)
    for (const DBusArgInfo& a : *args) type += a.signature;
  return type + ")";
}

}  // namespace yarvel
