{ A spell cast from a spellbook. PARAMETER1 is the spell's number (SIDLIGHTSOURCE
  to SIDCREATEFOOD), PARAMETER2 the caster's index, PARAMETER3 to PARAMETER5
  the words that followed the spell's own. The demo world lights up or
  darkens the caster's view, heals him, and otherwise shows what was cast. }
uses Basic, Vrel, PrimitiveVrel;

const
  CastSound = $1E9;

var
  Caster: TObjectReference;
  Spell: Integer;

begin
  Caster := GetObjectReference(OTPLAYER, StrToCard(PARAMETER2));
  Spell := StrToIntDef(PARAMETER1, -1);
  PlaySoundEffect(GetObjectX(Caster), GetObjectY(Caster), CastSound);
  { The spell numbers are variables of the host, not constants a case
    label may name. }
  if (Spell = SIDLIGHTSOURCE) or (Spell = SIDGREATLIGHT) or (Spell = SIDLIGHT) then
    SetLightLevelPrivate(Caster, 0)
  else if Spell = SIDDARKSOURCE then
    SetLightLevelPrivate(Caster, 20)
  else if Spell = SIDHEALING then
    SetHits(Caster, GetStrength(Caster));
  Tell(PARAMETER2, 'You cast spell ' + PARAMETER1 + ' [' + PARAMETER3 + '] [' + PARAMETER4 + '] [' +
    PARAMETER5 + '].');
end.
