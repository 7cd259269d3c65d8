// Texts, animations, sounds and light on the clients, and lines typed by
// players.

#include "rules/effects.h"

#include <string>

#include "rules/input.h"
#include "script/bindings/binding.h"
#include "script/bindings/bindings.h"
#include "script/declarations.h"
#include "world/ids.h"

namespace veyrune::script::bindings {

namespace {

using namespace rules;

// Speech and text above an object need no addressee: any reference will do
// for them. The other kinds go to a player only.
void SendText(int32_t text_type, TObjectReference object, TObjectReference player, const std::string& text,
              uint8_t red, uint8_t green, uint8_t blue) {
  const bool to_all_around = text_type == codes::TTSPEECH || text_type == codes::TTTEXTABOVE;
  if (player.objtype != OTPLAYER && !to_all_around) return;
  PrimitiveSendText(text_type, static_cast<uint32_t>(object.objtype), object.pobjref, player.pobjref, text, red,
                    green, blue);
}

// The run suspends until the line comes (its worker takes other runs
// meanwhile); the line becomes the call's result. A stopped run withdraws
// its request, so that the line goes to the next one waiting.
void ReturnTypedLine(pascal::NativeCall& call, uint32_t player) {
  ScriptRun& run = ScriptRun::Of(call);
  const uint64_t token = run.Suspend(call, true);
  auto request = RequestInputLater(player, [woken = run.weak_from_this(), token](std::string line) {
    if (auto waiting = woken.lock()) waiting->Wake(token, std::move(line));
  });
  if (request) run.SetCancel(token, [request] { CancelInputRequest(request); });
}

// A run waiting for a line may wait for long: it stays outside the host
// gate, so that the shutdown's erase never waits for a player to type.
constexpr HostFunctionRules kWaitsForPlayer{.needs_active = true, .reaches_world = false};

}  // namespace

void BindEffects(ScriptHost& host) {
  BindAll(host, {
      Plain<&PrimitiveSendText>("PrimitiveSendText"),
      Plain<&PrimitivePlayAnimationPrivate>("PrimitivePlayAnimationPrivate"),
      Plain<&PrimitivePlayAnimation>("PrimitivePlayAnimation"),
      Plain<&PrimitivePlaySoundEffectPrivate>("PrimitivePlaySoundEffectPrivate"),
      Plain<&PlaySoundEffect>("PlaySoundEffect"),
      Plain<&PrimitiveSetLightLevelPrivate>("PrimitiveSetLightLevelPrivate"),
      Plain<&SetLightLevel>("SetLightLevel"),
      {"PrimitiveRequestInput",
       [](pascal::NativeCall& call) { ReturnTypedLine(call, ReadValue<uint32_t>(call.Arg(0))); }, kWaitsForPlayer},

      Plain<&SendText>("SendText"),
      Forward<&PrimitivePlayAnimationPrivate>("PlayAnimationPrivate", {.tests = {{"Player", OTPLAYER}}}),
      Forward<&PrimitivePlayAnimation>("PlayAnimation"),
      Forward<&PrimitivePlaySoundEffectPrivate>("PlaySoundEffectPrivate", {.tests = {{"Player", OTPLAYER}}}),
      Forward<&PrimitiveSetLightLevelPrivate>("SetLightLevelPrivate", {.tests = {{"Player", OTPLAYER}}}),
      // Any other reference reads the empty line.
      {"RequestInput",
       [](pascal::NativeCall& call) {
         const auto player = ReadValue<TObjectReference>(call.Arg(0));
         if (player.objtype == OTPLAYER) ReturnTypedLine(call, player.pobjref);
       },
       kWaitsForPlayer},
  });
}

}  // namespace veyrune::script::bindings
