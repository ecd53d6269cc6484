/*
 * Builds the table of schemas from the events of a markup parser. start_element picks a handler by
 * the element and its container, text collects the content of <default> and <override>, and
 * end_element finishes what was opened. They share one ParseState: its schema, key and enum
 * pointers name the entries being filled, and its string is set while a value's text is being
 * read. A schema must be entered before another extends or lists it, and an enum or flags type
 * before a key uses it. The entries of a file that fails to parse are taken out again.
 */
#include "yio/yarvel-compile-schemas/schema_parser.h"

#include <algorithm>

#include "base/core/file.h"
#include "base/core/i18n.h"
#include "base/core/text.h"
#include <yarvel/core/variant_type.h>
#include "yio/yarvel-compile-schemas/names.h"

namespace yarvel {
namespace {

bool invalid(YError* error, std::string message) {
  return set_error(error, MarkupError::InvalidContent, std::move(message));
}

// Entries of a compiled schema table that are not keys; a key of one of these names (possible
// only with "--allow-any-name") would collide with them.
constexpr std::string_view RESERVED_NAMES[] = {".path", ".extends", ".list-of", ".gettext-domain"};

const char* c(const std::string& text) { return text.c_str(); }

// Makes a string of its own from attribute text and keeps an absent attribute (nullopt) apart from
// an empty one.
std::optional<std::string> copy(OptionalText text) {
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace

// The texts are copied, so the schema does not depend on the attributes after this call. extends
// stays a plain pointer, null for a schema without a parent, to a schema that the table owns.
std::unique_ptr<SchemaState> schema_state_new(OptionalText path, OptionalText gettext_domain,
                                              SchemaState* extends, OptionalText extends_name,
                                              OptionalText list_of) {
  auto schema = std::make_unique<SchemaState>();
  schema->extends = extends;
  schema->path = copy(path);
  schema->gettext_domain = copy(gettext_domain);
  schema->extends_name = copy(extends_name);
  schema->list_of = copy(list_of);
  return schema;
}

// Follows extends_name upwards from id until it meets ancestor. The names are compared before the
// first lookup, so a schema counts as a subclass of itself. With c extending b and b extending a,
// is_subclass(c, a) steps through c, b, a and is true, while is_subclass(a, c) stops at a, which
// extends nothing, and is false. The loop ends because a schema can extend just those entered
// before it, which rules out a cycle.
bool is_subclass(std::string_view id, std::string_view ancestor, const SchemaTable& schema_table) {
  std::string current(id);
  while (current != ancestor) {
    auto it = schema_table.find(current);
    if (it == schema_table.end() || !it->second->extends_name) return false;
    current = *it->second->extends_name;
  }
  return true;
}

// Checks the attributes of <schema> against the schemas read so far, then enters an empty schema
// and makes it the current one. Nothing is entered before the last check has passed. A repeated id
// is thus never noted in this_file_schemas, and undoing the file cannot erase the earlier schema
// of that id.
bool parse_state_start_schema(ParseState& state, std::string_view id_text, OptionalText path_text,
                              OptionalText gettext_domain, OptionalText extends_text,
                              OptionalText list_of_text, YError* error) {
  // The messages take C strings.
  std::string id(id_text);
  std::optional<std::string> path = copy(path_text), extends_name = copy(extends_text),
                             list_of = copy(list_of_text);
  // The root table of the compiled file keeps its list of schemas under the empty key, so a
  // schema of that id would take the list's place.
  if (id.empty()) return invalid(error, _("<schema id=''>: an empty schema id is not permitted"));
  if (state.schema_table.count(id))
    return invalid(error, string_printf(_("<schema id='%s'> already specified"), c(id)));

  SchemaState* extends = nullptr;
  if (extends_name) {
    // The parent has to come earlier, in this file or in one read before it. A schema cannot name
    // itself, since its own id is entered last.
    auto it = state.schema_table.find(*extends_name);
    if (it == state.schema_table.end())
      return invalid(error, string_printf(_("<schema id='%s'> extends not yet existing schema '%s'"), c(id),
                                   c(*extends_name)));
    extends = it->second.get();
  }

  if (list_of) {
    auto it = state.schema_table.find(*list_of);
    if (it == state.schema_table.end())
      return invalid(error, string_printf(_("<schema id='%s'> is list of not yet existing schema '%s'"),
                                   c(id), c(*list_of)));
    if (it->second->path) return invalid(error, _("Can not be a list of a schema with a path"));
  }

  OptionalText effective_list_of = list_of_text;
  if (extends) {
    if (extends->path) return invalid(error, _("Can not extend a schema with a path"));
    if (list_of) {
      if (!extends->list_of)
        return invalid(error, string_printf(_("<schema id='%s'> is a list, extending <schema id='%s'> which "
                                       "is not a list"),
                                     c(id), c(*extends_name)));
      // A list may narrow its parent's items but not change them: where the parent lists 'a', this
      // one may list 'a' itself or a schema that extends it, directly or through others.
      if (!is_subclass(*list_of, *extends->list_of, state.schema_table))
        return invalid(error, string_printf(_("<schema id='%s' list-of='%s'> extends <schema id='%s' "
                                       "list-of='%s'> but '%s' does not extend '%s'"),
                                     c(id), c(*list_of), c(*extends_name), c(*extends->list_of),
                                     c(*list_of), c(*extends->list_of)));
    } else {
      // Being a list is inherited: without a list-of of its own, the schema takes its parent's.
      effective_list_of = extends->list_of;
    }
  }

  if (path) {
    if (!path->starts_with("/") || !path->ends_with("/"))
      return invalid(error, _("a path, if given, must begin and end with a slash"));
    // Tests the inherited list-of as well, so a schema that is a list through its parent also
    // needs a path like '/x/y:/'.
    if (effective_list_of && !path->ends_with(":/"))
      return invalid(error, _("the path of a list must end with ':/'"));
    if ((path->starts_with("/apps/") || path->starts_with("/desktop/") ||
         path->starts_with("/system/")) &&
        state.warnings) {
      std::fprintf(state.warnings,
                   "warning: Schema '%s' has path '%s'.  Paths starting with '/apps/', "
                   "'/desktop/' or '/system/' are deprecated.\n",
                   c(id), c(*path));
    }
  }

  auto schema = schema_state_new(path_text, gettext_domain, extends, extends_text, effective_list_of);
  // Taken before the schema is moved into the table. The pointer stays good, since moving a
  // unique_ptr does not move the object it owns. In the same way the id has to be noted for this
  // file before it is moved away below.
  state.schema_state = schema.get();
  state.this_file_schemas.push_back(id);
  state.schema_table.emplace(std::move(id), std::move(schema));
  return true;
}

// Enums and flags have separate tables, so one id may be used once in each. The id is noted for
// this file after the duplicate check, so undoing the file takes out just what the file added.
bool parse_state_start_enum(ParseState& state, std::string_view id_text, bool is_flags, YError* error) {
  EnumTable& table = is_flags ? state.flags_table : state.enum_table;
  std::string id(id_text);
  if (table.count(id))
    return invalid(error, string_printf(_("<%s id='%s'> already specified"), is_flags ? "flags" : "enum", c(id)));
  auto type = enum_state_new(is_flags);
  state.enum_state = type.get();
  (is_flags ? state.this_file_flagss : state.this_file_enums).push_back(id);
  table.emplace(std::move(id), std::move(type));
  return true;
}

// Adds a key to the schema and returns a pointer to the new entry, or null with the error set. The
// key is entered without its default, which <default> supplies and key_state_end insists on. Its
// type comes from exactly one of three attributes: a type string, an enum (values of type 's') or
// flags (type 'as').
KeyState* schema_state_add_key(SchemaState& schema, const EnumTable& enum_table,
                               const EnumTable& flags_table, std::string_view name,
                               OptionalText type, OptionalText enum_id, OptionalText flags_id,
                               bool allow_any_name, YError* error) {
  if (schema.list_of) {
    invalid(error, _("cannot add keys to a 'list-of' schema"));
    return nullptr;
  }
  if (!is_valid_keyname(name, allow_any_name, error)) return nullptr;
  if (std::find(std::begin(RESERVED_NAMES), std::end(RESERVED_NAMES), name) != std::end(RESERVED_NAMES)) {
    invalid(error, string_printf(_("invalid name '%s': this name is reserved for the compiled schema's own "
                            "entries"),
                          std::string(name).c_str()));
    return nullptr;
  }
  // Serves twice: it finds a duplicate, and where there is none it is the hint with which enter
  // inserts the key without a second search.
  auto place = schema.keys.lower_bound(name);
  if (place != schema.keys.end() && place->first == name) {
    invalid(error, string_printf(_("<key name='%s'> already specified"), std::string(name).c_str()));
    return nullptr;
  }
  // Searches the ancestors for a key of this name. Overrides are passed over, since the key they
  // change lies further up; the message can then name the schema that declares it.
  for (SchemaState* s = &schema; s->extends; s = s->extends) {
    auto it = s->extends->keys.find(name);
    if (it != s->extends->keys.end() && !it->second.is_override) {
      std::string key_name(name);
      invalid(error, string_printf(_("<key name='%s'> shadows <key name='%s'> in <schema id='%s'>; use "
                              "<override> to modify value"),
                            c(key_name), c(key_name), c(*s->extends_name)));
      return nullptr;
    }
  }
  // A type alone adds up to 1 and passes; a type with an enum gives 2 and no attribute at all
  // gives 0, and both are refused.
  if (int(type.has_value()) + int(enum_id.has_value()) + int(flags_id.has_value()) != 1) {
    set_error(error, MarkupError::MissingAttribute,
              _("exactly one of 'type', 'enum' or 'flags' must be specified as an attribute to <key>"));
    return nullptr;
  }

  bool has_domain = schema.gettext_domain.has_value();
  // Called once all checks have passed, so a refused key leaves no entry behind.
  auto enter = [&](KeyState key) { return &schema.keys.emplace_hint(place, std::string(name), std::move(key))->second; };
  if (enum_id || flags_id) {
    bool is_flags = flags_id.has_value();
    const EnumTable& table = is_flags ? flags_table : enum_table;
    std::string_view id = is_flags ? *flags_id : *enum_id;
    auto it = table.find(id);
    if (it == table.end()) {
      invalid(error, string_printf(_("<%s id='%s'> not (yet) defined."), is_flags ? "flags" : "enum",
                                   std::string(id).c_str()));
      return nullptr;
    }
    return enter(key_state_new(std::string_view(is_flags ? "as" : "s"), has_domain, !is_flags, is_flags,
                               it->second->strinfo));
  }
  Result<VariantType> parsed = VariantType::parse(*type);
  if (!parsed) {
    invalid(error, string_printf(_("invalid YVariant type string '%s'"), std::string(*type).c_str()));
    return nullptr;
  }
  // A key holds values of one exact type: "*" would let every default and override pick its own.
  if (!parsed->is_definite()) {
    invalid(error, string_printf(_("key type '%s' is not a definite type"), std::string(*type).c_str()));
    return nullptr;
  }
  return enter(key_state_new(*parsed, has_domain, false, false, {}));
}

// Children share the map with the keys, and the slash keeps them apart: child 'a' is entered as
// 'a/' and does not clash with a key 'a'. The schema named by schema_id is not looked up here, so
// at this point it need not exist yet.
bool schema_state_add_child(SchemaState& schema, std::string_view name, std::string_view schema_id,
                            bool allow_any_name, YError* error) {
  if (!is_valid_keyname(name, allow_any_name, error)) return false;
  std::string entry = std::string(name) + "/";
  if (schema.keys.count(entry))
    return invalid(error, string_printf(_("<child name='%s'> already specified"), std::string(name).c_str()));
  schema.keys.emplace(entry, key_state_new_child(schema_id));
  return true;
}

// Opens an override of an inherited key. The new entry is derived from an ancestor's and goes into
// this schema's own keys, so the ancestor keeps its default. On success *key_state points to the
// new entry and *text is the buffer that the element's text goes into.
bool schema_state_add_override(SchemaState& schema, KeyState** key_state,
                               std::optional<std::string>* text, std::string_view name,
                               OptionalText l10n, OptionalText context, YError* error) {
  std::string key_name(name);
  if (!schema.extends) return invalid(error, _("<override> given but schema isn't extending anything"));

  // Child entries have no default to override.
  const KeyState* original = nullptr;
  // The nearest entry wins and may be an override itself: with c extending b and b extending a, an
  // override in b is what c starts from.
  for (const SchemaState* s = schema.extends; s && !original; s = s->extends) {
    auto it = s->keys.find(name);
    if (it != s->keys.end() && !it->second.child_schema) original = &it->second;
  }
  if (!original) return invalid(error, string_printf(_("no <key name='%s'> to override"), c(key_name)));
  if (schema.keys.count(key_name))
    return invalid(error, string_printf(_("<override name='%s'> already specified"), c(key_name)));

  KeyState key = key_state_override(*original, schema.gettext_domain.has_value());
  // Done on the local key, before it enters the map, since this step can still fail and would
  // otherwise leave an unfinished entry in the schema.
  std::optional<std::string> buffer = key_state_start_default(key, l10n, context, error);
  if (!buffer) return false;
  *key_state = &schema.keys.emplace(key_name, std::move(key)).first->second;
  *text = std::move(buffer);
  return true;
}

void schema_state_end(SchemaState** schema_state) { *schema_state = nullptr; }

// Closes <key>. The pointer is cleared whether or not the key passes, so no key counts as open
// afterwards. The checks wait until here because by now the elements inside <key> have all been
// read.
bool key_state_end(KeyState** key_state, YError* error) {
  KeyState* key = *key_state;
  *key_state = nullptr;
  if (!key->default_value) return invalid(error, "element <default> is required in <key>");
  key_state_check(*key);
  return true;
}

// An override has no <default> inside it, its own text being the value. Closing it therefore does
// the work that </default> does for a key, through the same key_state_end_default.
bool override_state_end(KeyState** key_state, ValueCache& values, std::optional<std::string>* text,
                        YError* error) {
  KeyState* key = *key_state;
  *key_state = nullptr;
  return key_state_end_default(*key, values, *text, error);
}

// Chooses by the container first and then by the element. A branch that knows the element collects
// its attributes, passes them to the function that changes the state and returns; what no branch
// takes falls through to the errors at the end. The tests of schema_state, key_state and
// enum_state ensure that there is an entry to dereference.
bool start_element(MarkupContext& context, std::string_view element, MarkupAttributes attributes,
                   ParseState& state, YError* error) {
  std::optional<std::string_view> parent = context.parent();
  std::string_view container = parent ? *parent : std::string_view();

  if (!parent) {
    if (element == "schemalist") {
      OptionalText domain;
      if (!markup_collect_attributes(element, attributes, {markup_optional("gettext-domain", &domain)}, error))
        return false;
      state.schemalist_domain = copy(domain);
      return true;
    }
  } else if (container == "schemalist") {
    if (element == "schema") {
      std::string_view id;
      OptionalText path, domain, extends, list_of;
      if (!markup_collect_attributes(element, attributes,
                                     {markup_required("id", &id), markup_optional("path", &path),
                                      markup_optional("gettext-domain", &domain),
                                      markup_optional("extends", &extends),
                                      markup_optional("list-of", &list_of)},
                                     error))
        return false;
      // The domain of <schemalist> is a fallback; one given on the schema itself wins, even an
      // empty one.
      if (!domain && state.schemalist_domain) domain = *state.schemalist_domain;
      return parse_state_start_schema(state, id, path, domain, extends, list_of, error);
    }
    if (element == "enum" || element == "flags") {
      std::string_view id;
      if (!markup_collect_attributes(element, attributes, {markup_required("id", &id)}, error))
        return false;
      return parse_state_start_enum(state, id, element == "flags", error);
    }
  } else if (container == "schema" && state.schema_state) {
    if (element == "key") {
      std::string_view name;
      OptionalText type, enum_id, flags_id;
      if (!markup_collect_attributes(element, attributes,
                                     {markup_required("name", &name), markup_optional("type", &type),
                                      markup_optional("enum", &enum_id),
                                      markup_optional("flags", &flags_id)},
                                     error))
        return false;
      state.key_state = schema_state_add_key(*state.schema_state, state.enum_table, state.flags_table,
                                             name, type, enum_id, flags_id, state.allow_any_name,
                                             error);
      return state.key_state != nullptr;
    }
    if (element == "child") {
      std::string_view name, schema;
      if (!markup_collect_attributes(element, attributes,
                                     {markup_required("name", &name), markup_required("schema", &schema)},
                                     error))
        return false;
      return schema_state_add_child(*state.schema_state, name, schema, state.allow_any_name, error);
    }
    if (element == "override") {
      std::string_view name;
      OptionalText l10n, l10n_context;
      if (!markup_collect_attributes(element, attributes,
                                     {markup_required("name", &name), markup_optional("l10n", &l10n),
                                      markup_optional("context", &l10n_context)},
                                     error))
        return false;
      // Sets key_state as <key> does, but opens the text buffer at once as well. No branch has
      // 'override' as its container, so elements inside it are refused.
      return schema_state_add_override(*state.schema_state, &state.key_state, &state.string, name,
                                       l10n, l10n_context, error);
    }
  } else if (container == "key" && state.key_state) {
    KeyState& key = *state.key_state;
    if (element == "default") {
      OptionalText l10n, l10n_context;
      if (!markup_collect_attributes(element, attributes,
                                     {markup_optional("l10n", &l10n),
                                      markup_optional("context", &l10n_context)},
                                     error))
        return false;
      // A buffer that is set, though still empty, makes text collect what follows; nullopt means
      // that the default was refused.
      state.string = key_state_start_default(key, l10n, l10n_context, error);
      return state.string.has_value();
    }
    if (element == "summary" || element == "description") {
      if (!markup_collect_attributes(element, attributes, {}, error)) return false;
      // Lets the text pass unread until end_element clears the flag.
      state.ignore_text = true;
      return true;
    }
    if (element == "range") {
      OptionalText min, max;
      if (!markup_collect_attributes(element, attributes,
                                     {markup_optional("min", &min), markup_optional("max", &max)}, error))
        return false;
      return key_state_set_range(key, state.values, min, max, error);
    }
    if (element == "choices") {
      if (!markup_collect_attributes(element, attributes, {}, error)) return false;
      return key_state_start_choices(key, error);
    }
    if (element == "aliases") {
      if (!markup_collect_attributes(element, attributes, {}, error)) return false;
      return key_state_start_aliases(key, error);
    }
  } else if (container == "choices" && element == "choice" && state.key_state) {
    std::string_view value;
    if (!markup_collect_attributes(element, attributes, {markup_required("value", &value)}, error))
      return false;
    return key_state_add_choice(*state.key_state, value, error);
  } else if (container == "aliases" && element == "alias" && state.key_state) {
    std::string_view value, target;
    if (!markup_collect_attributes(element, attributes,
                                   {markup_required("value", &value), markup_required("target", &target)},
                                   error))
      return false;
    return key_state_add_alias(*state.key_state, value, target, error);
  } else if ((container == "enum" || container == "flags") && element == "value" && state.enum_state) {
    std::string_view nick, value;
    if (!markup_collect_attributes(element, attributes,
                                   {markup_required("nick", &nick), markup_required("value", &value)},
                                   error))
      return false;
    return enum_state_add_value(*state.enum_state, nick, value, error);
  }

  std::string name(element);
  if (!parent)
    return set_error(error, MarkupError::UnknownElement,
                     string_printf(_("Element <%s> not allowed at the top level"), c(name)));
  return set_error(error, MarkupError::UnknownElement,
                   string_printf(_("Element <%s> not allowed inside <%s>"), c(name), std::string(container).c_str()));
}

// Goes by the element's name alone, which is enough because start_element has let it in just where
// it belongs.
bool end_element(MarkupContext&, std::string_view element, ParseState& state, YError* error) {
  bool ok = true;
  if (element == "schemalist") {
    state.schemalist_domain.reset();
  } else if (element == "enum" || element == "flags") {
    ok = enum_state_end(state.enum_state, error);
  } else if (element == "schema") {
    schema_state_end(&state.schema_state);
  } else if (element == "override") {
    ok = override_state_end(&state.key_state, state.values, &state.string, error);
  } else if (element == "key") {
    ok = key_state_end(&state.key_state, error);
  } else if (element == "default") {
    // key_state is set here: <default> is accepted inside an open key alone, and that key stays
    // open until </key>.
    ok = key_state_end_default(*state.key_state, state.values, state.string, error);
  } else if (element == "choices") {
    ok = key_state_end_choices(*state.key_state, error);
  } else if (element == "aliases") {
    ok = key_state_end_aliases(*state.key_state, error);
  }
  // Has to follow the branches above, which parse the value of <default> and <override> from this
  // buffer. Without the reset, the whitespace before the next tag would be appended to a value
  // that is already finished.
  state.string.reset();
  state.ignore_text = false;
  return ok;
}

// Appends while a buffer is open, so a value that arrives in several pieces is put together in
// order. Where no text belongs, whitespace such as indentation between tags passes and any other
// character is an error.
bool text(MarkupContext& context, std::string_view text, ParseState& state, YError* error) {
  if (state.string) {
    state.string->append(text);
    return true;
  }
  if (state.ignore_text) return true;
  for (char ch : text) {
    if (!ascii_isspace(ch))
      return invalid(error, string_printf(_("text may not appear inside <%s>"),
                                   std::string(context.element()).c_str()));
  }
  return true;
}

namespace {

constexpr unsigned kDocumentFlags =
    MARKUP_CDATA_AS_TEXT | MARKUP_SKIP_PREFIXED_NAMES | MARKUP_PREFIX_ERROR_POSITION;

// Forgets what a document left open. The tables and the this_file lists are not touched, since
// parse_yschema_files needs them after the document to keep or undo its entries.
void reset_document_state(ParseState& state) {
  state.schema_state = nullptr;
  state.key_state = nullptr;
  state.enum_state = nullptr;
  state.string.reset();
  state.ignore_text = false;
}

MarkupCallbacks document_callbacks(ParseState& state) {
  MarkupCallbacks callbacks;
  callbacks.start_element = [&state](MarkupContext& context, std::string_view element,
                                     MarkupAttributes attributes, YError* e) {
    return start_element(context, element, attributes, state, e);
  };
  callbacks.end_element = [&state](MarkupContext& context, std::string_view element, YError* e) {
    return end_element(context, element, state, e);
  };
  callbacks.text = [&state](MarkupContext& context, std::string_view chunk, YError* e) {
    return text(context, chunk, state, e);
  };
  return callbacks;
}

}  // namespace

// Reads one document into the state. What it entered before a failure stays in the tables, and
// taking it out is left to the caller.
bool parse_yschema_document(ParseState& state, std::string_view document, YError* error) {
  state.schemalist_domain.reset();
  reset_document_state(state);
  // One parser reads all the documents of a run, reset between them. Its callbacks refer to
  // the state, which stays in place for as long as it lives.
  if (!state.markup) state.markup = std::make_unique<MarkupContext>(document_callbacks(state), kDocumentFlags);
  bool ok = state.markup->parse_document(document, error);
  // Done on failure too: the caller then erases schemas and types that these pointers may still
  // name.
  reset_document_state(state);
  return ok;
}

// Reads the files in order into one state, so a file can build on schemas and types from those
// before it. A file that cannot be read is reported and skipped, with or without strict. One that
// does not parse is undone, and with strict it also ends the run with nullopt.
std::optional<SchemaTable> parse_yschema_files(const std::vector<std::string>& files, bool strict,
                                               bool allow_any_name, std::FILE* err) {
  ParseState state;
  state.allow_any_name = allow_any_name;
  state.warnings = err;

  for (const std::string& file : files) {
    YError read_error;
    // A file larger than the parser reads is refused before it is read.
    std::optional<std::string> contents = markup_read_file(file, &read_error);
    if (!contents) {
      std::fprintf(err, "%s\n", c(read_error.message));
      continue;
    }
    YError error;
    // Erasing by id is enough, since a repeated id is refused and the lists thus hold just what
    // this file added. No schema that is kept extends an erased one, because extends leads to
    // earlier entries and this is the latest file read.
    if (!parse_yschema_document(state, *contents, &error)) {
      // Take the whole file out again: its schemas and types were never complete.
      for (const std::string& id : state.this_file_schemas) state.schema_table.erase(id);
      for (const std::string& id : state.this_file_flagss) state.flags_table.erase(id);
      for (const std::string& id : state.this_file_enums) state.enum_table.erase(id);
      std::fprintf(err, "%s: %s.  ", c(file), c(error.message));
      if (strict) {
        std::fputs(_("--strict was specified; exiting.\n"), err);
        return std::nullopt;
      }
      std::fputs(_("This entire file has been ignored.\n"), err);
    }
    // Cleared after a success as well, or a later file that fails would take this file's entries
    // out with its own.
    state.this_file_schemas.clear();
    state.this_file_flagss.clear();
    state.this_file_enums.clear();
  }
  // Moves the table out of the state, which ends with this call. The schemas stay where they are
  // in memory, so the extends pointers between them remain valid.
  return std::move(state.schema_table);
}

}  // namespace yarvel
