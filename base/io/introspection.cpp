#include "base/io/introspection.h"

#include <cstdio>

#include "base/core/i18n.h"
#include "base/core/markup.h"
#include "base/core/text.h"

namespace yarvel {

namespace {

enum class Kind { Node, Interface, Method, Signal, Property, Arg, Annotation };

// How deep elements may nest. Real documents nest a few levels; the records are trees that
// printing and freeing walk recursively, so a hostile peer's document must not nest without
// bound.
constexpr size_t MAX_NESTING = 256;

// One open element and the record it fills. Records live in their parent's lists; a list only
// grows while its owner is the innermost open element, so the pointers of open records stay
// valid.
struct Frame {
  Kind kind;
  void* record;
};

template <typename T>
T& grow(std::optional<std::vector<T>>& list) {
  if (!list) list.emplace();
  return list->emplace_back();
}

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
  return nullptr;
}

std::string arg_default_name(size_t index) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "arg_%zu", index);
  return buffer;
}

std::string quote_element(const char* format, std::string_view a, std::string_view b = {}) {
  return string_printf(format, std::string(a).c_str(), std::string(b).c_str());
}

struct Parser {
  std::optional<DBusNodeInfo> root;
  std::vector<Frame> frames;

  bool not_allowed_at_top(std::string_view element, YError* error) {
    return set_error(error, MarkupError::UnknownElement,
                     quote_element(_("Element <%s> not allowed at the top level"), element));
  }

  bool start(MarkupContext& context, std::string_view element, MarkupAttributes attributes,
             YError* error) {
    if (frames.empty()) {
      if (element != "node") return not_allowed_at_top(element, error);
      DBusNodeInfo& node = root.emplace();
      if (!markup_collect_attributes(element, attributes, {markup_optional("name", &node.path)}, error))
        return false;
      frames.push_back({Kind::Node, &node});
      return true;
    }
    if (frames.size() >= MAX_NESTING) {
      return set_error(error, MarkupError::InvalidContent,
                       string_printf(_("Elements nested deeper than %zu levels"), MAX_NESTING));
    }
    const Frame parent = frames.back();
    const auto refuse = [&]() {
      return set_error(error, MarkupError::UnknownElement,
                       quote_element(_("Element <%s> not allowed inside <%s>"), element,
                                     context.parent().value_or("")));
    };

    if (element == "annotation") {
      DBusAnnotationInfo a;
      if (!markup_collect_attributes(element, attributes,
                                     {markup_required("name", &a.key), markup_required("value", &a.value)},
                                     error))
        return false;
      std::vector<DBusAnnotationInfo>* list = annotations_of(parent);
      list->push_back(std::move(a));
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
        if (direction && *direction != "in" && *direction != "out")
          return set_error(error, MarkupError::InvalidContent,
                           quote_element(_("Unknown value '%s' of direction attribute of <arg>"), *direction));
        DBusArgInfo* arg;
        if (parent.kind == Kind::Method) {
          auto* method = static_cast<DBusMethodInfo*>(parent.record);
          const size_t index = dbus_arg_count(method->in_args) + dbus_arg_count(method->out_args);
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
    return refuse();
  }

  bool end(MarkupContext&, std::string_view, YError*) {
    frames.pop_back();
    return true;
  }

  bool text(MarkupContext& context, std::string_view text, YError* error) {
    for (char c : text)
      if (!ascii_isspace(c))
        return set_error(error, MarkupError::InvalidContent,
                         quote_element(_("text may not appear inside <%s>"), context.element()));
    return true;
  }
};

}  // namespace

std::optional<DBusNodeInfo> dbus_node_info_new_for_xml(std::string_view xml, YError* error) {
  Parser parser;
  MarkupCallbacks callbacks;
  callbacks.start_element = [&](MarkupContext& c, std::string_view e, MarkupAttributes a, YError* err) {
    return parser.start(c, e, a, err);
  };
  callbacks.end_element = [&](MarkupContext& c, std::string_view e, YError* err) { return parser.end(c, e, err); };
  callbacks.text = [&](MarkupContext& c, std::string_view t, YError* err) { return parser.text(c, t, err); };
  if (!markup_parse(xml, callbacks, MARKUP_PREFIX_ERROR_POSITION | MARKUP_SKIP_PREFIXED_NAMES, error))
    return std::nullopt;
  return std::move(parser.root);
}

const DBusInterfaceInfo* dbus_node_info_lookup_interface(const DBusNodeInfo& node, std::string_view name) {
  if (!node.interfaces) return nullptr;
  for (const DBusInterfaceInfo& interface : *node.interfaces)
    if (interface.name == name) return &interface;
  return nullptr;
}

const DBusMethodInfo* dbus_interface_info_lookup_method(const DBusInterfaceInfo& interface,
                                                        std::string_view name) {
  if (!interface.methods) return nullptr;
  for (const DBusMethodInfo& method : *interface.methods)
    if (method.name == name) return &method;
  return nullptr;
}

}  // namespace yarvel
