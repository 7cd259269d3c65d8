// Who sees what: invisible items, hidden characters, privileged players;
// and the kick.

#include "rules/visibility.h"

#include "script/bindings/binding.h"
#include "script/bindings/bindings.h"
#include "world/ids.h"

namespace veyrune::script::bindings {

using namespace rules;

// Binds each name twice: the Primitive form directly through Plain, and the form that takes object
// references through Forward to the same rules function. Both forms have a header in the Vrel or
// PrimitiveVrel table of declarations.cpp, so a name changed here must change there too.
void BindVisibility(ScriptHost& host) {
  // SetHidden, SetPrivileged and their kin carry no type test, since their Primitive headers take
  // the object type as a parameter; the Item and Player ones take an index alone.
  BindAll(host, {
      Plain<&PrimitiveSetVisible>("PrimitiveSetVisible"),
      Plain<&PrimitiveSetInvisible>("PrimitiveSetInvisible"),
      Plain<&PrimitiveIsVisible>("PrimitiveIsVisible"),
      Plain<&PrimitiveSetHidden>("PrimitiveSetHidden"),
      Plain<&PrimitiveSetUnhidden>("PrimitiveSetUnhidden"),
      Plain<&PrimitiveIsUnhidden>("PrimitiveIsUnhidden"),
      Plain<&PrimitiveSetPrivileged>("PrimitiveSetPrivileged"),
      Plain<&PrimitiveSetUnprivileged>("PrimitiveSetUnprivileged"),
      Plain<&PrimitiveKick>("PrimitiveKick"),

      Forward<&PrimitiveSetVisible>("SetVisible", {.tests = {{"Item", OTITEM}}}),
      Forward<&PrimitiveSetInvisible>("SetInvisible", {.tests = {{"Item", OTITEM}}}),
      Forward<&PrimitiveIsVisible>("IsVisible", {.tests = {{"Item", OTITEM}}, .fallback = Fallback::Int(1)}),
      Forward<&PrimitiveSetHidden>("SetHidden"),
      Forward<&PrimitiveSetUnhidden>("SetUnhidden"),
      Forward<&PrimitiveIsUnhidden>("IsUnhidden"),
      Forward<&PrimitiveSetPrivileged>("SetPrivileged"),
      Forward<&PrimitiveSetUnprivileged>("SetUnprivileged"),
      Forward<&PrimitiveKick>("Kick", {.tests = {{"Player", OTPLAYER}}}),
  });
}

}  // namespace veyrune::script::bindings
