/*
 * Checks the syntax tree of one Pascal program, and writes types, symbols and folded constant
 * values into it. Names are resolved through a chain of scopes that starts at a global one, which
 * the constructor fills with the built-in types, constants and functions. Host declarations and
 * the program's own declarations then add to it in source order, and CheckMain closes the run,
 * since a name must be known before it is used. Expressions go through CheckExpr, which sets the
 * type, and then mostly through Coerce, which fits them to the type their place needs; both may
 * replace the node they are given. Errors are collected while checking carries on, with an error
 * type that keeps one mistake from being reported again further up.
 */
#include "pascal/checker.h"

#include <cctype>
#include <cmath>
#include <limits>
#include <set>

#include "pascal/parser.h"

namespace veyrune::pascal {

namespace {

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kUInt32Max = std::numeric_limits<uint32_t>::max();
constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
// Bounds one array dimension: a span hi - lo of 16777215 still passes, one more is refused.
constexpr int64_t kMaxStaticSlots = 16 * 1024 * 1024;

// These tests accept a null type, so callers need not check first. They look at the kind alone: a
// subrange such as 1..10 keeps the kind Integer and passes IsInt, just as Byte and Int64 do.
bool IsInt(const Type* t) { return t && t->kind == TypeKind::Integer; }
bool IsFloat(const Type* t) { return t && t->kind == TypeKind::Float; }
bool IsStr(const Type* t) { return t && t->kind == TypeKind::String; }
bool IsChar(const Type* t) { return t && t->kind == TypeKind::Char; }
bool IsBool(const Type* t) { return t && t->kind == TypeKind::Boolean; }
bool IsOrd(const Type* t) { return t && t->IsOrdinal(); }
bool IsSet(const Type* t) { return t && t->kind == TypeKind::Set; }

// Wraps a node in a Convert to another type. The constant value is copied up unchanged, so for a
// constant the caller must still fill the field the new type reads: converting 5 to Double leaves
// ival 5, and Coerce or CheckTypecast then sets fval to 5.0.
ExprPtr MakeConvert(ExprPtr inner, const Type* to) {
  auto c = std::make_unique<Expr>();
  c->kind = ExprKind::Convert;
  c->pos = inner->pos;
  c->type = to;
  c->is_const = inner->is_const;
  c->ival = inner->ival;
  c->fval = inner->fval;
  c->sval = inner->sval;
  c->args.push_back(std::move(inner));
  return c;
}

}  // namespace


// The global scope must exist before AddSystemNames, which writes into it. Void and error are two
// separate Type objects of the same kind and are told apart by address, so compare with t_void_ or
// t_error_ and not by kind.
Checker::Checker(Program& program, std::vector<Message>& messages) : program_(program), messages_(messages) {
  scopes_.push_back(std::make_unique<Scope>());
  global_ = scope_ = scopes_.back().get();
  main_ = std::make_unique<RoutineInfo>();
  main_->name = "main";
  AddSystemNames();
  t_void_ = NewType(TypeKind::Void);
  t_error_ = NewType(TypeKind::Void, "error");
  // With a void result the main block counts as a procedure, so Exit(value) in it is refused.
  main_->result = t_void_;
}

Checker::~Checker() = default;

// Reports an error or, in quiet mode, just notes that one happened; the host declarations use that
// to turn whatever goes wrong inside their text into one message of their own. The message list
// stops growing here at 100 entries, but errors_ keeps counting, so CheckMain still fails.
void Checker::Error(SourcePos pos, const std::string& text) {
  if (quiet_) {
    quiet_failed_ = true;
    return;
  }
  ++errors_;
  if (messages_.size() >= 100) return;
  Message m;
  m.kind = MessageKind::Error;
  m.row = pos.row;
  m.col = pos.col;
  m.offset = pos.offset;
  m.text = text;
  messages_.push_back(std::move(m));
}

// The symbol is owned by symbols_ through a unique_ptr, so the raw pointers kept in scopes and
// tree nodes stay valid when the vector grows.
Symbol* Checker::NewSymbol(SymbolKind kind, std::string name) {
  symbols_.push_back(std::make_unique<Symbol>());
  Symbol* s = symbols_.back().get();
  s->kind = kind;
  s->name = std::move(name);
  return s;
}

// Types belong to the Program and not to the checker. The pointer is writable so that the caller
// can fill in range, element or fields; composite types need MakeLayout after that.
Type* Checker::NewType(TypeKind kind, std::string name) {
  program_.types.push_back(std::make_unique<Type>());
  Type* t = program_.types.back().get();
  t->kind = kind;
  t->name = std::move(name);
  return t;
}

// Searches from the current scope outwards, so an inner declaration hides an outer one. The key
// must already be in upper case; null means the name is unknown.
Symbol* Checker::Lookup(const std::string& key) const {
  for (Scope* s = scope_; s; s = s->parent) {
    auto it = s->names.find(key);
    if (it != s->names.end()) return it->second;
  }
  return nullptr;
}

// Looks for a clash in the current scope alone, so a routine may reuse an outer name. System names
// give way: a program that declares its own Min replaces the built-in. On a duplicate the first
// declaration stays in place.
bool Checker::Define(Symbol* sym, SourcePos pos) {
  std::string key = UpperName(sym->name);
  auto it = scope_->names.find(key);
  if (it != scope_->names.end() && !it->second->system) {
    Error(pos, "Duplicate identifier '" + sym->name + "'");
    return false;
  }
  scope_->names[key] = sym;
  return true;
}

Type* Checker::NewIntegerType(const char* name, int64_t lo, int64_t hi) {
  Type* t = NewType(TypeKind::Integer, name);
  t->lo = lo;
  t->hi = hi;
  Alias(name, t);
  return t;
}

// Binds one more name to an existing Type, so Cardinal, LongWord and DWord share a single object.
// It writes into the global scope directly, without the duplicate test of Define.
void Checker::Alias(const char* name, const Type* t) {
  Symbol* s = NewSymbol(SymbolKind::TypeName, name);
  s->type = t;
  s->system = true;
  global_->names[UpperName(name)] = s;
}

void Checker::AddSystemNames() {
  t_byte_ = NewIntegerType("Byte", 0, 255);
  NewIntegerType("ShortInt", -128, 127);
  t_word_ = NewIntegerType("Word", 0, 65535);
  NewIntegerType("SmallInt", -32768, 32767);
  t_cardinal_ = NewIntegerType("Cardinal", 0, kUInt32Max);
  Alias("LongWord", t_cardinal_);
  Alias("DWord", t_cardinal_);
  t_integer_ = NewIntegerType("Integer", kInt32Min, kInt32Max);
  Alias("LongInt", t_integer_);
  t_int64_ = NewIntegerType("Int64", kInt64Min, kInt64Max);
  Alias("NativeInt", t_int64_);
  Type* b = NewType(TypeKind::Boolean, "Boolean");
  b->lo = 0;
  b->hi = 1;
  t_boolean_ = b;
  Alias("Boolean", b);
  Type* c = NewType(TypeKind::Char, "Char");
  c->lo = 0;
  c->hi = 255;
  t_char_ = c;
  Alias("Char", c);
  Alias("AnsiChar", c);
  t_string_ = NewType(TypeKind::String, "String");
  Alias("String", t_string_);
  Alias("AnsiString", t_string_);
  Alias("ShortString", t_string_);
  t_double_ = NewType(TypeKind::Float, "Double");
  Alias("Double", t_double_);
  // Single and Extended are Type objects of their own, yet SameType treats every Float as equal,
  // so they mix freely with Double, even as var parameters.
  Alias("Single", NewType(TypeKind::Float, "Single"));
  Alias("Extended", NewType(TypeKind::Float, "Extended"));
  Alias("Real", t_double_);
  t_nil_ = NewType(TypeKind::Nil, "nil");
  t_exception_ = NewType(TypeKind::Exception, "Exception");
  // The type of the literal []. It is recognised by its address: Assignable lets it go into any
  // set type, and CheckBinary gives way to the other operand's type when it stands on the left.
  Type* es = NewType(TypeKind::Set, "set");
  es->elem = t_byte_;
  t_empty_set_ = es;
  MakeLayout(es);

  auto add_const = [&](const char* name, const Type* t, int64_t v) {
    Symbol* s = NewSymbol(SymbolKind::Const, name);
    s->type = t;
    s->ival = v;
    s->system = true;
    global_->names[UpperName(name)] = s;
  };
  // StringReplace's flags: TReplaceFlags = set of (rfReplaceAll, rfIgnoreCase).
  Type* rf = NewType(TypeKind::Enum, "TReplaceFlag");
  rf->lo = 0;
  rf->hi = 1;
  rf->members = {"rfReplaceAll", "rfIgnoreCase"};
  Alias("TReplaceFlag", rf);
  Type* rfs = NewType(TypeKind::Set, "TReplaceFlags");
  rfs->elem = rf;
  MakeLayout(rfs);
  Alias("TReplaceFlags", rfs);
  t_replace_flags_ = rfs;
  add_const("rfReplaceAll", rf, 0);
  add_const("rfIgnoreCase", rf, 1);
  add_const("True", t_boolean_, 1);
  add_const("False", t_boolean_, 0);
  add_const("MaxInt", t_integer_, kInt32Max);
  add_const("MaxLongInt", t_integer_, kInt32Max);

  // The names come from the same macro as the Builtin enum, so the name at index i belongs to the
  // id i.
  static const char* const kNames[] = {
#define X(name) #name,
      VEYRUNE_PASCAL_BUILTINS(X)
#undef X
  };
  for (int i = 0; i < static_cast<int>(Builtin::Count); ++i) {
    auto id = static_cast<Builtin>(i);
    // These three ids get no symbol, so a program cannot call them by name.
    if (id == Builtin::AbsInt || id == Builtin::SqrInt || id == Builtin::CopyArray) continue;
    Symbol* s = NewSymbol(SymbolKind::Builtin, kNames[i]);
    s->builtin = id;
    s->system = true;
    global_->names[UpperName(kNames[i])] = s;
  }
}

// Describes how values of a composite type are stored and registers that with the Program. Call it
// once fields, bounds and element type are set, because it reads them. Other kinds yield -1 and
// register nothing.
int Checker::MakeLayout(Type* t) {
  auto l = std::make_unique<Layout>();
  switch (t->kind) {
    case TypeKind::Record:
      l->size = static_cast<uint32_t>(t->fields.size());
      for (const auto& f : t->fields) {
        // Both lists get one entry per field, in field order, so a field index also indexes them.
        l->managed.push_back(f.type->IsManaged());
        l->strings.push_back(f.type->kind == TypeKind::String || f.type->kind == TypeKind::Exception);
      }
      break;
    case TypeKind::StaticArray:
      l->size = static_cast<uint32_t>(t->Length());
      l->elem_managed = t->elem->IsManaged();
      l->elem_string = t->elem->kind == TypeKind::String;
      break;
    case TypeKind::DynArray:
      l->dynamic = true;
      l->elem_managed = t->elem->IsManaged();
      l->elem_string = t->elem->kind == TypeKind::String;
      break;
    case TypeKind::Set: l->size = 4; break;
    default: return -1;
  }
  // The address is taken before the move; moving the unique_ptr into the list does not move the
  // Layout itself.
  t->layout_ptr = l.get();
  program_.layouts.push_back(std::move(l));
  t->layout = static_cast<int>(program_.layouts.size() - 1);
  return t->layout;
}

// ---------------------------------------------------------------- host

bool Checker::DeclareType(std::string_view name, std::string_view type_text, SourcePos pos) {
  // The type is parsed from text, so positions inside it mean nothing to the program's reader.
  // Parse messages go to a local list, the resolver runs quietly, and a failure is reported once
  // at pos.
  std::vector<Message> parse_messages;
  Parser parser(type_text, parse_messages);
  auto texpr = parser.ParseTypeText();
  quiet_ = true;
  quiet_failed_ = false;
  const Type* t = texpr ? ResolveType(*texpr) : nullptr;
  quiet_ = false;
  if (!t || quiet_failed_) {
    Error(pos, "Unable to register type " + std::string(name));
    return false;
  }
  // Only a nameless type takes the new name. If the text names an existing type, that type keeps
  // its own name and the new one becomes an alias for it.
  if (t->name.empty()) const_cast<Type*>(t)->name = std::string(name);
  Symbol* s = NewSymbol(SymbolKind::TypeName, std::string(name));
  s->type = t;
  host_types_.push_back(std::move(texpr));
  return Define(s, pos);
}

// Registers a host routine from its Pascal header. Parsing and resolving run quietly, and a bad
// header, a bad type or a taken name all end in the same single error. A system name may be
// replaced, as in Define.
bool Checker::DeclareFunction(std::string_view header, SourcePos pos) {
  std::vector<Message> parse_messages;
  Parser parser(header, parse_messages);
  auto decl = parser.ParseHeaderText();
  std::unique_ptr<RoutineInfo> info;
  if (decl) {
    quiet_ = true;
    quiet_failed_ = false;
    info = RoutineFromHeader(*decl);
    quiet_ = false;
    if (quiet_failed_) info.reset();
  }
  std::string key = decl ? UpperName(decl->name) : std::string();
  if (info) {
    auto it = global_->names.find(key);
    if (it != global_->names.end() && !it->second->system) info.reset();
  }
  if (!info) {
    Error(pos, "Unable to register function " + std::string(header));
    return false;
  }
  info->is_host = true;
  info->header = std::string(header);
  // Marked as defined although it has no body: otherwise CheckMain would report an unsolved
  // forward declaration.
  info->defined = true;
  Symbol* s = NewSymbol(SymbolKind::Routine, decl->name);
  s->routine = info.get();
  global_->names[key] = s;
  routines_.push_back(std::move(info));
  // The declaration must stay alive as long as the routine, since the default values in its
  // parameters are pointers into this tree.
  host_decls_.push_back(std::move(decl));
  return true;
}

bool Checker::DeclareVariable(std::string_view name, std::string_view type_name, SourcePos pos) {
  // The type has to be a name already known globally; type text such as an array is not parsed
  // here. The count test comes first because operator[] would insert an empty entry for an unknown
  // name.
  Symbol* ts = global_->names.count(UpperName(type_name)) ? global_->names[UpperName(type_name)] : nullptr;
  if (!ts || ts->kind != SymbolKind::TypeName) {
    Error(pos, "Unable to register variable " + std::string(name));
    return false;
  }
  auto it = global_->names.find(UpperName(name));
  if (it != global_->names.end() && !it->second->system) {
    Error(pos, "Duplicate identifier '" + std::string(name) + "'");
    return false;
  }
  Symbol* v = NewVariable(std::string(name), ts->type, nullptr);
  global_->names[UpperName(name)] = v;
  return true;
}

bool Checker::DeclareConstant(std::string_view name, int64_t value, SourcePos pos) {
  Symbol* s = NewSymbol(SymbolKind::Const, std::string(name));
  // Picks the type as for a literal: 2147483647 is an Integer, 2147483648 an Int64.
  s->type = value >= kInt32Min && value <= kInt32Max ? t_integer_ : t_int64_;
  s->ival = value;
  return Define(s, pos);
}

bool Checker::DeclareStringConstant(std::string_view name, std::string_view value, SourcePos pos) {
  Symbol* s = NewSymbol(SymbolKind::Const, std::string(name));
  // The type is String even for a single character, unlike a literal in the source, where 'a' is a
  // Char. Such a constant can therefore not be assigned to a Char.
  s->type = t_string_;
  s->sval = std::string(value);
  return Define(s, pos);
}

// ---------------------------------------------------------------- declarations

Symbol* Checker::NewVariable(const std::string& name, const Type* type, RoutineInfo* owner) {
  Symbol* v = NewSymbol(SymbolKind::Variable, name);
  v->type = type;
  // No owner, or the main block as owner, means a global. Its slot is its position in
  // checked_.globals, and the main routine's local count is kept equal to the length of that list.
  if (!owner || owner == main_.get()) {
    v->global = true;
    v->owner = main_.get();
    v->slot = static_cast<int32_t>(checked_.globals.size());
    checked_.globals.push_back(v);
    main_->frame_locals = static_cast<int32_t>(checked_.globals.size());
    // A name starting with $ marks a hidden variable: it gets a slot but is not listed among the
    // program's globals. Callers put the plain name back into the symbol afterwards.
    if (!name.empty() && name[0] != '$') program_.globals.push_back({UpperName(name), v->slot, type});
  } else {
    v->owner = owner;
    // Local slots are handed out in order of creation. CheckRoutine creates parameters first, then
    // Result, then declared variables, so F(a, b: Integer): Integer has a in 0, b in 1, Result in
    // 2 and its first variable in 3.
    v->slot = owner->frame_locals++;
    owner->locals.push_back(v);
  }
  return v;
}

// Turns written type syntax into a Type. After an error it still returns a usable type, mostly
// Integer, so the callers need no null test. Arrays, records, enums, sets and ranges create a new
// Type on each call, which matters for records: SameType holds two of them equal only if they are
// the same object.
const Type* Checker::ResolveType(TypeExpr& t) {
  switch (t.kind) {
    case TypeExpr::Named: {
      Symbol* s = Lookup(UpperName(t.name));
      if (!s || s->kind != SymbolKind::TypeName) {
        Error(t.pos, "Unknown type '" + t.name + "'");
        return t_integer_;
      }
      return s->type;
    }
    case TypeExpr::String: return t_string_;
    case TypeExpr::DynArray: {
      const Type* elem = ResolveType(*t.elem);
      Type* a = NewType(TypeKind::DynArray);
      a->elem = elem;
      MakeLayout(a);
      return a;
    }
    case TypeExpr::Array: {
      const Type* elem = ResolveType(*t.elem);
      // array[a..b, c..d] of T is array[a..b] of array[c..d] of T.
      for (size_t dim = t.index_types.size(); dim-- > 0;) {
        // The last dimension is built first and each pass wraps the result so far. For array[1..2,
        // 1..3] of Byte the first pass makes array[1..3] of Byte and the second makes array[1..2]
        // of that.
        int64_t lo = 0, hi = -1;
        const Type* index = t_integer_;
        if (t.index_types[dim]) {
          index = ResolveType(*t.index_types[dim]);
          if (!index->IsOrdinal() || index->hi - index->lo >= kMaxStaticSlots) {
            Error(t.index_types[dim]->pos, "Ordinal type of a small range expected");
            return t_integer_;
          }
          lo = index->lo;
          hi = index->hi;
        } else {
          // Bounds are stored in pairs by dimension: dimension 1 reads bounds[2] and bounds[3].
          if (!ConstInt(t.bounds[dim * 2], lo, "array bound") || !ConstInt(t.bounds[dim * 2 + 1], hi, "array bound"))
            return t_integer_;
          // The lower bound decides the index type, so array['a'..'z'] must be indexed with a
          // Char.
          index = t.bounds[dim * 2]->type;
          if (!index || !index->IsOrdinal()) index = t_integer_;
        }
        if (hi < lo) {
          Error(t.pos, "High range limit < low range limit");
          return t_integer_;
        }
        // Each element is one slot: bound the object so no declaration asks
        // for an unreasonable allocation.
        if (hi - lo >= kMaxStaticSlots) {
          Error(t.pos, "Data element too large");
          return t_integer_;
        }
        Type* a = NewType(TypeKind::StaticArray);
        a->lo = lo;
        a->hi = hi;
        a->index = index;
        a->elem = elem;
        MakeLayout(a);
        elem = a;
      }
      return elem;
    }
    case TypeExpr::Record: {
      Type* r = NewType(TypeKind::Record);
      // Holds the upper-case names, as names differing only in case are the same field. A
      // duplicate is reported and left out; the remaining fields are still added.
      std::set<std::string> seen;
      for (auto& f : t.fields) {
        const Type* ft = ResolveType(*f.type);
        for (size_t i = 0; i < f.names.size(); ++i) {
          std::string key = UpperName(f.names[i]);
          if (!seen.insert(key).second) {
            Error(f.positions[i], "Duplicate identifier '" + f.names[i] + "'");
            continue;
          }
          r->fields.push_back({f.names[i], key, ft});
        }
      }
      MakeLayout(r);
      return r;
    }
    case TypeExpr::Enum: {
      Type* e = NewType(TypeKind::Enum);
      e->lo = 0;
      e->hi = static_cast<int64_t>(t.members.size()) - 1;
      e->members = t.members;
      // The members become constants of the scope in which the type is written, so they are used
      // without the type's name and can clash with other names there. For (Red, Green) that gives
      // Red = 0 and Green = 1.
      for (size_t i = 0; i < t.members.size(); ++i) {
        Symbol* s = NewSymbol(SymbolKind::Const, t.members[i]);
        s->type = e;
        s->ival = static_cast<int64_t>(i);
        Define(s, t.member_pos[i]);
      }
      return e;
    }
    case TypeExpr::Set: {
      const Type* elem = ResolveType(*t.elem);
      // Char, Boolean and Byte fit these limits. A set of Integer does not, because its low bound
      // is negative.
      if (!elem->IsOrdinal() || elem->lo < 0 || elem->hi > 255) {
        Error(t.pos, "Set elements must be ordinal values from 0 to 255");
        return t_empty_set_;
      }
      Type* s = NewType(TypeKind::Set);
      s->elem = elem;
      MakeLayout(s);
      return s;
    }
    case TypeExpr::Range: {
      int64_t lo = 0, hi = 0;
      if (!ConstInt(t.lo, lo, "range bound") || !ConstInt(t.hi, hi, "range bound")) return t_integer_;
      if (hi < lo) {
        Error(t.pos, "High range limit < low range limit");
        return t_integer_;
      }
      const Type* base = t.lo->type;
      // The range keeps the kind of its lower bound, so 'a'..'z' remains a Char type. An enum
      // range also copies the full member list, since SameType and Assignable compare enums by
      // that list.
      Type* r = NewType(base && base->kind != TypeKind::Integer ? base->kind : TypeKind::Integer);
      r->lo = lo;
      r->hi = hi;
      if (base && base->kind == TypeKind::Enum) r->members = base->members;
      return r;
    }
  }
  return t_integer_;
}

// Checks an expression that must be an ordinal constant and returns its value. Ordinals other than
// integers count too: 'a' gives 97 and True gives 1. On failure out is left untouched, and what
// names the place in the message.
bool Checker::ConstInt(ExprPtr& e, int64_t& out, const char* what) {
  const Type* t = CheckExpr(e);
  if (!e->is_const || !IsOrd(t)) {
    Error(e->pos, std::string("Constant expression expected (") + what + ")");
    return false;
  }
  out = e->ival;
  return true;
}

// Resolves a parsed header into parameter and result types, in the scope that is current at the
// call. It serves host headers and program routines alike and registers nothing itself.
std::unique_ptr<RoutineInfo> Checker::RoutineFromHeader(RoutineDecl& r) {
  auto info = std::make_unique<RoutineInfo>();
  info->name = r.name;
  info->pos = r.pos;
  for (auto& p : r.params) {
    const Type* t = nullptr;
    if (!p.type) {
      Error(p.positions[0], "Untyped parameters are not supported");
      t = t_integer_;
    } else {
      t = ResolveType(*p.type);
    }
    const Expr* def = nullptr;
    if (p.default_value) {
      // The default is converted to the parameter's type right away, so CheckRoutineCall can copy
      // its value as it stands. The stored pointer leads into the declaration, which must outlive
      // the routine info.
      CheckExpr(p.default_value, t);
      if (!p.default_value->is_const) Error(p.default_value->pos, "Constant expression expected");
      else if (Coerce(p.default_value, t)) def = p.default_value.get();
    }
    // Names written together share type, mode and default: a, b: Integer = 5 gives both parameters
    // the default 5.
    for (const auto& n : p.names) info->params.push_back({n, t, p.mode, def});
  }
  info->result = r.is_function && r.result ? ResolveType(*r.result) : t_void_;
  return info;
}

// Compares result type, number of parameters, and the mode and type of each. Parameter names and
// default values may differ between a forward declaration and its body.
bool Checker::SameSignature(const RoutineInfo& a, const RoutineInfo& b) const {
  if (a.params.size() != b.params.size() || !SameType(a.result, b.result)) return false;
  for (size_t i = 0; i < a.params.size(); ++i) {
    if (a.params[i].mode != b.params[i].mode || !SameType(a.params[i].type, b.params[i].type)) return false;
  }
  return true;
}

// Goes strictly in source order, because each item sees just what was defined before it. A type is
// resolved before its own name is defined, so it cannot refer to itself.
void Checker::CheckDecls(std::vector<Decl>& decls, RoutineInfo* owner) {
  for (auto& d : decls) {
    switch (d.kind) {
      case Decl::Const: CheckConst(*d.const_decl); break;
      case Decl::Type: {
        auto& td = *d.type_decl;
        const Type* t = ResolveType(*td.type);
        // For type T = Integer the resolved type already has a name, so T becomes an alias; a new
        // array or record takes the declared name, which later shows in error messages.
        if (t->name.empty()) const_cast<Type*>(t)->name = td.name;
        Symbol* s = NewSymbol(SymbolKind::TypeName, td.name);
        s->type = t;
        Define(s, td.pos);
        break;
      }
      case Decl::Var: CheckVar(*d.var_decl, owner); break;
      case Decl::Routine: CheckRoutine(*d.routine); break;
    }
  }
}

// Constants take two forms. An untyped scalar becomes a Const symbol whose value CheckName copies
// into each use. Sets and typed constants become variables with a global slot, even inside a
// routine, and are queued in checked_.initialised with their value expression.
void Checker::CheckConst(ConstDecl& c) {
  if (!c.type) {
    const Type* t = CheckExpr(c.value);
    if (c.value->kind == ExprKind::SetLit || IsSet(t)) {
      // A set constant lives in a hidden global filled before the main block.
      Symbol* v = NewVariable("$" + c.name, t, nullptr);
      // The $ kept the variable out of the program's list of globals; lookups and messages need
      // the name as written.
      v->name = c.name;
      checked_.initialised.emplace_back(v, c.value.get());
      std::string key = UpperName(c.name);
      if (scope_->names.count(key) && !scope_->names[key]->system) Error(c.pos, "Duplicate identifier '" + c.name + "'");
      scope_->names[key] = v;
      return;
    }
    if (!c.value->is_const) {
      Error(c.value->pos, "Constant expression expected");
      return;
    }
    Symbol* s = NewSymbol(SymbolKind::Const, c.name);
    s->type = t;
    s->ival = c.value->ival;
    s->fval = c.value->fval;
    s->sval = c.value->sval;
    Define(s, c.pos);
    return;
  }
  // A typed constant is a variable with an initial value (as in Delphi,
  // where typed constants keep their value between calls).
  const Type* t = ResolveType(*c.type);
  if (c.value->kind == ExprKind::Aggregate) {
    if (!CheckAggregate(*c.value, t)) return;
  } else {
    CheckExpr(c.value, t);
    if (!Coerce(c.value, t)) return;
    // A set literal is never marked constant by CheckSetLiteral, so it has to be let through by
    // its kind.
    if (!c.value->is_const && c.value->kind != ExprKind::SetLit) {
      Error(c.value->pos, "Constant expression expected");
      return;
    }
  }
  Symbol* v = NewVariable("$" + c.name, t, nullptr);
  v->name = c.name;
  // Take this pointer after Coerce and not before: the conversion may have put a new Convert node
  // in place of the value.
  checked_.initialised.emplace_back(v, c.value.get());
  std::string key = UpperName(c.name);
  if (scope_->names.count(key) && !scope_->names[key]->system) Error(c.pos, "Duplicate identifier '" + c.name + "'");
  scope_->names[key] = v;
}

// Matches a constant in parentheses against its declared type and calls itself for nested ones.
// Arrays need exactly as many elements as the type has. Records match by label or by position. For
// other types a single element without a label counts as a value in parentheses.
bool Checker::CheckAggregate(Expr& e, const Type* target) {
  e.type = target;
  if (e.kind != ExprKind::Aggregate) {
    Error(e.pos, "Aggregate constant expected");
    return false;
  }
  if (target->kind == TypeKind::StaticArray) {
    if (static_cast<int64_t>(e.args.size()) != target->Length()) {
      Error(e.pos, "Number of elements (" + std::to_string(e.args.size()) + ") differs from declaration (" +
                       std::to_string(target->Length()) + ")");
      return false;
    }
    for (auto& el : e.args) {
      if (el->kind == ExprKind::Aggregate) {
        if (!CheckAggregate(*el, target->elem)) return false;
      } else {
        CheckExpr(el, target->elem);
        if (!Coerce(el, target->elem)) return false;
        if (!el->is_const && el->kind != ExprKind::SetLit) {
          Error(el->pos, "Constant expression expected");
          return false;
        }
      }
    }
    return true;
  }
  const auto& labels = e.aggregate->labels;
  if (target->kind == TypeKind::Record) {
    e.aggregate->fields.assign(e.args.size(), 0);
    for (size_t i = 0; i < e.args.size(); ++i) {
      auto& el = e.args[i];
      // An element without a label takes the field at its own position: in (1, 2) the 2 goes to
      // the second field. A labelled one is looked up by its upper-case name.
      const Field* f = labels[i].empty() ? (i < target->fields.size() ? &target->fields[i] : nullptr)
                                         : target->FindField(UpperName(labels[i]));
      if (!f) {
        Error(el->pos, "Unknown record field '" + labels[i] + "'");
        return false;
      }
      // The field's index is its distance from the start of the field list, so f must point into
      // that same list, as both lookups above make sure.
      e.aggregate->fields[i] = static_cast<int32_t>(f - target->fields.data());
      if (el->kind == ExprKind::Aggregate) {
        if (!CheckAggregate(*el, f->type)) return false;
      } else {
        CheckExpr(el, f->type);
        if (!Coerce(el, f->type)) return false;
        if (!el->is_const) {
          Error(el->pos, "Constant expression expected");
          return false;
        }
      }
    }
    return true;
  }
  if (e.args.size() == 1 && labels[0].empty()) {
    // (5) for a scalar: parentheses only.
    ExprPtr inner = std::move(e.args[0]);
    // The caller owns the node, so it cannot be swapped for the inner one. Instead the inner value
    // is copied into it and the elements are dropped.
    CheckExpr(inner, target);
    if (!Coerce(inner, target) || !inner->is_const) return false;
    e.kind = inner->kind;
    e.is_const = true;
    e.ival = inner->ival;
    e.fval = inner->fval;
    e.sval = inner->sval;
    e.type = inner->type;
    e.args.clear();
    // Coerce may have wrapped the value, as in (5) for a Double. With the elements gone a Convert
    // would have no operand, so the node becomes a literal of the converted value: a FloatLit with
    // 5.0 in this case.
    if (e.kind == ExprKind::Convert) e.kind = IsFloat(e.type) ? ExprKind::FloatLit : ExprKind::StrLit;
    return true;
  }
  Error(e.pos, "Aggregate constant for a type that is no array or record");
  return false;
}

// Declares variables and queues an initial value, which is allowed for globals and for a single
// name. Unlike in CheckConst the value need not be constant. It is checked before the names are
// defined, so it cannot refer to the variable itself.
void Checker::CheckVar(VarDecl& v, RoutineInfo* owner) {
  const Type* t = ResolveType(*v.type);
  if (v.init) {
    if (owner && owner != main_.get()) Error(v.init->pos, "Local variables cannot be initialised");
    if (v.names.size() != 1) Error(v.init->pos, "Only one variable can be initialised");
    if (v.init->kind == ExprKind::Aggregate) {
      if (!CheckAggregate(*v.init, t)) return;
    } else {
      CheckExpr(v.init, t);
      if (!Coerce(v.init, t)) return;
    }
  }
  for (size_t i = 0; i < v.names.size(); ++i) {
    Symbol* s = NewVariable(v.names[i], t, owner);
    Define(s, v.positions[i]);
    if (v.init && i == 0) checked_.initialised.emplace_back(s, v.init.get());
  }
}

// Checks a header and, unless it is a forward declaration, the body. The routine's name is defined
// in the enclosing scope before the body is checked, which is what makes recursion possible.
void Checker::CheckRoutine(RoutineDecl& r) {
  auto info = RoutineFromHeader(r);
  std::string key = UpperName(r.name);
  RoutineInfo* target = nullptr;
  auto it = scope_->names.find(key);
  if (it != scope_->names.end() && it->second->kind == SymbolKind::Routine && !it->second->routine->defined &&
      !it->second->routine->is_host) {
    // The body of a forward declaration: the header may be repeated or left out.
    target = it->second->routine;
    if (r.is_forward) {
      Error(r.pos, "Duplicate identifier '" + r.name + "'");
      return;
    }
    // A body may repeat its header or leave it out. Without parameters and result the comparison
    // is skipped and the forward declaration's header applies.
    if ((!r.params.empty() || r.result) && !SameSignature(*target, *info)) {
      Error(r.pos, "Declaration of '" + r.name + "' differs from previous declaration");
    }
  } else {
    Symbol* s = NewSymbol(SymbolKind::Routine, r.name);
    info->index = next_routine_index_++;
    routines_.push_back(std::move(info));
    target = routines_.back().get();
    s->routine = target;
    if (!Define(s, r.pos)) return;
    // The routine stays undefined until its body turns up; CheckMain reports those that never get
    // one.
    if (r.is_forward) return;
  }
  // Set before the body is checked. A second body under the same name then no longer matches the
  // forward case and ends as a duplicate in Define.
  target->defined = true;
  target->decl = &r;

  scopes_.push_back(std::make_unique<Scope>());
  Scope* scope = scopes_.back().get();
  scope->parent = scope_;
  scope->routine = target;
  Scope* saved_scope = scope_;
  RoutineInfo* saved_routine = routine_;
  int saved_loops = loop_depth_;
  int saved_except = except_depth_;
  scope_ = scope;
  routine_ = target;
  // Loop and handler depth belong to one routine, so Break and a bare raise count just what
  // surrounds them in this body. The caller's values come back at the end.
  loop_depth_ = 0;
  except_depth_ = 0;
  target->frame_locals = 0;
  target->locals.clear();
  for (size_t i = 0; i < target->params.size(); ++i) {
    const auto& p = target->params[i];
    // Parameters must be created before anything else, so that parameter i sits in slot i.
    Symbol* v = NewVariable(p.name, p.type, target);
    v->by_ref = p.by_ref();
    v->read_only = p.mode == ParamMode::Const;
    Define(v, i < r.params.size() ? r.pos : r.pos);
  }
  if (target->result != t_void_) {
    Symbol* res = NewVariable("Result", target->result, target);
    target->result_slot = res->slot;
    scope_->names["RESULT"] = res;
  }
  CheckDecls(r.decls, target);
  CheckStmts(r.body);
  // Added once the body is done, so nested routines stand before the routine that contains them.
  checked_.routines.push_back(target);
  scope_ = saved_scope;
  routine_ = saved_routine;
  loop_depth_ = saved_loops;
  except_depth_ = saved_except;
}

// ---------------------------------------------------------------- program

void Checker::CheckDeclaration(Decl& decl) {
  // Handles one top-level declaration per call. Calls must follow source order and be finished
  // before CheckMain, which looks for forward declarations that are still open.
  routine_ = main_.get();
  scope_ = global_;
  switch (decl.kind) {
    case Decl::Const: CheckConst(*decl.const_decl); break;
    case Decl::Type: {
      auto& td = *decl.type_decl;
      const Type* t = ResolveType(*td.type);
      if (t->name.empty()) const_cast<Type*>(t)->name = td.name;
      Symbol* s = NewSymbol(SymbolKind::TypeName, td.name);
      s->type = t;
      Define(s, td.pos);
      break;
    }
    case Decl::Var: CheckVar(*decl.var_decl, main_.get()); break;
    case Decl::Routine: CheckRoutine(*decl.routine); break;
  }
}

// The last step: checks the main block and hands over the result. The returned value covers the
// errors of earlier declarations too. checked_ keeps a pointer to the body, so the tree must live
// as long as that result is used.
bool Checker::CheckMain(ProgramAst& ast) {
  routine_ = main_.get();
  scope_ = global_;
  for (auto& r : routines_) {
    if (!r->is_host && !r->defined) Error(r->pos, "Forward declaration not solved '" + r->name + "'");
  }
  CheckStmts(ast.body);
  checked_.main = main_.get();
  checked_.main_body = &ast.body;
  checked_.end_pos = ast.end_pos;
  return errors_ == 0;
}

// ---------------------------------------------------------------- statements

void Checker::CheckStmts(std::vector<StmtPtr>& list) {
  for (auto& s : list) CheckStmt(*s);
}

// Checks one statement and those inside it. Where a value has to fit a type, CheckExpr comes first
// and Coerce second, because Coerce reads the type that CheckExpr wrote.
void Checker::CheckStmt(Stmt& s) {
  switch (s.kind) {
    case StmtKind::Empty: break;
    case StmtKind::Compound: CheckStmts(s.body); break;
    case StmtKind::Assign: CheckAssign(s); break;
    case StmtKind::Call: CheckCallStmt(s); break;
    case StmtKind::If:
      CheckExpr(s.expr, t_boolean_);
      Coerce(s.expr, t_boolean_);
      CheckStmts(s.body);
      CheckStmts(s.other);
      break;
    case StmtKind::While:
    case StmtKind::Repeat:
      CheckExpr(s.expr, t_boolean_);
      Coerce(s.expr, t_boolean_);
      ++loop_depth_;
      CheckStmts(s.body);
      --loop_depth_;
      break;
    case StmtKind::For: CheckFor(s); break;
    case StmtKind::Case: CheckCase(s); break;
    case StmtKind::Break:
      if (loop_depth_ == 0) Error(s.pos, "BREAK not allowed outside a loop");
      break;
    case StmtKind::Continue:
      if (loop_depth_ == 0) Error(s.pos, "CONTINUE not allowed outside a loop");
      break;
    case StmtKind::Exit:
      if (s.expr) {
        if (routine_->result == t_void_) {
          Error(s.expr->pos, "Procedures cannot return a value");
        } else {
          CheckExpr(s.expr, routine_->result);
          Coerce(s.expr, routine_->result);
        }
      }
      break;
    case StmtKind::TryExcept: {
      int saved_loops = loop_depth_;
      CheckStmts(s.body);
      loop_depth_ = saved_loops;
      // Counts handler parts and not try parts, because a bare raise is allowed in a handler only.
      // The new scope below limits the exception's name to this handler.
      ++except_depth_;
      scopes_.push_back(std::make_unique<Scope>());
      Scope* scope = scopes_.back().get();
      scope->parent = scope_;
      scope->routine = scope_->routine;
      scope_ = scope;
      if (!s.exc_name.empty()) {
        // In the main block the variable would be a listed global, so it gets the $ prefix; in a
        // routine it is an ordinary local. Each named handler takes a slot of its own.
        Symbol* v = NewVariable(routine_ == main_.get() ? "$" + s.exc_name : s.exc_name, t_exception_,
                                routine_);
        v->name = s.exc_name;
        v->read_only = true;
        scope_->names[UpperName(s.exc_name)] = v;
        s.exc_sym = v;
      }
      CheckStmts(s.other);
      scope_ = scope->parent;
      --except_depth_;
      break;
    }
    case StmtKind::TryFinally:
      CheckStmts(s.body);
      CheckStmts(s.other);
      break;
    case StmtKind::Raise: {
      if (!s.expr) {
        if (except_depth_ == 0) Error(s.pos, "Re-raising is only allowed in an except handler");
        break;
      }
      // raise Exception.Create(Msg) / Exception.CreateFmt(Fmt, Args)
      Expr& e = *s.expr;
      // No symbol is registered for Exception, so this form has to be recognised by its shape
      // before CheckExpr would reject it: a Call whose callee is the field Create or CreateFmt of
      // the name Exception. Other raise values pass through as plain string expressions.
      if (e.kind == ExprKind::Call && e.args[0]->kind == ExprKind::Field &&
          e.args[0]->args[0]->kind == ExprKind::Name && UpperName(e.args[0]->args[0]->sval) == "EXCEPTION") {
        std::string method = UpperName(e.args[0]->sval);
        if (method == "CREATE" && e.args.size() == 2) {
          // The message is moved out first, because assigning to s.expr destroys the call node
          // that e refers to.
          ExprPtr msg = std::move(e.args[1]);
          s.expr = std::move(msg);
        } else if (method == "CREATEFMT" && e.args.size() == 3) {
          // Format(Fmt, Args): reuse the built-in call.
          auto callee = std::make_unique<Expr>();
          callee->kind = ExprKind::Name;
          callee->pos = e.args[0]->pos;
          callee->sval = "Format";
          // Only the callee changes. The format text and its arguments already stand at args[1]
          // and args[2], where a call of Format has them.
          e.args[0] = std::move(callee);
        } else {
          Error(e.pos, "Exception.Create(Message) expected");
          break;
        }
      }
      CheckExpr(s.expr, t_string_);
      Coerce(s.expr, t_string_);
      break;
    }
  }
}

// True for a variable, or a field or element reached from one. It reads the symbols set by
// CheckExpr, so the expression must be checked before. Calls and typecasts are no lvalues.
bool Checker::IsLValue(const Expr& e) const {
  switch (e.kind) {
    case ExprKind::Name: return e.sym && e.sym->kind == SymbolKind::Variable;
    case ExprKind::Field: return IsLValue(*e.args[0]);
    case ExprKind::Index: return IsLValue(*e.args[0]);
    default: return false;
  }
}

// Tests whether an expression may be written to, by assignment or through a var parameter, and
// reports why not. An expression with the error type fails silently, as its error is already out.
bool Checker::RequireLValue(const Expr& e) {
  if (e.type == t_error_) return false;
  if (!IsLValue(e)) {
    Error(e.pos, "Variable identifier expected");
    return false;
  }
  // The root variable must be writable.
  const Expr* root = &e;
  while (root->kind != ExprKind::Name) root = root->args[0].get();
  // The rules follow the root variable: for A[3].X the loop above steps over the field and the
  // index to A. A const parameter is thereby protected in all its elements and fields, and a loop
  // counter for as long as its loop body is checked.
  if (root->sym->loop_counter) {
    Error(e.pos, "Illegal assignment to for-loop variable '" + root->sym->name + "'");
    return false;
  }
  if (root->sym->read_only) {
    Error(e.pos, "Left side cannot be assigned to");
    return false;
  }
  return true;
}

void Checker::CheckAssign(Stmt& s) {
  // Assigning to the function's own name sets its result.
  if (s.target->kind == ExprKind::Name) {
    Symbol* sym = Lookup(UpperName(s.target->sval));
    if (sym && sym->kind == SymbolKind::Routine) {
      RoutineInfo* r = sym->routine;
      bool found = false;
      for (Scope* sc = scope_; sc; sc = sc->parent) {
        if (sc->routine == r) found = true;
      }
      if (found && r->result != t_void_) {
        s.target->sym = nullptr;
        for (Scope* sc = scope_; sc; sc = sc->parent) {
          if (sc->routine == r) {
            s.target->sym = sc->names["RESULT"];
            break;
          }
        }
        s.target->type = r->result;
        CheckExpr(s.expr, r->result);
        Coerce(s.expr, r->result);
        return;
      }
      Error(s.target->pos, "Variable identifier expected");
      return;
    }
  }
  // The target goes first because its type is passed on as the expected type of the value; a
  // literal such as [1, 2] becomes a set or a dynamic array depending on it.
  const Type* t = CheckExpr(s.target);
  if (!RequireLValue(*s.target)) return;
  if (s.target->kind == ExprKind::Index && IsStr(s.target->args[0]->type)) {
    // S[i] := C
  }
  CheckExpr(s.expr, t);
  Coerce(s.expr, t);
}

// A statement that is just a name must be a routine or built-in and is wrapped into a Call without
// arguments. Variables and constants are refused here, since CheckExpr alone would accept them as
// expressions.
void Checker::CheckCallStmt(Stmt& s) {
  Expr& t = *s.target;
  if (t.kind == ExprKind::Field) {
    CheckExpr(s.target);
    Error(t.pos, "Illegal expression as statement");
    return;
  }
  if (t.kind == ExprKind::Name) {
    Symbol* sym = Lookup(UpperName(t.sval));
    if (!sym) {
      Error(t.pos, "Unknown identifier '" + t.sval + "'");
      return;
    }
    if (sym->kind != SymbolKind::Routine && sym->kind != SymbolKind::Builtin) {
      Error(t.pos, "Illegal expression as statement");
      return;
    }
    // A call without parentheses.
    auto call = std::make_unique<Expr>();
    call->kind = ExprKind::Call;
    call->pos = t.pos;
    call->args.push_back(std::move(s.target));
    s.target = std::move(call);
  }
  CheckExpr(s.target);
}

// The counter has to be a plain ordinal variable. A field or array element leaves sym null and is
// refused, and so is a parameter passed by reference.
void Checker::CheckFor(Stmt& s) {
  const Type* t = CheckExpr(s.target);
  Symbol* v = s.target->sym;
  if (!v || v->kind != SymbolKind::Variable || v->by_ref || !IsOrd(t)) {
    Error(s.target->pos, "Ordinal variable expected as loop counter");
    return;
  }
  if (v->loop_counter || v->read_only) {
    Error(s.target->pos, "Illegal assignment to for-loop variable '" + v->name + "'");
    return;
  }
  CheckExpr(s.expr, t);
  Coerce(s.expr, t);
  CheckExpr(s.expr2, t);
  Coerce(s.expr2, t);
  // Set after both bounds are checked and cleared after the body. Meanwhile RequireLValue refuses
  // writes to the counter and a nested loop cannot use it again.
  v->loop_counter = true;
  ++loop_depth_;
  CheckStmts(s.body);
  --loop_depth_;
  v->loop_counter = false;
}

void Checker::CheckCase(Stmt& s) {
  const Type* t = CheckExpr(s.expr);
  bool is_string = IsStr(t);
  if (!IsOrd(t) && !is_string) {
    Error(s.expr->pos, "Ordinal expression expected");
    return;
  }
  // Collects the labels of all branches as closed ranges, a single value v as v..v. Two ranges
  // clash if each starts no later than the other ends: after 1..5 the label 5..9 is a duplicate,
  // since 5 <= 5 and 1 <= 9.
  std::vector<std::pair<int64_t, int64_t>> seen;
  std::set<std::string> seen_strings;
  for (auto& b : s.branches) {
    for (auto& label : b.labels) {
      if (label->kind == ExprKind::Binary && label->op == Op::DotDot) {
        int64_t lo = 0, hi = 0;
        CheckExpr(label->args[0], t);
        CheckExpr(label->args[1], t);
        if (is_string || !Coerce(label->args[0], t) || !Coerce(label->args[1], t)) continue;
        if (!label->args[0]->is_const || !label->args[1]->is_const) {
          Error(label->pos, "Constant expression expected");
          continue;
        }
        lo = label->args[0]->ival;
        hi = label->args[1]->ival;
        for (auto& [a, z] : seen)
          if (lo <= z && a <= hi) Error(label->pos, "Duplicate case label");
        seen.emplace_back(lo, hi);
        label->type = t;
      } else {
        CheckExpr(label, t);
        if (!Coerce(label, t)) continue;
        if (!label->is_const) {
          Error(label->pos, "Constant expression expected");
          continue;
        }
        if (is_string) {
          // Coerce has turned one-character labels into strings with their text in sval, so 'a'
          // and 'abc' compare alike. The comparison is exact and tells upper from lower case.
          if (!seen_strings.insert(label->sval).second) Error(label->pos, "Duplicate case label");
          continue;
        }
        for (auto& [a, z] : seen)
          if (label->ival >= a && label->ival <= z) Error(label->pos, "Duplicate case label");
        seen.emplace_back(label->ival, label->ival);
      }
    }
    CheckStmts(b.body);
  }
  CheckStmts(s.other);
}

// ---------------------------------------------------------------- expressions

const Type* Checker::CheckExpr(ExprPtr& e, const Type* expected) {
  // Writes the type into the node and returns it. The node behind e may be replaced, for example
  // by a Call or a Convert, so take the pointer by reference and keep no Expr* across the call.
  // The expected type is a hint used by set literals and array constructors alone; it converts
  // nothing.
  switch (e->kind) {
    case ExprKind::IntLit:
      e->type = e->ival >= kInt32Min && e->ival <= kInt32Max ? t_integer_ : t_int64_;
      e->is_const = true;
      break;
    case ExprKind::FloatLit:
      e->type = t_double_;
      e->is_const = true;
      break;
    case ExprKind::StrLit:
      if (e->sval.size() == 1) {
        e->type = t_char_;
        // The cast to unsigned keeps codes from 128 up positive, matching the range 0..255 of
        // Char. sval stays filled too, so the literal can still serve as a string.
        e->ival = static_cast<unsigned char>(e->sval[0]);
      } else {
        e->type = t_string_;
      }
      e->is_const = true;
      break;
    case ExprKind::BoolLit:
      e->type = t_boolean_;
      e->is_const = true;
      break;
    case ExprKind::NilLit: e->type = t_nil_; break;
    case ExprKind::Name: return CheckName(e);
    case ExprKind::Field: return CheckField(e);
    case ExprKind::Index: return CheckIndex(e);
    case ExprKind::Call: return CheckCall(e);
    case ExprKind::Unary: return CheckUnary(e);
    case ExprKind::Binary: return CheckBinary(e);
    case ExprKind::SetLit: return CheckSetLiteral(e, expected);
    case ExprKind::Convert:
    case ExprKind::Message: break;
    case ExprKind::Aggregate:
      Error(e->pos, "Expression expected");
      e->type = t_error_;
      break;
  }
  return e->type;
}

// Resolves a name and rewrites the node by what it finds: a constant takes over the value, a
// routine becomes a call, a type name is an error here.
const Type* Checker::CheckName(ExprPtr& e) {
  Symbol* sym = Lookup(UpperName(e->sval));
  if (!sym) {
    Error(e->pos, "Unknown identifier '" + e->sval + "'");
    e->type = t_error_;
    e->is_const = true;  // quiet later stages
    return e->type;
  }
  e->sym = sym;
  switch (sym->kind) {
    case SymbolKind::Const:
      e->type = sym->type;
      e->is_const = true;
      e->ival = sym->ival;
      e->fval = sym->fval;
      // This overwrites the name as written, so the same node must not go through CheckName again:
      // it would look up the constant's text instead.
      e->sval = sym->sval;
      return e->type;
    case SymbolKind::Variable:
      // A slot counts within its own routine's frame, so a nested routine cannot reach the locals
      // around it. Typed constants of an outer routine are global and stay usable.
      if (!sym->global && sym->owner != routine_) {
        Error(e->pos, "Local variable '" + sym->name + "' of an enclosing routine cannot be used here");
      }
      if (sym->type == t_exception_) {
        Error(e->pos, "Only " + sym->name + ".Message can be used");
      }
      e->type = sym->type;
      return e->type;
    case SymbolKind::Routine:
    case SymbolKind::Builtin: {
      // A routine name without parentheses is a call without arguments. The name node moves into
      // args[0] with its symbol already set, and e then owns the new call.
      auto call = std::make_unique<Expr>();
      call->kind = ExprKind::Call;
      call->pos = e->pos;
      call->args.push_back(std::move(e));
      e = std::move(call);
      return CheckCall(e);
    }
    case SymbolKind::TypeName:
      Error(e->pos, "Type identifier '" + sym->name + "' not allowed here");
      e->type = t_error_;
      return e->type;
  }
  return e->type;
}

// The handler variable is tested before CheckExpr sees it, because CheckName reports an error for
// any use of it other than .Message.
const Type* Checker::CheckField(ExprPtr& e) {
  Expr& base = *e->args[0];
  if (base.kind == ExprKind::Name) {
    Symbol* sym = Lookup(UpperName(base.sval));
    if (sym && sym->kind == SymbolKind::Variable && sym->type == t_exception_) {
      if (UpperName(e->sval) != "MESSAGE") {
        Error(e->pos, "Unknown identifier '" + e->sval + "'");
      }
      e->kind = ExprKind::Message;
      e->sym = sym;
      e->type = t_string_;
      return e->type;
    }
  }
  const Type* bt = CheckExpr(e->args[0]);
  if (!bt || bt->kind != TypeKind::Record) {
    if (bt != t_error_) Error(e->pos, "Record type required before '." + e->sval + "'");
    e->type = t_error_;
    return e->type;
  }
  const Field* f = bt->FindField(UpperName(e->sval));
  if (!f) {
    Error(e->pos, "Unknown record field '" + e->sval + "'");
    e->type = t_error_;
    return e->type;
  }
  // The code generator gets the field as an index, the distance from the start of the field list.
  e->ival = f - bt->fields.data();
  e->type = f->type;
  return e->type;
}

const Type* Checker::CheckIndex(ExprPtr& e) {
  const Type* bt = CheckExpr(e->args[0]);
  const Type* it = CheckExpr(e->args[1]);
  if (IsStr(bt)) {
    if (!IsInt(it)) Error(e->args[1]->pos, "Integer index expected");
    e->type = t_char_;
    return e->type;
  }
  if (bt && bt->kind == TypeKind::StaticArray) {
    const Type* index = bt->index;
    // Just the kinds have to agree, so a Byte or Int64 may index array[1..10]. Constant indexes
    // are also checked against the bounds: 11 is reported here, while the value of a variable is
    // not known yet.
    bool ok = IsOrd(it) && (index->kind == it->kind || (IsInt(index) && IsInt(it)));
    if (!ok) {
      Error(e->args[1]->pos, "Incompatible types: '" + TypeName(index) + "' and '" + TypeName(it) + "'");
    } else if (e->args[1]->is_const && (e->args[1]->ival < bt->lo || e->args[1]->ival > bt->hi)) {
      Error(e->args[1]->pos, "Constant index " + std::to_string(e->args[1]->ival) + " out of range " +
                                 std::to_string(bt->lo) + ".." + std::to_string(bt->hi));
    }
    e->type = bt->elem;
    return e->type;
  }
  if (bt && bt->kind == TypeKind::DynArray) {
    if (!IsInt(it)) Error(e->args[1]->pos, "Integer index expected");
    e->type = bt->elem;
    return e->type;
  }
  if (bt != t_error_) Error(e->pos, "Array type required");
  e->type = t_error_;
  return e->type;
}

// Tells apart the three things that look like a call: a typecast such as Byte(x), a routine and a
// built-in. The callee must be a simple name.
const Type* Checker::CheckCall(ExprPtr& e) {
  Expr& callee = *e->args[0];
  if (callee.kind != ExprKind::Name) {
    // Unit.Function is not supported; an unknown first name says so.
    Expr* root = &callee;
    while (!root->args.empty() && root->kind != ExprKind::Name) root = root->args[0].get();
    if (root->kind == ExprKind::Name && !Lookup(UpperName(root->sval))) {
      Error(root->pos, "Unknown identifier '" + root->sval + "'");
    } else {
      Error(e->pos, "Illegal call");
    }
    e->type = t_error_;
    return e->type;
  }
  // The symbol is already there if CheckName built this call; otherwise it is looked up now.
  Symbol* sym = callee.sym ? callee.sym : Lookup(UpperName(callee.sval));
  if (!sym) {
    Error(callee.pos, "Unknown identifier '" + callee.sval + "'");
    e->type = t_error_;
    // The arguments are checked although the call has failed, so that mistakes in them are
    // reported in the same run.
    for (size_t i = 1; i < e->args.size(); ++i) CheckExpr(e->args[i]);
    return e->type;
  }
  callee.sym = sym;
  switch (sym->kind) {
    case SymbolKind::TypeName:
      if (e->args.size() != 2) {
        Error(e->pos, "Typecast needs one value");
        e->type = sym->type;
        return e->type;
      }
      return CheckTypecast(e, sym->type);
    case SymbolKind::Routine: return CheckRoutineCall(*e, sym->routine, 1);
    case SymbolKind::Builtin: return CheckBuiltinCall(e, sym->builtin);
    default:
      Error(callee.pos, "'" + callee.sval + "' is not a routine");
      e->type = t_error_;
      return e->type;
  }
}

// Matches the arguments with the parameters; first is the place of the first argument in e.args,
// which is 1 when args[0] holds the callee. The node gets the result type even if the number of
// arguments is wrong.
const Type* Checker::CheckRoutineCall(Expr& e, RoutineInfo* r, size_t first) {
  size_t given = e.args.size() - first;
  size_t required = 0;
  for (const auto& p : r->params)
    if (!p.default_value) ++required;
  e.type = r->result;
  if (given > r->params.size() || given < required) {
    Error(e.pos, "Wrong number of parameters specified for call to '" + r->name + "'");
    for (size_t i = first; i < e.args.size(); ++i) CheckExpr(e.args[i]);
    return e.type;
  }
  // Adds the defaults of trailing parameters as literal nodes. With F(a: Integer; b: Integer = 5),
  // the call F(1) has one argument given and one required, so the loop appends an IntLit 5 for b.
  for (size_t i = given; i < r->params.size(); ++i) {
    const Expr* d = r->params[i].default_value;
    if (!d) break;
    auto c = std::make_unique<Expr>();
    c->kind = IsFloat(d->type) ? ExprKind::FloatLit : IsStr(d->type) || IsChar(d->type) ? ExprKind::StrLit : ExprKind::IntLit;
    c->pos = e.pos;
    c->ival = d->ival;
    c->fval = d->fval;
    c->sval = d->sval;
    c->type = d->type;
    c->is_const = true;
    e.args.push_back(std::move(c));
  }
  for (size_t i = 0; i < r->params.size(); ++i) {
    ExprPtr& a = e.args[first + i];
    const RoutineParam& p = r->params[i];
    if (p.by_ref()) {
      const Type* at = CheckExpr(a);
      if (!RequireLValue(*a)) continue;
      if (a->kind == ExprKind::Index && IsStr(a->args[0]->type)) {
        Error(a->pos, "A character of a string cannot be passed as a var parameter");
        continue;
      }
      // The callee works on the caller's variable itself, so no conversion can be put in between
      // and the types must match. Integer types pass as well if WrapFor gives the same result for
      // both.
      bool same = SameType(p.type, at) || (IsInt(p.type) && IsInt(at) && WrapFor(p.type) == WrapFor(at));
      if (!same) {
        Error(a->pos, "Types of actual and formal var parameters must be identical");
      }
    } else {
      // Added defaults already have a type and are not checked again.
      if (!a->type) CheckExpr(a, p.type);
      Coerce(a, p.type);
    }
  }
  return e.type;
}

// Handles T(x). A cast to the same type vanishes and leaves the operand. The permitted casts are
// between ordinals, from integer to float and from Char to String, besides those within one kind
// other than records; Integer(3.7) is refused.
const Type* Checker::CheckTypecast(ExprPtr& e, const Type* target) {
  ExprPtr arg = std::move(e->args[1]);
  const Type* from = CheckExpr(arg, target);
  SourcePos pos = e->pos;
  if (SameType(from, target)) {
    e = std::move(arg);
    return e->type;
  }
  bool ok = (IsOrd(target) && IsOrd(from)) || (IsFloat(target) && (IsFloat(from) || IsInt(from))) ||
            (IsStr(target) && (IsChar(from) || IsStr(from))) ||
            (target->kind == from->kind && target->kind != TypeKind::Record) ||
            (IsSet(target) && IsSet(from));
  if (!ok) {
    Error(pos, "Invalid typecast from '" + TypeName(from) + "' to '" + TypeName(target) + "'");
    e = std::move(arg);
    return e->type;
  }
  bool was_const = arg->is_const;
  e = MakeConvert(std::move(arg), target);
  e->pos = pos;
  // A constant operand gives a constant result, so the value must be moved to the field that fits
  // the new type: Double(3) gets fval 3.0, and String('a') gets its text in sval.
  if (was_const) {
    if (IsOrd(target)) {
      e->ival = WrapInt(e->ival, WrapFor(target));
    } else if (IsFloat(target) && IsInt(from)) {
      e->fval = static_cast<double>(e->ival);
    } else if (IsStr(target) && IsChar(from)) {
      e->sval = std::string(1, static_cast<char>(e->ival));
    }
  }
  return e->type;
}

const Type* Checker::CheckUnary(ExprPtr& e) {
  const Type* t = CheckExpr(e->args[0]);
  Expr& a = *e->args[0];
  switch (e->op) {
    case Op::Not:
      if (IsBool(t)) {
        e->type = t_boolean_;
        if (a.is_const) {
          e->is_const = true;
          e->ival = !a.ival;
        }
      } else if (IsInt(t)) {
        e->type = t;
        if (a.is_const) {
          e->is_const = true;
          e->ival = WrapInt(~a.ival, WrapFor(t));
          // not on an untyped constant: the constant's own type decides.
          e->type = e->ival >= kInt32Min && e->ival <= kInt32Max ? t_integer_ : t_int64_;
        }
      } else {
        if (t != t_error_) Error(e->pos, "Operator not applicable to this operand type");
        e->type = t_error_;
      }
      return e->type;
    case Op::Neg:
    case Op::Pos:
      if (IsInt(t)) {
        // Negation can leave an unsigned range, so a negated Byte is an Integer and a negated
        // Cardinal an Int64.
        e->type = e->op == Op::Neg ? (t->hi <= kInt32Max ? t_integer_ : t_int64_) : t;
        if (a.is_const) {
          e->is_const = true;
          // Negating through unsigned arithmetic keeps the smallest Int64 defined: it wraps to
          // itself, where signed negation would overflow.
          e->ival = e->op == Op::Neg ? static_cast<int64_t>(0ULL - static_cast<uint64_t>(a.ival)) : a.ival;
          // The type follows the result: in -2147483648 the literal 2147483648 alone is an Int64,
          // but its negative fits and is an Integer again.
          e->type = e->ival >= kInt32Min && e->ival <= kInt32Max ? t_integer_ : t_int64_;
        }
      } else if (IsFloat(t)) {
        e->type = t_double_;
        if (a.is_const) {
          e->is_const = true;
          e->fval = e->op == Op::Neg ? -a.fval : a.fval;
        }
      } else {
        Error(e->pos, "Operator not applicable to this operand type");
        e->type = t_error_;
      }
      return e->type;
    default: break;
  }
  e->type = t;
  return t;
}

// Finds the type that covers the ranges of both operands: Byte with Word gives Integer, Cardinal
// with Byte gives Cardinal, and Cardinal with Integer gives Int64, as one reaches below zero and
// the other above 2147483647. The range of the result plays no part.
const Type* Checker::ArithType(const Type* a, const Type* b) const {
  int64_t lo = std::min(a->lo, b->lo), hi = std::max(a->hi, b->hi);
  if (lo >= kInt32Min && hi <= kInt32Max) return t_integer_;
  if (lo >= 0 && hi <= kUInt32Max) return t_cardinal_;
  return t_int64_;
}

const Type* Checker::CheckBinary(ExprPtr& e) {
  Op op = e->op;
  const Type* lt = CheckExpr(e->args[0]);
  // The left type is the hint for the right side, so the literal in S + [x] takes the type of S.
  // For the operator in the left side is an element and not a set, so there is no hint.
  const Type* rt = CheckExpr(e->args[1], op == Op::In ? nullptr : lt);
  if (op == Op::In) {
    if (e->args[1]->kind == ExprKind::SetLit && e->args[1]->type == t_empty_set_ && IsOrd(lt)) {
      // Re-type an untyped set literal by its left operand.
      rt = e->args[1]->type;
    }
    if (!IsOrd(lt) || !IsSet(rt)) {
      Error(e->pos, "Operator 'in' needs an ordinal value and a set");
    }
    e->type = t_boolean_;
    return e->type;
  }
  auto fail = [&]() {
    Error(e->pos, "Operator not applicable to this operand type ('" + TypeName(lt) + "' and '" + TypeName(rt) + "')");
    e->type = t_error_;
    return e->type;
  };
  // An operand in error was reported before; the error type is passed up without a second message.
  if (lt == t_error_ || rt == t_error_) {
    e->type = t_error_;
    return e->type;
  }
  if (!lt || !rt || lt == t_void_ || rt == t_void_) return fail();
  // Two Chars count as strings for + alone: 'a' + 'b' is the string 'ab', while 'a' < 'b' compares
  // the two codes as ordinals.
  bool strings = (IsStr(lt) || IsChar(lt)) && (IsStr(rt) || IsChar(rt)) && !(IsChar(lt) && IsChar(rt) && op != Op::Add);
  switch (op) {
    case Op::And:
    case Op::Or:
    case Op::Xor:
      if (IsBool(lt) && IsBool(rt)) e->type = t_boolean_;
      else if (IsInt(lt) && IsInt(rt)) e->type = ArithType(lt, rt);
      else return fail();
      break;
    case Op::Add:
      if (strings) {
        Coerce(e->args[0], t_string_);
        Coerce(e->args[1], t_string_);
        e->type = t_string_;
        break;
      }
      [[fallthrough]];
    case Op::Sub:
    case Op::Mul:
      if (IsSet(lt) && IsSet(rt)) {
        e->type = lt == t_empty_set_ ? rt : lt;
        break;
      }
      if (IsInt(lt) && IsInt(rt)) {
        e->type = ArithType(lt, rt);
        if (op == Op::Mul || e->type == t_cardinal_) {
          // Products and unsigned differences leave the 32-bit ranges quickly.
          e->type = (op == Op::Sub && e->type == t_cardinal_) ? t_int64_ : e->type;
        }
      } else if ((IsInt(lt) || IsFloat(lt)) && (IsInt(rt) || IsFloat(rt))) {
        Coerce(e->args[0], t_double_);
        Coerce(e->args[1], t_double_);
        e->type = t_double_;
      } else {
        return fail();
      }
      break;
    case Op::FDiv:
      // The operator / yields a Double even for two integers; div is the one that stays with
      // integers.
      if ((IsInt(lt) || IsFloat(lt)) && (IsInt(rt) || IsFloat(rt))) {
        Coerce(e->args[0], t_double_);
        Coerce(e->args[1], t_double_);
        e->type = t_double_;
      } else {
        return fail();
      }
      break;
    case Op::Div:
    case Op::Mod:
      if (!IsInt(lt) || !IsInt(rt)) return fail();
      e->type = ArithType(lt, rt);
      break;
    case Op::Shl:
    case Op::Shr:
      if (!IsInt(lt) || !IsInt(rt)) return fail();
      // The left operand alone decides the type: Byte shl n is an Integer, a Cardinal stays
      // Cardinal and an Int64 stays Int64.
      e->type = lt->hi > kUInt32Max || lt->lo < kInt32Min ? t_int64_ : (lt->lo >= 0 && lt->hi > kInt32Max ? t_cardinal_ : t_integer_);
      break;
    case Op::Eq:
    case Op::Ne:
    case Op::Lt:
    case Op::Le:
    case Op::Gt:
    case Op::Ge:
      e->type = t_boolean_;
      if (strings && (IsStr(lt) || IsStr(rt))) {
        Coerce(e->args[0], t_string_);
        Coerce(e->args[1], t_string_);
      } else if (IsSet(lt) && IsSet(rt)) {
        // Sets can be compared with =, <>, <= and >=, but have no strict order.
        if (op == Op::Lt || op == Op::Gt) return fail();
      } else if ((IsInt(lt) || IsFloat(lt)) && (IsInt(rt) || IsFloat(rt))) {
        // Two integers are compared without a conversion, whatever their ranges; one float is
        // enough to make both operands Double.
        if (IsFloat(lt) || IsFloat(rt)) {
          Coerce(e->args[0], t_double_);
          Coerce(e->args[1], t_double_);
        }
      } else if (IsOrd(lt) && IsOrd(rt) && lt->kind == rt->kind) {
        if (lt->kind == TypeKind::Enum && !SameType(lt, rt) && lt->members != rt->members) return fail();
      } else if (IsChar(lt) && IsChar(rt)) {
      } else {
        return fail();
      }
      break;
    default: return fail();
  }
  Fold(*e);
  return e->type;
}

// Computes the result of a binary node whose operands are both constant; otherwise the node stays
// as it is. CheckBinary must have converted the operands before: in 1 + 2.5 the left side is read
// from fval, which Coerce set to 1.0.
void Checker::Fold(Expr& e) {
  Expr& a = *e.args[0];
  Expr& b = *e.args[1];
  if (!a.is_const || !b.is_const) return;
  const Type* at = a.type;
  Op op = e.op;
  auto setb = [&](bool v) {
    e.is_const = true;
    e.ival = v;
  };
  if (IsStr(e.type)) {
    if (op != Op::Add) return;
    e.is_const = true;
    e.sval = a.sval + b.sval;
    return;
  }
  if (IsStr(at) || (IsStr(b.type))) {
    // Compares byte by byte, so upper and lower case differ. The result goes into ival as a
    // Boolean.
    int c = a.sval.compare(b.sval);
    switch (op) {
      case Op::Eq: setb(c == 0); break;
      case Op::Ne: setb(c != 0); break;
      case Op::Lt: setb(c < 0); break;
      case Op::Le: setb(c <= 0); break;
      case Op::Gt: setb(c > 0); break;
      case Op::Ge: setb(c >= 0); break;
      default: break;
    }
    return;
  }
  if (IsFloat(at) || IsFloat(b.type)) {
    double x = a.fval, y = b.fval;
    e.is_const = true;
    switch (op) {
      case Op::Add: e.fval = x + y; break;
      case Op::Sub: e.fval = x - y; break;
      case Op::Mul: e.fval = x * y; break;
      case Op::FDiv:
        // Float division by zero stays unfolded and is left to run time, while the integer case
        // further down is an error in the check.
        if (y == 0) {
          e.is_const = false;  // raise at run time
          return;
        }
        e.fval = x / y;
        break;
      case Op::Eq: setb(x == y); break;
      case Op::Ne: setb(x != y); break;
      case Op::Lt: setb(x < y); break;
      case Op::Le: setb(x <= y); break;
      case Op::Gt: setb(x > y); break;
      case Op::Ge: setb(x >= y); break;
      default: e.is_const = false; break;
    }
    return;
  }
  if (IsSet(at)) return;
  // Sums, differences, products and shifts use unsigned values, where overflow wraps; on signed
  // ones it would be undefined.
  auto x = static_cast<uint64_t>(a.ival), y = static_cast<uint64_t>(b.ival);
  int64_t r = 0;
  switch (op) {
    case Op::Add: r = static_cast<int64_t>(x + y); break;
    case Op::Sub: r = static_cast<int64_t>(x - y); break;
    case Op::Mul: r = static_cast<int64_t>(x * y); break;
    case Op::Div:
    case Op::Mod:
      if (b.ival == 0) {
        Error(e.pos, "Division by zero");
        return;
      }
      // The smallest Int64 divided by -1 does not fit in 64 bits and can trap on some processors.
      // The quotient is taken as the smallest value again and the remainder as 0.
      if (a.ival == kInt64Min && b.ival == -1) r = op == Op::Div ? a.ival : 0;
      else r = op == Op::Div ? a.ival / b.ival : a.ival % b.ival;
      break;
    case Op::And: r = a.ival & b.ival; break;
    case Op::Or: r = a.ival | b.ival; break;
    case Op::Xor: r = a.ival ^ b.ival; break;
    // Only the low six bits of the count are used, since shifting by 64 or more is undefined in
    // C++: 1 shl 65 gives 2.
    case Op::Shl: r = static_cast<int64_t>(x << (y & 63)); break;
    case Op::Shr: r = static_cast<int64_t>(x >> (y & 63)); break;
    case Op::Eq: setb(a.ival == b.ival); return;
    case Op::Ne: setb(a.ival != b.ival); return;
    case Op::Lt: setb(a.ival < b.ival); return;
    case Op::Le: setb(a.ival <= b.ival); return;
    case Op::Gt: setb(a.ival > b.ival); return;
    case Op::Ge: setb(a.ival >= b.ival); return;
    default: return;
  }
  e.is_const = true;
  e.ival = r;
  // As with literals, the value picks the type: 2147483647 + 1 starts as Integer and becomes an
  // Int64.
  if (IsInt(e.type)) e.type = r >= kInt32Min && r <= kInt32Max ? t_integer_ : t_int64_;
}

const Type* Checker::CheckSetLiteral(ExprPtr& e, const Type* expected) {
  // The same brackets mean a set or an array, and the expected type decides. With a dynamic array
  // expected, the elements are converted to its element type; ranges have no meaning there.
  if (expected && expected->kind == TypeKind::DynArray) {
    // [a, b, c] for an array parameter: a new array of those values.
    for (auto& el : e->args) {
      if (el->kind == ExprKind::Binary && el->op == Op::DotDot) {
        Error(el->pos, "Ranges are not allowed in an array constructor");
        continue;
      }
      CheckExpr(el, expected->elem);
      Coerce(el, expected->elem);
    }
    e->type = expected;
    return e->type;
  }
  // The element type comes from the expected set or, failing that, from the first element, a range
  // counting by its lower end. Elements need to be ordinal but are not converted.
  const Type* elem = expected && IsSet(expected) && expected != t_empty_set_ ? expected->elem : nullptr;
  for (auto& el : e->args) {
    if (el->kind == ExprKind::Binary && el->op == Op::DotDot) {
      const Type* a = CheckExpr(el->args[0]);
      const Type* b = CheckExpr(el->args[1]);
      if (!IsOrd(a) || !IsOrd(b)) Error(el->pos, "Ordinal value expected in a set");
      if (!elem) elem = a;
      el->type = a;
    } else {
      const Type* a = CheckExpr(el);
      if (!IsOrd(a)) Error(el->pos, "Ordinal value expected in a set");
      if (!elem) elem = a;
    }
  }
  if (expected && IsSet(expected)) {
    e->type = expected;
  } else if (elem) {
    // Each such literal gets a Type and a layout of its own. It still fits other sets, because
    // SameType compares sets by the kind of their elements.
    Type* s = NewType(TypeKind::Set);
    s->elem = elem;
    MakeLayout(s);
    e->type = s;
  } else {
    e->type = t_empty_set_;
  }
  return e->type;
}

// ---------------------------------------------------------------- conversions

bool Checker::SameType(const Type* a, const Type* b) const {
  // Compares by structure: integers by range, static arrays by bounds and element, enums by member
  // list, so an enum subrange equals its full enum. Sets compare by element kind: set of Byte
  // equals set of 1..10. Records are equal by identity alone, so two alike in every field still
  // differ.
  if (a == b) return true;
  if (!a || !b || a->kind != b->kind) return false;
  switch (a->kind) {
    case TypeKind::Integer:
    case TypeKind::Char:
    case TypeKind::Boolean: return a->lo == b->lo && a->hi == b->hi;
    case TypeKind::Float:
    case TypeKind::String: return true;
    case TypeKind::DynArray: return SameType(a->elem, b->elem);
    case TypeKind::StaticArray: return a->lo == b->lo && a->hi == b->hi && SameType(a->elem, b->elem);
    case TypeKind::Set: return a->elem->kind == b->elem->kind;
    case TypeKind::Enum: return a->members == b->members;
    default: return false;
  }
}

// Tells whether a value can be stored in a target, in that direction: Integer goes into Double and
// Char into String, but not the reverse. Integers fit each other whatever their ranges. Both types
// must be non-null, which Coerce makes sure of.
bool Checker::Assignable(const Type* target, const Type* source) const {
  if (SameType(target, source)) return true;
  if (IsInt(target) && IsInt(source)) return true;
  if (IsChar(target) && IsChar(source)) return true;
  if (IsBool(target) && IsBool(source)) return true;
  if (target->kind == TypeKind::Enum && source->kind == TypeKind::Enum) return target->members == source->members;
  if (IsFloat(target) && (IsFloat(source) || IsInt(source))) return true;
  if (IsStr(target) && (IsChar(source) || IsStr(source))) return true;
  if (target->kind == TypeKind::DynArray && source->kind == TypeKind::Nil) return true;
  if (IsSet(target) && IsSet(source)) {
    return source == t_empty_set_ || !target->elem || !source->elem || target->elem->kind == source->elem->kind ||
           (IsInt(target->elem) && IsInt(source->elem));
  }
  return false;
}

// Fits a checked expression to a target type, wrapping it in a Convert where the representation
// changes. False means it does not fit and that the error was reported here or earlier, so callers
// just stop. Between integer types no node is added.
bool Checker::Coerce(ExprPtr& e, const Type* target) {
  const Type* source = e->type;
  if (!source || !target) return false;
  if (source == t_error_ || target == t_error_) return false;  // reported already
  // A procedure call used as a value ends up here.
  if (source == t_void_) {
    Error(e->pos, "Expression has no value");
    return false;
  }
  if (!Assignable(target, source)) {
    Error(e->pos, "Incompatible types: '" + TypeName(target) + "' and '" + TypeName(source) + "'");
    return false;
  }
  if (IsFloat(target) && IsInt(source)) {
    bool c = e->is_const;
    e = MakeConvert(std::move(e), target);
    if (c) e->fval = static_cast<double>(e->ival);
  } else if (IsStr(target) && IsChar(source)) {
    bool c = e->is_const;
    e = MakeConvert(std::move(e), target);
    // The text is built from the code in ival, because a Char constant made by a cast, such as
    // Char(65), has its value there and nothing in sval.
    if (c) e->sval = std::string(1, static_cast<char>(e->ival));
  } else if (IsSet(target) && e->kind == ExprKind::SetLit && e->type != target) {
    // A set literal has no storage yet, so it can take over the target's type without a
    // conversion.
    e->type = target;
  }
  return true;
}

}  // namespace veyrune::pascal
