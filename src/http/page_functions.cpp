// WriteHTML, QueryParameter and QueryIP: bound for the runs of HTTP scripts
// only, so that a script of another kind that calls them cannot start.

#include "http/query.h"
#include "http/service.h"
#include "script/script_host.h"

namespace veyrune::http {

namespace {

// The HTTPConnection argument: the slot of the page.
uint32_t Slot(const pascal::NativeCall& call) { return static_cast<uint32_t>(call.Int(0)); }

bool ServerActive(const pascal::NativeCall& call) { return script::ScriptRun::Of(call).host().states().active.Get(); }

}  // namespace

void BindPageFunctions(script::ScriptHost& host, HttpService& service) {
  if (host.IsBound("WriteHTML")) return;
  // They apply their own gates: the server's state and the service's.
  const script::HostFunctionRules rules{.needs_active = false, .reaches_world = false, .http_runs_only = true};
  host.Bind(
      "WriteHTML",
      [&service](pascal::NativeCall& call) {
        if (!ServerActive(call)) return;
        service.pages().Append(Slot(call), call.Str(1), script::ScriptRun::Of(call));
      },
      rules);
  host.Bind(
      "QueryParameter",
      [&service](pascal::NativeCall& call) {
        if (!ServerActive(call)) return;
        auto query = service.pages().Query(Slot(call), script::ScriptRun::Of(call));
        if (query) call.ReturnString(QueryParameter(*query, call.Str(1)));
      },
      rules);
  host.Bind(
      "QueryIP",
      [&service](pascal::NativeCall& call) {
        if (!ServerActive(call)) return call.ReturnString("0.0.0.0");
        auto peer = service.pages().Peer(Slot(call), script::ScriptRun::Of(call));
        if (peer) call.ReturnString(*peer);
      },
      rules);
}

}  // namespace veyrune::http
