// Typing of the engine's built-in functions (part of the checker).

#include <cctype>
#include <cmath>

#include "pascal/checker.h"

namespace veyrune::pascal {

// Searches the name table in order and compares whole names. The table must list names in the same
// order as the enum, because the index of a match is cast straight to a Builtin. Only the table
// side is converted to upper case here, so a caller that passes "Length" instead of "LENGTH" finds
// nothing. Count means no match.
Builtin FindBuiltin(std::string_view upper_name) {
  static const char* const kNames[] = {
#define X(name) #name,
      VEYRUNE_PASCAL_BUILTINS(X)
#undef X
  };
  for (int i = 0; i < static_cast<int>(Builtin::Count); ++i) {
    if (UpperName(kNames[i]) == upper_name) return static_cast<Builtin>(i);
  }
  return Builtin::Count;
}

// Types one call to a built-in. args[0] is the callee name and the parameters start at args[1], so
// parameter numbers and indexes agree. The node either stays a call, with the chosen routine's id
// in ival and its result in type, or is replaced through the reference `e` by a literal or turned
// into a Convert node. After an error it still gets a plausible result type, so the checking of
// the enclosing expression can go on.
const Type* Checker::CheckBuiltinCall(ExprPtr& e, Builtin b) {
  // Refers to the symbol's string, not to the node's, so it stays usable when the call node is
  // replaced. args[0] must already be resolved to a symbol.
  const std::string& name = e->args[0]->sym->name;
  size_t n = e->args.size() - 1;
  // The default id. Copy, Abs and Sqr overwrite it below once the argument's type shows which
  // variant is needed.
  e->ival = static_cast<int64_t>(b);
  // Counts the parameters without the callee. On a wrong count it still checks each argument, so
  // that errors inside them are reported too; the caller must then return at once, since a later
  // case would index arguments that may not exist.
  auto arity = [&](size_t lo, size_t hi) {
    if (n < lo || n > hi) {
      Error(e->pos, "Wrong number of parameters specified for call to '" + name + "'");
      for (size_t i = 1; i < e->args.size(); ++i) CheckExpr(e->args[i]);
      return false;
    }
    return true;
  };
  auto arg = [&](size_t i) -> ExprPtr& { return e->args[i]; };
  // Checks a parameter and converts it in place, so the slot may hold a Convert node afterwards.
  // The cases ignore the result because Coerce has already reported a failure.
  auto want = [&](size_t i, const Type* t) {
    CheckExpr(arg(i), t);
    return Coerce(arg(i), t);
  };
  auto done = [&](const Type* t) {
    e->type = t;
    return t;
  };
  // Replaces the whole call by a constant. The assignment destroys the old node with its
  // arguments, so no arg() may be used after this and the argument is not evaluated at run time.
  auto fold_int = [&](int64_t v, const Type* t) {
    auto lit = std::make_unique<Expr>();
    lit->kind = ExprKind::IntLit;
    lit->pos = e->pos;
    lit->ival = v;
    lit->is_const = true;
    lit->type = t;
    e = std::move(lit);
    return t;
  };

  switch (b) {
    case Builtin::Length: {
      if (!arity(1, 1)) return done(t_integer_);
      const Type* t = CheckExpr(arg(1));
      // A static array's length is part of its type, so even a variable folds. A string folds only
      // when it is itself constant: 'abc' gives 3. Other strings and dynamic arrays keep the call.
      if (t->kind == TypeKind::StaticArray) return fold_int(t->Length(), t_integer_);
      if (t->kind == TypeKind::String && arg(1)->is_const) return fold_int(static_cast<int64_t>(arg(1)->sval.size()), t_integer_);
      if (t->kind == TypeKind::Char) return fold_int(1, t_integer_);
      if (t->kind != TypeKind::String && t->kind != TypeKind::DynArray) Error(arg(1)->pos, "Length needs a string or an array");
      return done(t_integer_);
    }
    case Builtin::High:
    case Builtin::Low: {
      if (!arity(1, 1)) return done(t_integer_);
      const Type* t = nullptr;
      // A type name is no value, so it is looked up before CheckExpr gets to see the argument. If
      // the name is anything else, t stays null and the argument is checked as an ordinary
      // expression.
      if (arg(1)->kind == ExprKind::Name) {
        Symbol* s = Lookup(UpperName(arg(1)->sval));
        if (s && s->kind == SymbolKind::TypeName) t = s->type;
      }
      bool is_type = t != nullptr;
      if (!t) t = CheckExpr(arg(1));
      if (t->IsOrdinal()) {
        // An integer constant such as High(5) is refused, as it names neither a type nor a
        // variable. Constants of other ordinal types pass and give the bounds of their type.
        if (!is_type && t->kind == TypeKind::Integer && arg(1)->is_const) {
          Error(arg(1)->pos, "High and Low need a type, an array or a variable");
        }
        int64_t v = b == Builtin::High ? t->hi : t->lo;
        auto lit = std::make_unique<Expr>();
        lit->kind = ExprKind::IntLit;
        lit->pos = e->pos;
        lit->ival = v;
        lit->is_const = true;
        // The bound keeps the argument's own type, so High of an enumeration is a value of that
        // enumeration and not an Integer.
        lit->type = t;
        e = std::move(lit);
        return t;
      }
      // For a static array lo and hi are the index bounds, and the literal takes the index type:
      // with array[1..10], Low gives 1 and High gives 10.
      if (t->kind == TypeKind::StaticArray) {
        int64_t v = b == Builtin::High ? t->hi : t->lo;
        auto lit = std::make_unique<Expr>();
        lit->kind = ExprKind::IntLit;
        lit->pos = e->pos;
        lit->ival = v;
        lit->is_const = true;
        lit->type = t->index;
        e = std::move(lit);
        return e->type;
      }
      // Low is fixed at 0, but High depends on the current length and stays a call. A bare type
      // name has no length, so it falls through to the error below.
      if (t->kind == TypeKind::DynArray && !is_type) {
        if (b == Builtin::Low) return fold_int(0, t_integer_);
        return done(t_integer_);
      }
      // String indexes start at 1, so Low folds to 1 while High is left to run time.
      if (t->kind == TypeKind::String && !is_type) {
        if (b == Builtin::Low) return fold_int(1, t_integer_);
        return done(t_integer_);
      }
      Error(arg(1)->pos, "High and Low need an ordinal type or an array");
      return done(t_integer_);
    }
    case Builtin::SetLength: {
      if (!arity(2, 2)) return done(t_void_);
      const Type* t = CheckExpr(arg(1));
      if (!RequireLValue(*arg(1))) return done(t_void_);
      if (t->kind != TypeKind::String && t->kind != TypeKind::DynArray) Error(arg(1)->pos, "SetLength needs a string or a dynamic array");
      want(2, t_int64_);
      return done(t_void_);
    }
    case Builtin::Copy: {
      // The wide range serves both forms. An array may be copied with no index or count, while a
      // string needs at least the index, which is tested again once the type is known.
      if (!arity(1, 3)) return done(t_string_);
      const Type* t = CheckExpr(arg(1));
      if (t->kind == TypeKind::DynArray) {
        // Copy(A[, Index, Count]): a new array, not shared with A.
        if (n >= 2) want(2, t_int64_);
        if (n == 3) want(3, t_int64_);
        // Selects the array variant for the code generator. The result has the same array type as
        // the argument.
        e->ival = static_cast<int64_t>(Builtin::CopyArray);
        return done(t);
      }
      if (n < 2) {
        Error(e->pos, "Wrong number of parameters specified for call to '" + name + "'");
        return done(t_string_);
      }
      // The argument was checked above, so only the conversion is left; a Char becomes a String
      // here.
      Coerce(arg(1), t_string_);
      want(2, t_int64_);
      if (n == 3) want(3, t_int64_);
      return done(t_string_);
    }
    case Builtin::StringReplace: {
      if (!arity(4, 4)) return done(t_string_);
      want(1, t_string_);
      want(2, t_string_);
      want(3, t_string_);
      CheckExpr(arg(4), t_replace_flags_);
      Coerce(arg(4), t_replace_flags_);
      return done(t_string_);
    }
    case Builtin::Pos:
      if (!arity(2, 3)) return done(t_integer_);
      want(1, t_string_);
      want(2, t_string_);
      if (n == 3) want(3, t_int64_);
      return done(t_integer_);
    case Builtin::Delete: {
      if (!arity(3, 3)) return done(t_void_);
      const Type* t = CheckExpr(arg(1));
      // The variable is changed in place, so its type is tested directly instead of going through
      // want(): a Convert node around it would be a temporary value and no longer the caller's
      // variable.
      if (!RequireLValue(*arg(1))) return done(t_void_);
      if (t->kind != TypeKind::String) Error(arg(1)->pos, "Delete needs a string variable");
      want(2, t_int64_);
      want(3, t_int64_);
      return done(t_void_);
    }
    case Builtin::Insert: {
      if (!arity(3, 3)) return done(t_void_);
      want(1, t_string_);
      // Here the variable to change is the second parameter; the first is the text to insert and
      // may be any expression that converts to String.
      const Type* t = CheckExpr(arg(2));
      if (!RequireLValue(*arg(2))) return done(t_void_);
      if (t->kind != TypeKind::String) Error(arg(2)->pos, "Insert needs a string variable");
      want(3, t_int64_);
      return done(t_void_);
    }
    case Builtin::IntToStr:
      if (!arity(1, 1)) return done(t_string_);
      want(1, t_int64_);
      return done(t_string_);
    case Builtin::StrToInt:
    case Builtin::StrToInt64:
      if (!arity(1, 1)) return done(t_integer_);
      want(1, t_string_);
      return done(b == Builtin::StrToInt ? t_integer_ : t_int64_);
    case Builtin::StrToIntDef:
    case Builtin::StrToInt64Def:
      if (!arity(2, 2)) return done(t_integer_);
      want(1, t_string_);
      want(2, t_int64_);
      return done(b == Builtin::StrToIntDef ? t_integer_ : t_int64_);
    case Builtin::IntToHex:
      if (!arity(1, 2)) return done(t_string_);
      want(1, t_int64_);
      if (n == 2) want(2, t_integer_);
      return done(t_string_);
    case Builtin::UpperCase:
    case Builtin::LowerCase:
    case Builtin::Trim:
    case Builtin::TrimLeft:
    case Builtin::TrimRight:
    case Builtin::QuotedStr:
    case Builtin::ReverseString:
      if (!arity(1, 1)) return done(t_string_);
      want(1, t_string_);
      return done(t_string_);
    case Builtin::StringOfChar:
      if (!arity(2, 2)) return done(t_string_);
      want(1, t_char_);
      want(2, t_int64_);
      return done(t_string_);
    case Builtin::DupeString:
    case Builtin::LeftStr:
    case Builtin::RightStr:
      if (!arity(2, 2)) return done(t_string_);
      want(1, t_string_);
      want(2, t_int64_);
      return done(t_string_);
    // Chr needs no call at run time: the node itself becomes a Convert from Integer to Char.
    case Builtin::Chr: {
      if (!arity(1, 1)) return done(t_char_);
      const Type* t = CheckExpr(arg(1));
      if (t->kind != TypeKind::Integer) Error(arg(1)->pos, "Incompatible types: 'Integer' and '" + TypeName(t) + "'");
      auto callee_pos = e->pos;
      // The argument must be moved out before the list is cleared, or it would be destroyed along
      // with the callee node.
      ExprPtr inner = std::move(arg(1));
      e->args.clear();
      e->args.push_back(std::move(inner));
      e->kind = ExprKind::Convert;
      e->type = t_char_;
      e->pos = callee_pos;
      if (e->args[0]->is_const) {
        e->is_const = true;
        // Keeps the low 8 bits: 65 stays 65, and 321 becomes 65.
        e->ival = static_cast<uint8_t>(e->args[0]->ival);
      }
      return e->type;
    }
    case Builtin::Ord: {
      if (!arity(1, 1)) return done(t_integer_);
      const Type* t = CheckExpr(arg(1));
      if (!t->IsOrdinal()) {
        Error(arg(1)->pos, "Ordinal expression expected");
        return done(t_integer_);
      }
      // Integer types keep their own type, so Ord of an Int64 stays Int64. Characters, Booleans
      // and enumerations become Integer.
      const Type* result = t->kind == TypeKind::Integer ? t : t_integer_;
      ExprPtr inner = std::move(arg(1));
      e->args.clear();
      // Both values are read before the move below, which leaves `inner` null. The number carries
      // over unchanged, because an ordinal constant already stores its ordinal in ival; it has a
      // meaning only if is_const is set.
      bool c = inner->is_const;
      int64_t v = inner->ival;
      e->args.push_back(std::move(inner));
      e->kind = ExprKind::Convert;
      e->type = result;
      e->is_const = c;
      e->ival = v;
      return e->type;
    }
    case Builtin::Succ:
    case Builtin::Pred: {
      if (!arity(1, 1)) return done(t_integer_);
      const Type* t = CheckExpr(arg(1));
      if (!t->IsOrdinal()) {
        Error(arg(1)->pos, "Ordinal expression expected");
        return done(t_integer_);
      }
      // A constant operand folds, so Succ(4) becomes the literal 5 and Pred(4) becomes 3. Either
      // way the result has the operand's type.
      if (arg(1)->is_const) {
        auto lit = std::make_unique<Expr>();
        lit->kind = ExprKind::IntLit;
        lit->pos = e->pos;
        lit->ival = arg(1)->ival + (b == Builtin::Succ ? 1 : -1);
        lit->is_const = true;
        lit->type = t;
        e = std::move(lit);
        return t;
      }
      return done(t);
    }
    // The variable is stepped in place and so must be assignable. The optional second parameter is
    // the step.
    case Builtin::Inc:
    case Builtin::Dec: {
      if (!arity(1, 2)) return done(t_void_);
      const Type* t = CheckExpr(arg(1));
      if (!RequireLValue(*arg(1))) return done(t_void_);
      if (!t->IsOrdinal()) Error(arg(1)->pos, "Ordinal variable expected");
      if (n == 2) want(2, t_int64_);
      return done(t_void_);
    }
    case Builtin::Abs:
    case Builtin::Sqr: {
      if (!arity(1, 1)) return done(t_integer_);
      const Type* t = CheckExpr(arg(1));
      if (t->kind == TypeKind::Integer) {
        // Integer arguments switch to the integer variants, which avoids a detour through Double.
        e->ival = static_cast<int64_t>(b == Builtin::Abs ? Builtin::AbsInt : Builtin::SqrInt);
        // The type's upper bound tells a 64-bit argument apart: Int64 gives Int64, while a Byte
        // gives Integer.
        return done(t_int64_->hi == t->hi ? t_int64_ : t_integer_);
      }
      want(1, t_double_);
      return done(t_double_);
    }
    case Builtin::Odd:
      if (!arity(1, 1)) return done(t_boolean_);
      want(1, t_int64_);
      return done(t_boolean_);
    case Builtin::Sqrt:
    case Builtin::Int:
    case Builtin::Frac:
    case Builtin::Sin:
    case Builtin::Cos:
    case Builtin::ArcTan:
    case Builtin::Exp:
    case Builtin::Ln:
      if (!arity(1, 1)) return done(t_double_);
      want(1, t_double_);
      return done(t_double_);
    case Builtin::Round:
    case Builtin::Trunc:
    case Builtin::Ceil:
    case Builtin::Floor:
      if (!arity(1, 1)) return done(t_int64_);
      want(1, t_double_);
      // Only the result types differ: Round and Trunc give Int64, Ceil and Floor give Integer.
      return done(b == Builtin::Ceil || b == Builtin::Floor ? t_integer_ : t_int64_);
    case Builtin::Power:
      if (!arity(2, 2)) return done(t_double_);
      want(1, t_double_);
      want(2, t_double_);
      return done(t_double_);
    // Becomes a constant literal, so Pi can take part in constant expressions.
    case Builtin::Pi: {
      if (!arity(0, 0)) return done(t_double_);
      auto lit = std::make_unique<Expr>();
      lit->kind = ExprKind::FloatLit;
      lit->pos = e->pos;
      lit->fval = 3.14159265358979323846;
      lit->is_const = true;
      lit->type = t_double_;
      e = std::move(lit);
      return e->type;
    }
    case Builtin::Min:
    case Builtin::Max: {
      if (!arity(2, 2)) return done(t_integer_);
      const Type* a = CheckExpr(arg(1));
      const Type* c = CheckExpr(arg(2));
      // Two integers are compared as integers in their common type. If either is not an integer
      // both become Double, so Min(2, 3.5) compares 2.0 with 3.5.
      if (a->kind == TypeKind::Integer && c->kind == TypeKind::Integer) {
        e->args[0]->ival = 0;
        return done(ArithType(a, c));
      }
      Coerce(arg(1), t_double_);
      Coerce(arg(2), t_double_);
      return done(t_double_);
    }
    case Builtin::FloatToStr:
      if (!arity(1, 1)) return done(t_string_);
      want(1, t_double_);
      return done(t_string_);
    case Builtin::StrToFloat:
      if (!arity(1, 1)) return done(t_double_);
      want(1, t_string_);
      return done(t_double_);
    case Builtin::StrToFloatDef:
      if (!arity(2, 2)) return done(t_double_);
      want(1, t_string_);
      want(2, t_double_);
      return done(t_double_);
    case Builtin::BoolToStr:
      if (!arity(1, 2)) return done(t_string_);
      want(1, t_boolean_);
      if (n == 2) want(2, t_boolean_);
      return done(t_string_);
    case Builtin::CompareStr:
    case Builtin::CompareText:
      if (!arity(2, 2)) return done(t_integer_);
      want(1, t_string_);
      want(2, t_string_);
      return done(t_integer_);
    case Builtin::SameText:
      if (!arity(2, 2)) return done(t_boolean_);
      want(1, t_string_);
      want(2, t_string_);
      return done(t_boolean_);
    case Builtin::Concat:
      // There is no upper limit on the parameters. With none given, this arity call is certain to
      // fail and is made just for its error message.
      if (n < 1) {
        arity(1, 1);
        return done(t_string_);
      }
      for (size_t i = 1; i <= n; ++i) want(i, t_string_);
      return done(t_string_);
    case Builtin::Format: {
      if (!arity(2, 2)) return done(t_string_);
      want(1, t_string_);
      // The bracketed list is parsed as a set literal, but its elements may have different types.
      // It is therefore walked here and not passed to CheckExpr, which would treat it as a set.
      if (arg(2)->kind != ExprKind::SetLit) {
        Error(arg(2)->pos, "Format needs its arguments in brackets: [A, B]");
        return done(t_string_);
      }
      auto& list = arg(2)->args;
      if (list.size() > static_cast<size_t>(kMaxFormatArgs)) {
        Error(arg(2)->pos, "Format takes at most " + std::to_string(kMaxFormatArgs) + " arguments");
        return done(t_string_);
      }
      for (auto& a : list) {
        // The elements are not converted, so each keeps its own type.
        const Type* t = CheckExpr(a);
        if (!t || (!t->IsOrdinal() && t->kind != TypeKind::Float && t->kind != TypeKind::String)) {
          Error(a->pos, "Format arguments must be numbers, characters, Booleans or strings");
        }
      }
      // The list is no value by itself; only its elements are.
      arg(2)->type = t_void_;
      return done(t_string_);
    }
    case Builtin::Random:
      if (!arity(0, 1)) return done(t_integer_);
      // Without a parameter the result is a Double; with a limit it is an Integer.
      if (n == 0) return done(t_double_);
      want(1, t_int64_);
      return done(t_integer_);
    case Builtin::Randomize:
    case Builtin::Halt:
      // Halt takes an optional Integer, Randomize takes nothing.
      if (!arity(0, b == Builtin::Halt ? 1 : 0)) return done(t_void_);
      if (n == 1) want(1, t_integer_);
      return done(t_void_);
    case Builtin::Include:
    case Builtin::Exclude: {
      if (!arity(2, 2)) return done(t_void_);
      const Type* t = CheckExpr(arg(1));
      if (!RequireLValue(*arg(1))) return done(t_void_);
      if (t->kind != TypeKind::Set) {
        Error(arg(1)->pos, "Set variable expected");
        return done(t_void_);
      }
      const Type* el = CheckExpr(arg(2));
      if (!el->IsOrdinal()) Error(arg(2)->pos, "Ordinal expression expected");
      return done(t_void_);
    }
    // The first three are variants that the cases above select through ival, and Count is the
    // value for no match. None of them is callable by name, so arriving here reports an unknown
    // identifier.
    case Builtin::AbsInt:
    case Builtin::SqrInt:
    case Builtin::CopyArray:
    case Builtin::Count: break;
  }
  Error(e->pos, "Unknown identifier '" + name + "'");
  return done(t_integer_);
}

}  // namespace veyrune::pascal
